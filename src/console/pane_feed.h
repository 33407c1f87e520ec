#pragma once

#include <QStringList>

class QTextBrowser;

namespace console {

// The lines waiting for one slot's log pane: they are drawn in batches, so
// a slot printing thousands of lines a second costs one redraw per batch,
// and the pane keeps only its last kMaxLines lines.
class PaneFeed {
 public:
  static constexpr int kMaxLines = 5000;

  explicit PaneFeed(QTextBrowser* pane);

  void add(const QString& line) { pending_ << line; }
  // Empties the pane and forgets what was waiting.
  void clear();
  // Draws what is waiting as plain text paragraphs; gives their number.
  int flush();
  bool has_pending() const { return !pending_.isEmpty(); }

 private:
  QTextBrowser* pane_;
  QStringList pending_;
};

}  // namespace console
