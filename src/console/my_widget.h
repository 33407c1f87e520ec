#pragma once

#include <QComboBox>
#include <QLabel>
#include <QString>
#include <random>

class QMouseEvent;
class QPaintEvent;
class QTimer;

namespace console {

// Serial-port chooser that tells the window when the operator reaches for
// it, so the port list can be refreshed before the list opens.
class MyComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit MyComboBox(QWidget* parent = nullptr);

 Q_SIGNALS:
  // The left mouse button went down on the chooser; emitted before the
  // drop-down list opens.
  void clicked(MyComboBox* box);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// Label showing a random four-character confirmation code over moving
// background noise; clicking it draws a new code.
class WidgetCode : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kCodeLength = 4;
  static constexpr int kRepaintMs = 200;

  explicit WidgetCode(QWidget* parent = nullptr);

  // Draws a new code (four different characters) and shows it.
  void reset();
  // True when `typed` is the code, letters compared without case.
  bool check(const QString& typed) const;
  QString code() const { return text(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int random_between(int low, int high);

  std::mt19937 random_;
  QTimer* repaint_timer_;
};

}  // namespace console
