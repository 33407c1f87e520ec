/*
 * Checks a modal dialog that shows a code and asks the operator to type it in. getText() blocks in
 * the dialog's own event loop, so a test queues the operator's actions on a zero timer first and
 * then calls it. It returns true when the right code was confirmed, false when the dialog ended in
 * another way, and no value when the operator backed out. A second timer ends a dialog that stays
 * open, so a failure cannot hang the run.
 */
#include "console/verificationCode.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

#include "console/my_widget.h"

namespace {

using console::verifyDialog;

TEST(VerifyDialog, ShowsCodeInputAndButtons) {
  verifyDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "verify Dialog");
  EXPECT_TRUE(dialog.isModal());
  EXPECT_GE(dialog.code_widget()->minimumWidth(), 60);
  EXPECT_GE(dialog.code_widget()->minimumHeight(), 60);
  EXPECT_EQ(dialog.code_input()->maxLength(), 4);
  EXPECT_EQ(dialog.code_input()->placeholderText(), "Enter Verification Code");
  EXPECT_TRUE(dialog.code_input()->text().isEmpty());
  EXPECT_EQ(dialog.ok_button()->text(), "OK");
  EXPECT_EQ(dialog.cancel_button()->text(), "Cancel");
  // every dialog asks a new code
  verifyDialog second;
  EXPECT_NE(second.code_widget()->code(), dialog.code_widget()->code());
}

TEST(VerifyDialog, ShowsTheWholeHint) {
  verifyDialog dialog;
  // The input gets its final size and style only once the dialog is shown and the pending events
  // have been handled.
  dialog.show();
  QApplication::processEvents();
  QLineEdit* input = dialog.code_input();
  QStyleOptionFrame panel;
  panel.initFrom(input);
  // initFrom() fills the general fields only. The frame width has to be added by hand, or the
  // contents rectangle would ignore the frame.
  panel.lineWidth = input->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, input);
  // where the editor draws its text, less its own margin of 2 pixels a side
  const QRect text_rect = input->style()->subElementRect(QStyle::SE_LineEditContents, &panel, input);
  const int room = text_rect.width() - input->textMargins().left() - input->textMargins().right() - 4;
  const QString hint = input->placeholderText();
  // elidedText() returns the text unchanged only if it fits, so equality means that no part of the
  // hint is cut off.
  EXPECT_EQ(input->fontMetrics().elidedText(hint, Qt::ElideRight, room), hint)
      << room << " of " << input->fontMetrics().horizontalAdvance(hint) << " pixels";
}

void type(verifyDialog& dialog, const QString& text) {
  // Sends a press and a release for each character, so the text passes through the input as typing
  // does, with its length limit.
  QTest::keyClicks(dialog.code_input(), text);
}
void press_ok(verifyDialog& dialog) {
  QTest::mouseClick(dialog.ok_button(), Qt::LeftButton);
}
// Reads the code shown at this moment; a click on the code widget replaces it.
QString code_of(verifyDialog& dialog) {
  return dialog.code_widget()->code();
}
// Digits have no case and pass through unchanged.
QString swapped_case(const QString& text) {
  QString swapped;
  for (const QChar c : text) swapped += c.isUpper() ? c.toLower() : c.toUpper();
  return swapped;
}

// One way for the dialog to end: `operator_does` runs while getText() waits, and `outcome` is what
// getText() must then return.
struct Ending {
  const char* name;
  std::function<void(verifyDialog&)> operator_does;
  std::optional<bool> outcome;
};

void PrintTo(const Ending& ending, std::ostream* out) {
  *out << ending.name;
}

class VerifyDialogEndings : public ::testing::TestWithParam<Ending> {};

// The operator's actions run inside getText()'s modal loop; a dialog that
// does not end on them is ended by a guard, and that fails the case.
TEST_P(VerifyDialogEndings, GetTextGivesTheOutcomeOfHowTheDialogEnded) {
  verifyDialog dialog;
  bool guard_fired = false;
  // Queued before getText() because that call does not return until the dialog has ended; the
  // timer fires once its loop runs.
  QTimer::singleShot(0, &dialog, [&] { GetParam().operator_does(dialog); });
  // The dialog is the timer's context object, so a guard that has not fired dies with the dialog
  // and never touches the locals it captured.
  QTimer::singleShot(10000, &dialog, [&] {
    guard_fired = true;
    dialog.done(QDialog::Rejected);
  });
  const std::optional<bool> outcome = dialog.getText();
  // Checked separately because an ending forced by the guard is a rejection and could pass for the
  // empty outcome of a cancelled dialog.
  EXPECT_FALSE(guard_fired);
  EXPECT_EQ(outcome, GetParam().outcome);
  EXPECT_FALSE(dialog.isVisible());
}

