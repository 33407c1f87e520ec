#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace console {

// Where a main window first appears on a screen.
struct FirstGeometry {
  QRect rect;
  // Also ask the window manager to maximise it, so that its frame fits too.
  bool maximise = false;
};

// A window designed at `designed` on a screen whose free area is
// `available`: as designed where that fits, else as large as the free area
// (never below `minimum`); centred in the free area, its corner never above
// or left of it.
FirstGeometry first_geometry(QSize designed, QSize minimum, const QRect& available);

// Gives a window that is not yet shown its first geometry on the primary
// screen. The size is set, not only asked for, because without a window
// manager nobody acts on a request to maximise.
void fit_to_screen(QWidget& window);

}  // namespace console
