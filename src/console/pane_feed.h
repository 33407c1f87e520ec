#pragma once

#include <QStringList>

class QPlainTextEdit;

namespace console {

// The lines waiting for one slot's log pane: they are drawn in batches, so
// a slot printing thousands of lines a second costs one redraw per batch.
// The pane holds at most kMaxLines + kTrimLines lines: the oldest go
// kTrimLines at a time, so its top changes once in a while rather than with
// every batch.
class PaneFeed {
 public:
  static constexpr int kMaxLines = 5000;
  static constexpr int kTrimLines = 1000;

  explicit PaneFeed(QPlainTextEdit* pane);

  void add(const QString& line) { pending_ << line; }
  // Empties the pane and forgets what was waiting.
  void clear();
  // Draws what is waiting as plain text paragraphs; gives their number.
  int flush();
  bool has_pending() const { return !pending_.isEmpty(); }

 private:
  QPlainTextEdit* pane_;
  QStringList pending_;
};

}  // namespace console
