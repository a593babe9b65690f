#include "app/screenfit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace app {

namespace {

QMargins ownFrame(const QWidget *window)
{
    // The platform's answer, not the widget's cached one: the window manager's frame
    // arrives after the window is mapped, and QWidget learns of it only when the window
    // is next moved or resized.
    const QWindow *handle = window ? window->windowHandle() : nullptr;
    return handle ? handle->frameMargins() : QMargins();
}

} // namespace

QMargins expectedFrame(const QWidget *window, const QWidget *framed)
{
    const QMargins own = ownFrame(window);
    if (!own.isNull() || !framed)
        return own;
    return ownFrame(framed->window());
}

QRect availableArea(const QWidget *window, const QWidget *over)
{
    const QScreen *screen = over ? over->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void shrinkToFit(QWidget *window, const QMargins &frame, const QRect &available)
{
    if (available.isEmpty())
        return;
    const QSize room = available.size().shrunkBy(frame);
    const QSize wanted
        = window->testAttribute(Qt::WA_Resized) ? window->size() : window->sizeHint();
    if (!wanted.isValid() || (wanted.width() <= room.width() && wanted.height() <= room.height()))
        return;
    const QSize needed = window->minimumSizeHint().expandedTo(window->minimumSize());
    window->resize(wanted.boundedTo(room).expandedTo(needed));
}

void setNativeGeometry(QWidget *window, const QRect &geometry)
{
    window->setGeometry(geometry);
    QWindow *handle = window->windowHandle();
    if (handle && handle->geometry() != geometry)
        handle->setGeometry(geometry);
}

QPoint clientPositionWithin(
    QPoint wanted, const QSize &size, const QMargins &frame, const QRect &available)
{
    const QSize framed = size.grownBy(frame);
    QPoint topLeft = wanted - QPoint(frame.left(), frame.top());
    // Right and bottom first, then left and top: a frame larger than the room keeps its
    // title bar and left edge on the screen.
    topLeft.setX(std::min(topLeft.x(), available.left() + available.width() - framed.width()));
    topLeft.setY(std::min(topLeft.y(), available.top() + available.height() - framed.height()));
    topLeft.setX(std::max(topLeft.x(), available.left()));
    topLeft.setY(std::max(topLeft.y(), available.top()));
    return topLeft + QPoint(frame.left(), frame.top());
}

} // namespace app
