#pragma once

#include <string>

#include "engine/slot_io.h"

class QPlainTextEdit;

namespace console {

class FactoryToolUI;

// A slot thread's print sink: puts "[MM:SS]" in front of a line and emits
// the window's SIGNAL_PRINT for the slot's pane, which queues it to the GUI
// thread when the slot thread prints.
class _Print : public engine::PrintSink {
 public:
  _Print(FactoryToolUI& window, QPlainTextEdit* pane) : window_(window), pane_(pane) {}

  void write(const std::string& log, const std::string& err_msg) override;

 private:
  FactoryToolUI& window_;
  QPlainTextEdit* pane_;
};

}  // namespace console
