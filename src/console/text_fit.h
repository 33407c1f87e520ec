#pragma once

#include <QObject>

class QLineEdit;

namespace console {

// Keeps a field's text whole: its font shrinks from the size the layout gave
// it as far as the field is too narrow for the text, and grows back with
// the field or a shorter text.
class TextFit : public QObject {
  Q_OBJECT

 public:
  // Fits `field` from now on; the field owns the fitter.
  static void keep_whole(QLineEdit* field);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit TextFit(QLineEdit* field);
  void fit();

  QLineEdit* field_;
  int designed_points_;
};

}  // namespace console
