#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

// Windows of ours, and the dialogs they open, on screens smaller than they were drawn
// for (a laptop at 150 or 200 %): each fits the screen's room for windows, frame and
// title bar included.
namespace app {

// The frame the window manager gives `window`: its own once it has one; before that,
// the frame of `framed`, a window the same window manager has already framed. Empty
// where neither is known.
QMargins expectedFrame(const QWidget *window, const QWidget *framed = nullptr);

// The room for windows on the screen `window` opens on: that of `over`'s screen when
// given, else the window's own.
QRect availableArea(const QWidget *window, const QWidget *over = nullptr);

// Makes a window that is not shown yet no larger, with `frame` around it, than
// `available`: its size hint, or the size it was given, shrunk where needed but never
// below what its contents need. Where it fits, nothing changes.
void shrinkToFit(QWidget *window, const QMargins &frame, const QRect &available);

// Gives a shown window `geometry`, its client area's as QWidget::setGeometry takes it,
// and makes sure that the native window has it too. A resize made while the window
// manager still answers an earlier one (the first, made before the frame was known) can
// leave QWidget with the new size and the native window with the old; QWidget then
// passes no resize to the size it believes it has already.
void setNativeGeometry(QWidget *window, const QRect &geometry);

// Where a window with `frame` around its client area of `size` goes so that its frame
// lies inside `available`: `wanted` where it already does, else moved the least.
// Positions are the client area's, as QWidget::setGeometry takes them.
QPoint clientPositionWithin(
    QPoint wanted, const QSize &size, const QMargins &frame, const QRect &available);

} // namespace app
