#include "console/pane_feed.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace console {

PaneFeed::PaneFeed(QPlainTextEdit* pane) : pane_(pane) {
  pane_->document()->setUndoRedoEnabled(false);
  // log lines are plain Latin text: skipping the font's shaping rules halves
  // what drawing a busy pane costs
  QFont font = pane_->font();
  font.setStyleStrategy(QFont::PreferNoShaping);
  pane_->setFont(font);
}

void PaneFeed::clear() {
  pending_.clear();
  pane_->clear();
}

int PaneFeed::flush() {
  if (pending_.isEmpty()) return 0;
  const int count = pending_.size();
  // a batch beyond the pane's bound would only be dropped again
  if (pending_.size() > kMaxLines) pending_.erase(pending_.begin(), pending_.end() - kMaxLines);
  QScrollBar* bar = pane_->verticalScrollBar();
  const bool follow = bar->value() == bar->maximum();
  QTextDocument* document = pane_->document();
  // cursors are placed by position: moving them lays out every block passed
  QTextCursor cursor(document);
  cursor.setPosition(document->characterCount() - 1);
  cursor.beginEditBlock();
  // as plain text: a line such as "<AT+GMR,...>" is not markup
  if (!document->isEmpty()) cursor.insertBlock();
  cursor.insertText(pending_.join(QChar::ParagraphSeparator));
  cursor.endEditBlock();
  pending_.clear();
  const int lines = document->blockCount();
  if (lines > kMaxLines + kTrimLines) {
    QTextCursor top(document);
    top.setPosition(document->findBlockByNumber(lines - kMaxLines).position(), QTextCursor::KeepAnchor);
    top.removeSelectedText();
  }
  if (follow) bar->setValue(bar->maximum());
  return count;
}

}  // namespace console