INSTANTIATE_TEST_SUITE_P(Endings, VerifyDialogEndings,
                         ::testing::Values(Ending{"RightCodeThenOk",
                                                  [](verifyDialog& d) {
                                                    type(d, code_of(d));
                                                    press_ok(d);
                                                  },
                                                  true},
                                           Ending{"RightCodeOtherCaseThenOk",
                                                  [](verifyDialog& d) {
                                                    // The comparison ignores case, so "aB3d" typed as
                                                    // "Ab3D" must be accepted.
                                                    type(d, swapped_case(code_of(d)));
                                                    press_ok(d);
                                                  },
                                                  true},
                                           Ending{"RightCodeThenEnter",
                                                  [](verifyDialog& d) {
                                                    type(d, code_of(d));
                                                    // Return in the input has to act like a click on OK.
                                                    QTest::keyClick(d.code_input(), Qt::Key_Return);
                                                  },
                                                  true},
                                           Ending{"WrongCodeThenOk",
                                                  [](verifyDialog& d) {
                                                    QString wrong = code_of(d);
                                                    // Changes the first character to one that differs
                                                    // even when case is ignored: a code starting with
                                                    // "Z" gets "y", since "z" would still match it.
                                                    wrong[0] = wrong[0].toLower() == 'z' ? 'y' : 'z';
                                                    type(d, wrong);
                                                    press_ok(d);
                                                  },
                                                  false},
                                           Ending{"ThreeCharactersThenOk",
                                                  [](verifyDialog& d) {
                                                    // All three characters are right, but a part of the
                                                    // code is not enough.
                                                    type(d, code_of(d).left(3));
                                                    press_ok(d);
                                                  },
                                                  false},
                                           Ending{"InputKeepsOnlyFourCharacters",
                                                  [](verifyDialog& d) {
                                                    // The input holds four characters, so the "x" is
                                                    // dropped and the right code remains.
                                                    type(d, code_of(d) + "x");
                                                    press_ok(d);
                                                  },
                                                  true},
                                           Ending{"RightCodeThenCancel",
                                                  [](verifyDialog& d) {
                                                    type(d, code_of(d));
                                                    // The right code is in the field, yet cancelling
                                                    // gives no value: the text counts only when it is
                                                    // confirmed.
                                                    QTest::mouseClick(d.cancel_button(), Qt::LeftButton);
                                                  },
                                                  std::nullopt},
                                           Ending{"Escape",
                                                  [](verifyDialog& d) {
                                                    type(d, code_of(d));
                                                    QTest::keyClick(d.code_input(), Qt::Key_Escape);
                                                  },
                                                  std::nullopt},
                                           Ending{"CloseButton", [](verifyDialog& d) { d.close(); }, std::nullopt},
                                           Ending{"EndedByTheProgram",
                                                  [](verifyDialog& d) {
                                                    type(d, code_of(d));
                                                    // 5 is neither QDialog::Accepted nor
                                                    // QDialog::Rejected; such an ending counts as false
                                                    // and not as cancelled.
                                                    d.done(5);
                                                  },
                                                  false},
                                           Ending{"AcceptedWithoutOk",
                                                  [](verifyDialog& d) {
                                                    type(d, code_of(d));
                                                    // The dialog ends as accepted, but without OK the
                                                    // typed code does not count, so the outcome is
                                                    // false.
                                                    d.accept();
                                                  },
                                                  false}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST(VerifyDialog, ClickingTheCodeDrawsANewOneAndKeepsTheTypedText) {
  verifyDialog dialog;
  bool guard_fired = false;
  QString old_code;
  QTimer::singleShot(0, &dialog, [&] {
    old_code = code_of(dialog);
    // Typed before the click, so that the text matches the old code and can be seen to survive the
    // change.
    type(dialog, old_code);
    QTest::mouseClick(dialog.code_widget(), Qt::LeftButton);
    EXPECT_EQ(dialog.code_input()->text(), old_code);
    EXPECT_NE(code_of(dialog), old_code);
    // The field still holds the old code, so OK must now give false: the check uses the code on
    // show.
    press_ok(dialog);
  });
  QTimer::singleShot(10000, &dialog, [&] {
    guard_fired = true;
    dialog.done(QDialog::Rejected);
  });
  EXPECT_EQ(dialog.getText(), std::optional<bool>(false));
  EXPECT_FALSE(guard_fired);
}

}  // namespace
