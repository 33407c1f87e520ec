// What the operator edits in the window itself: the port choosers of the
// Dut Config tab and the values of the Test Flow tree, through APPLY into
// the files.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "common/file_util.h"
#include "console/dut_config_tab.h"
#include "console/testflow_tab.h"
#include "status/globalvar.h"
#include "support/print_capture.h"
#include "window_rig.h"

namespace {

using console::FactoryToolUI;
using windowrig::OperatorAtDialogs;
using Answer = OperatorAtDialogs::Answer;

// The station's window on a working directory whose slot 1 is wired to
// network ports, shown as the operator sees it.
class WindowEdit : public testing::Test {
 protected:
  void SetUp() override {
    status::globalvar::clear();
    workdir_.slot(1, {"rfc2217://127.0.0.1:7100", "rfc2217://127.0.0.1:7101"});
    workdir_.write();
    window_ = std::make_unique<FactoryToolUI>(workdir_.path());
    window_->resize(1366, 768);
    window_->show();
  }

  void apply_dut_config() {
    OperatorAtDialogs op({Answer::right_code});
    window_->dut_config_tab()->apply_button()->click();
    ASSERT_EQ(op.boxes(), std::vector<std::string>{"The DUT config update succ!!    "});
  }

  testrig::StationWorkdir workdir_{"KAV200-L7A"};
  testsupport::PrintCapture console_;
  std::unique_ptr<FactoryToolUI> window_;
};

QRect sub_control(QComboBox* chooser, QStyle::SubControl part) {
  QStyleOptionComboBox option;
  option.initFrom(chooser);
  option.editable = chooser->isEditable();
  return chooser->style()->subControlRect(QStyle::CC_ComboBox, &option, part, chooser);
}

// The operator presses the chooser's arrow: the port refresh, then the list.
void press_arrow(QComboBox* chooser) {
  QTest::mousePress(chooser, Qt::LeftButton, Qt::NoModifier, sub_control(chooser, QStyle::SC_ComboBoxArrow).center());
  chooser->hidePopup();
}

TEST_F(WindowEdit, PortChooserKeepsANetworkAddressThroughARefreshAndApply) {
  FactoryToolUI& w = *window_;
  w.tabs()->setCurrentWidget(w.dut_config_tab());
  QApplication::processEvents();
  QComboBox* port1 = w.dut_config_tab()->port(1, 1);
  ASSERT_EQ(port1->currentText(), "rfc2217://127.0.0.1:7100");
  ASSERT_TRUE(port1->isEditable());
  // the whole address is shown
  EXPECT_GE(sub_control(port1, QStyle::SC_ComboBoxEditField).width(),
            port1->fontMetrics().horizontalAdvance(port1->currentText()));
  apply_dut_config();
  const std::string before = workdir_.read("config/dutConfig");
  ASSERT_NE(before.find("port1 = rfc2217://127.0.0.1:7100\n"), std::string::npos) << before;

  press_arrow(port1);
  EXPECT_EQ(port1->currentText(), "rfc2217://127.0.0.1:7100");
  EXPECT_EQ(port1->findText("rfc2217://127.0.0.1:7100"), port1->currentIndex());
  // the refresh listed the computer's ports beside it
  EXPECT_NE(console_.text().find("\n"), std::string::npos);
  press_arrow(w.dut_config_tab()->port(1, 2));
  apply_dut_config();
  EXPECT_EQ(workdir_.read("config/dutConfig"), before) << "a look at the list changes no setting";

  // an address typed in, then the list looked at
  QComboBox* port2 = w.dut_config_tab()->port(2, 2);
  port2->lineEdit()->selectAll();
  QTest::keyClicks(port2->lineEdit(), "rfc2217://10.0.0.7:4001");
  press_arrow(port2);
  EXPECT_EQ(port2->currentText(), "rfc2217://10.0.0.7:4001");
  apply_dut_config();
  std::string expected = before;
  const std::string old_line = "[DUT2]\nport1 = COM2\nrate1 = 115200\nport2 = PORT2-UNUSED\n";
  ASSERT_NE(expected.find(old_line), std::string::npos) << expected;
  expected.replace(expected.find(old_line), old_line.size(),
                   "[DUT2]\nport1 = COM2\nrate1 = 115200\nport2 = rfc2217://10.0.0.7:4001\n");
  EXPECT_EQ(workdir_.read("config/dutConfig"), expected);
  EXPECT_EQ(w.dut_config().at("DUT2").at("port2"), "rfc2217://10.0.0.7:4001");
}

TEST_F(WindowEdit, ARefreshThatFindsNoPortKeepsTheChooserUsable) {
  FactoryToolUI& w = *window_;
  QComboBox* port = w.dut_config_tab()->port(3, 1);
  ASSERT_NE(port->lineEdit(), nullptr) << "an address can be typed";
  port->lineEdit()->clear();
  w.dut_config_tab()->combobox_change_port(w.dut_config_tab()->port(3, 1));
  port->setEditText("rfc2217://127.0.0.1:7104");
  apply_dut_config();
  EXPECT_NE(workdir_.read("config/dutConfig").find("[DUT3]\nport1 = rfc2217://127.0.0.1:7104\n"), std::string::npos);
  EXPECT_EQ(port->currentText(), "rfc2217://127.0.0.1:7104");
}

// The value items of the window's own tree, edited by double click and by F2.
class WindowTestFlowEdit : public WindowEdit {
 protected:
  QTreeWidget* tree() { return window_->testflow_tab()->tree(); }
  QTreeWidgetItem* item(const char* text) {
    const auto found = tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_EQ(found.size(), 1) << text;
    return found.value(0);
  }
  // The editor open on the tree, if any; a closed one waits to be deleted.
  QLineEdit* editor() {
    for (QLineEdit* open : tree()->viewport()->findChildren<QLineEdit*>()) {
      if (open->isVisible()) return open;
    }
    return nullptr;
  }
  void double_click(QTreeWidgetItem* target) {
    tree()->scrollToItem(target);
    const QPoint at = tree()->visualItemRect(target).center();
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick}) {
      QMouseEvent event(type, at, tree()->viewport()->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(tree()->viewport(), &event);
    }
  }
  void press_f2_on(QTreeWidgetItem* target) {
    tree()->setCurrentItem(target);
    QTest::keyClick(tree(), Qt::Key_F2);
  }
  // Types `text` over the open editor's and commits it with Return.
  void type_over(const QString& text) {
    QLineEdit* open = editor();
    ASSERT_NE(open, nullptr);
    open->selectAll();
    QTest::keyClicks(open, text);
    QTest::keyClick(open, Qt::Key_Return);
    QApplication::processEvents();  // the delegate commits on a queued call
  }
};

