#pragma once

// Include in exactly one source of a program that makes a QApplication.
// Qt 5.15's offscreen platform never frees its screen at exit; the leak
// checker of the sanitizer builds would fail every such program on it.
// The list names only the screen's own allocations, so a widget the
// program leaks is still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libqoffscreen.so\n"
         "leak:QScreen::QScreen\n"
         "leak:QPlatformScreen::QPlatformScreen\n"
         "leak:QWindowSystemInterface::handleScreenAdded\n"
         "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n";
}
