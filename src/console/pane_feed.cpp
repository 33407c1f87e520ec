#include "console/pane_feed.h"

#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace console {

PaneFeed::PaneFeed(QTextBrowser* pane) : pane_(pane) {
  pane_->document()->setMaximumBlockCount(kMaxLines);
  pane_->document()->setUndoRedoEnabled(false);
}

void PaneFeed::clear() {
  pending_.clear();
  pane_->clear();
}

int PaneFeed::flush() {
  if (pending_.isEmpty()) return 0;
  // a batch beyond the pane's bound would only be dropped again by the document
  if (pending_.size() > kMaxLines) pending_.erase(pending_.begin(), pending_.end() - kMaxLines);
  QScrollBar* bar = pane_->verticalScrollBar();
  const bool follow = bar->value() == bar->maximum();
  QTextDocument* document = pane_->document();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  // as plain text: a line such as "<AT+GMR,...>" is not markup
  bool first = document->isEmpty();
  for (const QString& line : pending_) {
    if (!first) cursor.insertBlock();
    first = false;
    cursor.insertText(line);
  }
  cursor.endEditBlock();
  const int count = pending_.size();
  pending_.clear();
  if (follow) bar->setValue(bar->maximum());
  return count;
}

}  // namespace console