TEST_F(WindowTestFlowEdit, ValuesAreEditedInPlaceAndApplyWritesThem) {
  window_->tabs()->setCurrentWidget(window_->testflow_tab());
  QApplication::processEvents();
  tree()->setFocus();

  double_click(item("GPIO_TEST_VAL")->child(0));
  type_over("<GPIO4,GPIO5>");
  press_f2_on(item("USER_FW_VER_STR")->child(0));
  type_over("ver_2.0.1");
  EXPECT_EQ(item("GPIO_TEST_VAL")->child(0)->text(0), "<GPIO4,GPIO5>");
  EXPECT_EQ(item("USER_FW_VER_STR")->child(0)->text(0), "ver_2.0.1");

  // labels and options keep their names
  double_click(item("GPIO_TEST_VAL"));
  EXPECT_EQ(editor(), nullptr);
  press_f2_on(item("RF_TEST"));
  EXPECT_EQ(editor(), nullptr);

  EXPECT_EQ(std::get<std::string>(window_->test_flow().at("GPIO_TEST_VAL")), "<GPIO10,GPIO11>")
      << "the slots see it only after APPLY";
  OperatorAtDialogs op({Answer::right_code});
  window_->testflow_tab()->apply_button()->click();
  EXPECT_EQ(op.boxes(), std::vector<std::string>{"The Test Flow update succ!!    "});
  const std::string file = workdir_.read("config/testFlow");
  EXPECT_NE(file.find("[0-1-1-0-0   $$ 0$$-1$$ 1$$ <GPIO4,GPIO5>]"), std::string::npos) << file;
  EXPECT_NE(file.find("[0-1-0-0-0-0 $$ 0$$-1$$ 1$$ ver_2.0.1]"), std::string::npos) << file;
  EXPECT_NE(file.find("[0-0         $$ 3$$ 2$$ 0$$ RF_TEST]"), std::string::npos) << file;
  EXPECT_EQ(std::get<std::string>(window_->test_flow().at("GPIO_TEST_VAL")), "<GPIO4,GPIO5>");
  EXPECT_EQ(std::get<std::string>(window_->test_flow().at("USER_FW_VER_STR")), "ver_2.0.1");
}

}  // namespace
