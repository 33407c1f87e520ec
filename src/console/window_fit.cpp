/*
 * Works out where a window first appears and applies that to the window. The calculation takes
 * only sizes and a rectangle, so it needs no screen; fit_to_screen feeds it the primary screen's
 * free area and does nothing without a screen.
 */
#include "console/window_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace console {

FirstGeometry first_geometry(QSize designed, QSize minimum, const QRect& available) {
  FirstGeometry first;
  const bool fits = designed.width() <= available.width() && designed.height() <= available.height();
  // The minimum is applied last and so wins: designed 1200x900, minimum 1000x700 and a free area
  // of 1100x600 give 1100x700, not maximised.
  const QSize size = designed.boundedTo(available.size()).expandedTo(minimum);
  first.rect = QRect(QPoint(0, 0), size);
  first.rect.moveCenter(available.center());
  // Centring a window larger than the free area pushes its corner outside; this brings the corner
  // back and lets the excess run off to the right and below.
  first.rect.moveTopLeft(
      QPoint(std::max(first.rect.left(), available.left()), std::max(first.rect.top(), available.top())));
  // a screen smaller than the minimum keeps the minimum: maximising would
  // squeeze the layout below it
  first.maximise = !fits && available.width() >= minimum.width() && available.height() >= minimum.height();
  return first;
}

void fit_to_screen(QWidget& window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const FirstGeometry first = first_geometry(window.size(), window.minimumSize(), screen->availableGeometry());
  window.setGeometry(first.rect);
  if (first.maximise) window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

}  // namespace console
