/*
 * Builds the console's Ui::MainWindow layout into a bare QMainWindow and compares what came out
 * with fixed expectations: texts, sizes, entry lists, widget classes, parents and stacking. The
 * fixture runs setupUi before the test body, so a test that changes a widget leaves nothing behind
 * for the next one. Widgets are fetched with named() and combo box lists are read with entries().
 * The window is never shown, so the checks rest on properties and not on what is on screen.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTreeWidget>

#include "console/my_widget.h"
#include "ui_factory_test_tool_ui.h"

namespace {

// The layout built into a bare main window; widgets are looked up by object
// name, as the console addresses them.
class MainWindowLayout : public ::testing::Test {
 protected:
  void SetUp() override { ui_.setupUi(&window_); }

  // findChild searches the whole tree below the window and matches the name and the class
  // together, where a subclass of T also counts. A miss is recorded with EXPECT, which does not
  // end the test, and null is returned; callers that keep the pointer therefore assert on it
  // before they use it.
  template <typename T>
  T* named(const QString& name) {
    T* found = window_.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }

  // Blank entries and the order of the list are kept, so comparing the result with a QStringList
  // checks count, order and text at once.
  static QStringList entries(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    return texts;
  }

  // Owns the widgets that setupUi creates below it and is the root of the lookups in named().
  QMainWindow window_;
  Ui::MainWindow ui_;
};

TEST_F(MainWindowLayout, WindowSizesMenusAndStatusBar) {
  EXPECT_EQ(window_.objectName(), "MainWindow");
  EXPECT_EQ(window_.size(), QSize(1728, 1044));
  EXPECT_EQ(window_.minimumSize(), QSize(1000, 618));
  EXPECT_GE(named<QStatusBar>("statusBar")->minimumHeight(), 25);

  const std::vector<std::pair<QString, QString>> menus = {
      {"menu", "File"}, {"menuTools", "Config"}, {"menuLog", "Log"}, {"menuHelp", "Help"}};
  for (const auto& [name, title] : menus) {
    QMenu* menu = named<QMenu>(name);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), title);
  }
  // Name and text are joined into one string per action, so a single list comparison covers both
  // and the order, and a mismatch prints the whole menu.
  QStringList log_entries;
  for (QAction* action : named<QMenu>("menuLog")->actions()) log_entries << action->objectName() + "=" + action->text();
  EXPECT_EQ(log_entries, QStringList({"maLog1=Dut1", "maLog2=Dut2", "maLog3=Dut3", "maLog4=Dut4"}));
  const QList<QAction*> help = named<QMenu>("menuHelp")->actions();
  // The size is asserted first because indexing an empty list below would be out of range.
  ASSERT_EQ(help.size(), 1);
  EXPECT_EQ(help[0]->objectName(), "menuAboutTool");
  EXPECT_EQ(help[0]->text(), "AboutTool");
  // These two menus have a title in the layout but no entries.
  EXPECT_TRUE(named<QMenu>("menu")->actions().isEmpty());
  EXPECT_TRUE(named<QMenu>("menuTools")->actions().isEmpty());
}

TEST_F(MainWindowLayout, HeaderFieldsShowTheirStartTexts) {
  const std::vector<std::pair<QString, QString>> fields = {
      {"lbChipType", "BRIX02"}, {"lbFacPlan", "XXXX"}, {"lbAutoStart", "OFF"}, {"lbTotalStatus", "xx/xx"}};
  for (const auto& [name, text] : fields) {
    QLabel* field = named<QLabel>(name);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), text) << name.toStdString();
    // A lower bound, so a field that is made wider still passes.
    EXPECT_GE(field->minimumWidth(), 190) << name.toStdString();
    // family() gives the family that was asked for, not the one the platform substituted, so this
    // holds on a machine without Arial.
    EXPECT_EQ(field->font().family(), "Arial");
    EXPECT_GE(field->font().pointSize(), 12);
  }
}

TEST_F(MainWindowLayout, TabsInOrderWithTheFirstSelected) {
  QTabWidget* tabs = named<QTabWidget>("twTestArea");
  ASSERT_NE(tabs, nullptr);
  QStringList shown;
  // Pairs the page with its label, so swapped pages show up even when the labels are still in
  // order.
  for (int i = 0; i < tabs->count(); ++i) shown << tabs->widget(i)->objectName() + "=" + tabs->tabText(i);
  EXPECT_EQ(shown, QStringList({"tab=DUT Status", "tab_2=Dut Config", "tab_4=Test Flow", "tab_5=Test Threshold"}));
  EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST_F(MainWindowLayout, EverySlotHasItsTitleButtonsMacStatusAndLog) {
  // The names of the title browsers do not follow the slot number, so they are listed by hand:
  // slot 1 takes titles[0], which is textBrowser_5.
  const QStringList titles = {"textBrowser_5", "textBrowser_7", "textBrowser_9", "textBrowser_11"};
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const QString slot = QString::number(n);
    QTextBrowser* title = named<QTextBrowser>(titles[n - 1]);
    QPushButton* start = named<QPushButton>("pbStart" + slot);
    QPushButton* stop = named<QPushButton>("pbStop" + slot);
    QLabel* mac = named<QLabel>("lbMAC" + slot);
    QLineEdit* status = named<QLineEdit>("leStatus" + slot);
    QPlainTextEdit* log = named<QPlainTextEdit>("tbLog" + slot);
    // One assertion guards the six pointers; which of them is missing has already been reported by
    // named().
    ASSERT_TRUE(title && start && stop && mac && status && log);

    EXPECT_EQ(title->toPlainText(), "DUT" + slot);
    EXPECT_EQ(title->maximumHeight(), 60);
    EXPECT_EQ(start->text(), "START");
    EXPECT_EQ(stop->text(), "STOP");
    EXPECT_EQ(start->maximumWidth(), 60);
    EXPECT_EQ(stop->maximumWidth(), 60);
    EXPECT_EQ(mac->text(), "000000000000");
    EXPECT_GE(mac->minimumWidth(), 108);
    EXPECT_TRUE(status->isReadOnly());
    EXPECT_EQ(status->maximumHeight(), 80);
    // The alignment value also carries the vertical flag. Qt::AlignCenter, for instance, is
    // AlignHCenter combined with AlignVCenter and would not equal AlignHCenter without the mask.
    EXPECT_EQ(status->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(status->font().family(), "Bauhaus 93");
    EXPECT_GE(status->font().pointSize(), 40);
    // An editable QLineEdit shows the text beam; the arrow goes with the read-only state checked
    // above.
    EXPECT_EQ(status->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->font().pointSize(), 8);
  }
  for (const QString name : {"pbAllStart", "pbAllStop"}) EXPECT_LE(named<QPushButton>(name)->maximumWidth(), 100);
  EXPECT_EQ(named<QPushButton>("pbAllStart")->text(), "ALL START");
  EXPECT_EQ(named<QPushButton>("pbAllStop")->text(), "ALL STOP");
}

TEST_F(MainWindowLayout, PortChoosersAreMyComboBoxesAndBaudChoosersCarryTheRates) {
  const QStringList rates = {"9600", "74880", "115200", "921600", "custom"};
  for (int i = 1; i <= 4; ++i) {
    for (int j = 1; j <= 2; ++j) {
      // For i = 3 and j = 2 the suffix is "3_2", which leads to cbPort3_2, cbPortRate3_2 and
      // lePortRate3_2.
      const QString suffix = QString("%1_%2").arg(i).arg(j);
      SCOPED_TRACE(suffix.toStdString());
      QComboBox* port = named<QComboBox>("cbPort" + suffix);
      QComboBox* rate = named<QComboBox>("cbPortRate" + suffix);
      QLineEdit* custom = named<QLineEdit>("lePortRate" + suffix);
      ASSERT_TRUE(port && rate && custom);

      // The lookup as QComboBox accepts subclasses too, so the cast is what proves the class. The
      // rate chooser below must fail the same cast.
      EXPECT_NE(qobject_cast<console::MyComboBox*>(port), nullptr);
      EXPECT_TRUE(port->isEditable()) << "a network port is typed in";
      EXPECT_EQ(entries(port), QStringList({"--", ""}));
      EXPECT_EQ(qobject_cast<console::MyComboBox*>(rate), nullptr);
      EXPECT_EQ(entries(rate), rates);
      EXPECT_EQ(custom->maxLength(), 10);
      // isHidden() is true for a widget hidden explicitly. isVisible() would prove nothing here,
      // being false for the children of a window that is not shown.
      EXPECT_TRUE(custom->isHidden());
      // lies over the left part of its chooser, above it, arrow left free
      EXPECT_EQ(custom->parentWidget(), rate->parentWidget());
      // Positions are relative to the parent, so they can be compared because the line before
      // showed that both widgets share one.
      EXPECT_EQ(custom->pos(), rate->pos());
      EXPECT_EQ(rate->width(), 81);
      // Of the chooser's 81 pixels the field covers 61, which leaves 20 for the drop-down arrow.
      EXPECT_EQ(custom->width(), 61);
      const QObjectList& siblings = rate->parentWidget()->children();
      // Children that come later in the list are drawn above earlier ones, so the index stands for
      // the stacking order.
      EXPECT_GT(siblings.indexOf(custom), siblings.indexOf(rate));
    }
  }
  const QStringList groups = {"groupBox_3", "groupBox_4", "groupBox_7", "groupBox_8"};
  for (int i = 1; i <= 4; ++i) {
    QGroupBox* group = named<QGroupBox>(groups[i - 1]);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), QString("DUT%1").arg(i));
    // Ties the group to its slot by content: a box with the right title around another slot's
    // choosers fails here.
    EXPECT_EQ(named<QComboBox>(QString("cbPort%1_1").arg(i))->parentWidget(), group);
  }
}

TEST_F(MainWindowLayout, ChipTypeListHoldsTheFortyFivePartsInOrder) {
  const QStringList parts = {
      "KAV100-A",   "KAV105-A",   "KAV105-B",   "KAV110",     "KAV200-A",   "KAV200-B",   "KAV200-D",   "KAV200-E",
      "KAV200-C",   "KAV200-F",   "KAV200-G",   "KAV200-H",   "KAV200-J",   "KAV200-K",   "KAV310-A",   "KAV310-B",
      "KAV310-D",   "KAV310-C",   "KAV310-E",   "KAV200-L7",  "KAV200-L7B", "KAV200-L7C", "KAV200-L7A", "KAV200-L7D",
      "KAV200-L8",  "KAV200-L8A", "KAV320-A",   "KAV320-B",   "KAV330-A",   "KAV200-M1",  "KAV200-M1A", "KAV200-M1B",
      "KAV200-M1C", "KAV200-M1D", "KAV200-M4",  "KAV200-M4B", "KAV200-M4A", "KAV200-M4F", "KAV200-M4G", "KAV200-M4C",
      "KAV200-M4D", "KAV200-M4E", "KAV200-T9A", "KAV200-T9B", "KAV200-T9C"};
  // Guards the table above, so that a part dropped from it by mistake is reported as such and not
  // as a fault of the layout.
  ASSERT_EQ(parts.size(), 45);
  QComboBox* chip = named<QComboBox>("cbChipType");
  ASSERT_NE(chip, nullptr);
  // The order is compared as listed, and it is not alphabetical: KAV310-D stands before KAV310-C.
  EXPECT_EQ(entries(chip), parts);
  EXPECT_EQ(named<QCheckBox>("cbAutoStart")->text(), "AUTOSTART");
  EXPECT_EQ(named<QGroupBox>("groupBox")->title(), "TEST CONFIG");
  // the box fills its white panel edge to edge
  EXPECT_EQ(named<QWidget>("wgSPConfig")->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_EQ(named<QPushButton>("pbDutApply")->text(), "APPLY");
  EXPECT_LE(named<QPushButton>("pbDutApply")->maximumWidth(), 90);
}

TEST_F(MainWindowLayout, TestFlowTreeStartsEmptyAndThresholdTableHasItsHeaders) {
  QTreeWidget* tree = named<QTreeWidget>("trwTestFlow");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->columnCount(), 1);
  EXPECT_EQ(tree->headerItem()->text(0), "Test Option");
  EXPECT_EQ(tree->topLevelItemCount(), 0);
  // Compared for equality, so an additional edit trigger fails as well as a missing one.
  EXPECT_EQ(tree->editTriggers(), QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  EXPECT_EQ(named<QPushButton>("pbTFApply")->text(), "APPLY");

  QTableWidget* table = named<QTableWidget>("twThreshold");
  ASSERT_NE(table, nullptr);
  QStringList headers;
  for (int c = 0; c < table->columnCount(); ++c) headers << table->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers, QStringList({"CASES", "Item1", "Item2", "Item3", "Item4"}));
  ASSERT_EQ(table->rowCount(), 9);
  // Read through the model, which falls back to the row number when no header item is set: row 0
  // gives "1", row 8 gives "9".
  for (int r = 0; r < 9; ++r) EXPECT_EQ(table->model()->headerData(r, Qt::Vertical).toString(), QString::number(r + 1));
  EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_TRUE(table->showGrid());
  EXPECT_EQ(table->gridStyle(), Qt::SolidLine);
  EXPECT_TRUE(table->wordWrap());
  // a later fill with more rows goes on numbering
  table->setRowCount(12);
  // Index 11 lies beyond the nine rows the layout made, so labels written for those nine alone
  // would not give "12".
  EXPECT_EQ(table->model()->headerData(11, Qt::Vertical).toString(), "12");
}

}  // namespace
