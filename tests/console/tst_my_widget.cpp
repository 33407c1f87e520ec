/*
 * Exercises two widgets: a label showing a four-character code that check() compares with typed
 * text, and a combo box that reports a left press before its list opens. Codes differ from draw to
 * draw, so the tests call reset() repeatedly and judge properties of the results instead of fixed
 * values. The combo box tests send mouse events through QTest while a handler connected by the
 * fixture records the sender and the state of the list.
 */
#include "console/my_widget.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QImage>
#include <QSet>
#include <QTest>
#include <QTimer>

namespace {

// Letters and digits without those that look alike in bold Arial.
const QString kAlphabet = "acdefhjkmnprtuvwxyACDEFHJKMNPRTUVWXY3467";

// 2000 rounds of four characters make 8000 draws from an alphabet of 40, about 200 for a character
// if they are even. One that never turns up is therefore missing from the draw, not unlucky.
TEST(WidgetCode, CodesAreFourDifferentCharactersDrawnFromTheWholeAlphabet) {
  console::WidgetCode code;
  QSet<QChar> seen;
  bool some_code_out_of_alphabet_order = false;
  for (int round = 0; round < 2000; ++round) {
    code.reset();
    const QString c = code.code();
    ASSERT_EQ(c.size(), 4) << c.toStdString();
    EXPECT_EQ(code.text(), c);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(kAlphabet.contains(c[i])) << c.toStdString();
      // The comparison is case-sensitive, so 'a' and 'A' may stand in the same code.
      for (int k = i + 1; k < 4; ++k) ASSERT_NE(c[i], c[k]) << c.toStdString();
      seen.insert(c[i]);
    }
    // A single descending pair in all the rounds is enough to show that the characters are not put
    // out in alphabet order.
    for (int i = 0; i + 1 < 4; ++i) {
      if (kAlphabet.indexOf(c[i]) > kAlphabet.indexOf(c[i + 1])) some_code_out_of_alphabet_order = true;
    }
  }
  EXPECT_EQ(seen.size(), kAlphabet.size());
  EXPECT_TRUE(some_code_out_of_alphabet_order);
  // an operator cannot tell these apart, in either case
  for (const QChar look_alike : QString("0Oo1IiLl2Zz5Ss8Bb9GgQq")) {
    EXPECT_FALSE(seen.contains(look_alike)) << QString(look_alike).toStdString();
  }
}

TEST(WidgetCode, CheckIgnoresCaseAndWantsAllFourCharacters) {
  console::WidgetCode code;
  for (int round = 0; round < 50; ++round) {
    code.reset();
    const QString c = code.code();
    SCOPED_TRACE(c.toStdString());
    EXPECT_TRUE(code.check(c));
    EXPECT_TRUE(code.check(c.toLower()));
    EXPECT_TRUE(code.check(c.toUpper()));
    EXPECT_FALSE(code.check(c.left(3)));
    // Five characters that begin with the right code, so a check that compares a prefix would
    // fail.
    EXPECT_FALSE(code.check(c + c[0]));
    EXPECT_FALSE(code.check(""));
    QString other = c;
    // The last character is replaced by one that differs even when case is ignored: "aC4F" becomes
    // "aC4z". Three right characters must not pass.
    other[3] = c[3].toLower() == 'z' ? 'y' : 'z';
    EXPECT_FALSE(code.check(other));
  }
}

TEST(WidgetCode, PaintsTheCodeInRedOnWhiteAndRepaintsFiveTimesASecond) {
  console::WidgetCode code;
  code.resize(200, 70);
  EXPECT_EQ(code.font().family(), "Arial");
  EXPECT_EQ(code.font().pointSize(), 30);
  EXPECT_TRUE(code.font().bold());
  EXPECT_EQ(code.alignment(), Qt::AlignCenter);

  // grab() renders the widget into a pixmap without showing it.
  const QImage image = code.grab().toImage();
  int red = 0;
  int white = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Just the pure colours count; the blended pixels at the edges of the letters match neither,
      // hence the loose limits below.
      if (pixel == Qt::red) ++red;
      if (pixel == Qt::white) ++white;
    }
  }
  // Taken from the image and not from 200 x 70, because grab() scales with the device pixel ratio.
  const int area = image.width() * image.height();
  EXPECT_GT(red, 100);
  EXPECT_GT(white, area / 2);

  const QTimer* timer = code.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 200);
}

TEST(WidgetCode, ReleasingTheMouseOverItDrawsANewCode) {
  console::WidgetCode code;
  code.resize(200, 70);
  code.show();
  for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
    const QString before = code.code();
    QTest::mouseClick(&code, button);
    EXPECT_NE(code.code(), before);
    EXPECT_EQ(code.code().size(), 4);
  }
}

// A chooser on screen whose clicks are counted, with whether the list was
// already open at each click.
class MyComboBoxClicks : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.addItems({"--", ""});
    box_.resize(81, 24);
    box_.show();
    QObject::connect(&box_, &console::MyComboBox::clicked, [this](console::MyComboBox* sender) {
      senders_.push_back(sender);
      // Read inside the handler, which runs during the emit, so it holds the state at the moment
      // of the click and not after the list has opened.
      open_at_click_.push_back(box_.view()->isVisible());
    });
  }
  void TearDown() override { box_.hidePopup(); }

  console::MyComboBox box_;
  std::vector<console::MyComboBox*> senders_;
  std::vector<bool> open_at_click_;
};

TEST_F(MyComboBoxClicks, LeftPressNotifiesOnceThenOpensTheList) {
  // A press without a release, so the list must open on the press itself.
  QTest::mousePress(&box_, Qt::LeftButton);
  ASSERT_EQ(senders_.size(), 1u);
  EXPECT_EQ(senders_[0], &box_);
  EXPECT_FALSE(open_at_click_[0]);
  EXPECT_TRUE(box_.view()->isVisible());
}

TEST_F(MyComboBoxClicks, OtherButtonsNeitherNotifyNorOpenTheList) {
  for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    QTest::mousePress(&box_, button);
    QTest::mouseRelease(&box_, button);
  }
  EXPECT_TRUE(senders_.empty());
  EXPECT_FALSE(box_.view()->isVisible());
}

}  // namespace
