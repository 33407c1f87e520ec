// The station's window on small screens: its first size, and a layout in
// which nothing is cut, covered or off the window down to its minimum size.
#include "console/window_fit.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>

#include <memory>

#include "console/dut_config_tab.h"
#include "layout_check.h"
#include "status/globalvar.h"
#include "support/print_capture.h"
#include "window_rig.h"

namespace {

using console::FactoryToolUI;
using console::first_geometry;

const QSize kDesigned(1728, 1044);
const QSize kMinimum(1000, 618);

TEST(FirstGeometry, FitsTheScreensFreeArea) {
  struct Case {
    QRect available;
    QRect rect;
    bool maximise;
  };
  const std::vector<Case> cases{
      // a laptop's screen: the whole of it, and the window manager asked to maximise
      {{0, 0, 1366, 768}, {0, 0, 1366, 768}, true},
      {{0, 27, 1366, 741}, {0, 27, 1366, 741}, true},
      // a second screen right of the first
      {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, true},
      // room enough: as designed, centred
      {{0, 0, 1920, 1200}, {96, 78, 1728, 1044}, false},
      // smaller than the minimum: the minimum, from the corner
      {{0, 0, 800, 600}, {0, 0, 1000, 618}, false},
  };
  for (const Case& c : cases) {
    const console::FirstGeometry first = first_geometry(kDesigned, kMinimum, c.available);
    EXPECT_EQ(first.rect, c.rect) << layoutcheck::rect_text(c.available);
    EXPECT_EQ(first.maximise, c.maximise) << layoutcheck::rect_text(c.available);
  }
}

// The window as the station builds it, at a size a screen gives it.
class WindowFit : public testing::TestWithParam<QSize> {
 protected:
  void SetUp() override {
    status::globalvar::clear();
    workdir_.write();
    window_ = std::make_unique<FactoryToolUI>(workdir_.path());
  }

  // Every tab in turn: what is cut, covered or off the window.
  std::vector<std::string> faults_on_every_tab() {
    std::vector<std::string> faults;
    QTabWidget* tabs = window_->tabs();
    for (int tab = 0; tab < tabs->count(); ++tab) {
      tabs->setCurrentIndex(tab);
      QApplication::processEvents();
      for (const std::string& fault : layoutcheck::layout_faults(*window_, lies_over_its_baud_chooser)) {
        faults.push_back(tabs->tabText(tab).toStdString() + ": " + fault);
      }
    }
    return faults;
  }

  // A custom-baud field lies on the left of its baud chooser by design.
  static bool lies_over_its_baud_chooser(const QWidget* a, const QWidget* b) {
    return a->objectName().startsWith("lePortRate") &&
           b->objectName() == "cbPortRate" + a->objectName().mid(QString("lePortRate").size()) && a->pos() == b->pos();
  }

  testrig::StationWorkdir workdir_{"KAV200-L7A"};
  testsupport::PrintCapture console_;
  std::unique_ptr<FactoryToolUI> window_;
};

TEST_F(WindowFit, FirstWindowFitsItsScreen) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window_->geometry(), first_geometry(kDesigned, kMinimum, available).rect);
  EXPECT_EQ(window_->minimumSize(), kMinimum);
}

TEST_P(WindowFit, NothingIsCutCoveredOrOffTheWindow) {
  const QSize screen = GetParam();
  window_->setGeometry(first_geometry(kDesigned, kMinimum, QRect(QPoint(0, 0), screen)).rect);
  window_->show();
  QApplication::processEvents();
  ASSERT_EQ(window_->size(), screen);
  // the widest texts the fields show
  for (int n = 1; n <= 4; ++n) {
    window_->findChild<QLabel*>(QString("lbMAC%1").arg(n))->setText("000000000000");
    window_->findChild<QLineEdit*>(QString("leStatus%1").arg(n))->setText("Loading");
  }
  window_->dut_config_tab()->custom_rate(2, 1)->show();
  window_->dut_config_tab()->custom_rate(2, 1)->setText("460800");
  const std::vector<std::string> faults = faults_on_every_tab();
  std::string listed;
  for (const std::string& fault : faults) listed += fault + "\n";
  EXPECT_TRUE(faults.empty()) << listed;
  EXPECT_GE(window_->statusBar()->height(), 25);
  EXPECT_TRUE(window_->statusBar()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowFit, testing::Values(QSize(1366, 768), QSize(1000, 618)),
                         [](const testing::TestParamInfo<QSize>& info) {
                           return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
