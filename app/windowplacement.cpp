#include "app/windowplacement.h"

#include "app/appearance.h"
#include "app/screenfit.h"

#include <QLayout>
#include <QMainWindow>
#include <QMoveEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>

namespace app {

WindowPlacement::WindowPlacement(QMainWindow &window)
    : m_window(window)
{
}

void WindowPlacement::shown()
{
    if (m_placed)
        return;
    m_placed = true;
    placeOnScreen();
    // An X11 window manager frames the window only once it is mapped: until then the
    // frame is unknown, and the window was placed as if it had none. Once the frame is
    // known, the window is placed again with it, so that the title bar is not left above
    // the screen.
    if (m_placedFrame.isNull() && m_window.windowHandle())
        m_window.windowHandle()->installEventFilter(this);
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.windowHandle())
        frameArrived(event);
    return false;
}

void WindowPlacement::placeOnScreen()
{
    const QScreen *screen = m_window.screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    m_placedFrame = expectedFrame(&m_window);
    fitWithin(available.size().shrunkBy(m_placedFrame));
    // Centred, but where the screen is smaller than the window (scale 2 on a 1366x768
    // laptop) the frame's top and left edges stay on the screen.
    const QPoint frameAt = placeWithin(m_window.size().grownBy(m_placedFrame), available);
    setNativeGeometry(&m_window,
        QRect(frameAt + QPoint(m_placedFrame.left(), m_placedFrame.top()), m_window.size()));
}

bool WindowPlacement::frameArrived(QEvent *event)
{
    QWindow *handle = m_window.windowHandle();
    QPoint confirmed = handle->position();
    switch (event->type()) {
    case QEvent::Move:
        // Where the window manager has put the window, not where it was asked to.
        confirmed = static_cast<QMoveEvent *>(event)->pos();
        break;
    case QEvent::Expose:
    case QEvent::Resize:
        break;
    default:
        return false;
    }
    const QMargins frame = handle->frameMargins();
    if (frame.isNull())
        return false;
    if (!m_frameSettling) {
        // Some window managers still apply a place they were given before the frame
        // existed after the one given since: for a moment the window is put back
        // whenever its frame leaves the screen, and then left to the operator.
        m_frameSettling = true;
        QTimer::singleShot(FrameSettling, this, [this] {
            if (QWindow *handle = m_window.windowHandle())
                handle->removeEventFilter(this);
        });
    }
    const QRect available = m_window.screen() ? m_window.screen()->availableGeometry() : QRect();
    // The whole frame, around the native window's size: the widget's may differ.
    const QRect framed(
        confirmed - QPoint(frame.left(), frame.top()), handle->size().grownBy(frame));
    if (frame == m_placedFrame && available.contains(framed))
        return true;
    if (++m_placements > MaxPlacements) {
        handle->removeEventFilter(this);
        return true;
    }
    placeOnScreen();
    return false;
}

void WindowPlacement::fitWithin(const QSize &room)
{
    if (!m_designedSize.isValid())
        m_designedSize = m_window.size();
    if (!m_clientScroller && m_designedSize.width() <= room.width()
        && m_designedSize.height() <= room.height())
        return;
    // The designed window does not fit: it becomes as large as the screen allows, and
    // the client area scrolls inside it, so that every control can still be reached
    // (Tab scrolls to the control it reaches). Where it fits, nothing of this happens.
    if (!m_clientScroller) {
        QWidget *client = m_window.takeCentralWidget();
        m_clientScroller = new QScrollArea(&m_window);
        m_clientScroller->setObjectName(QStringLiteral("clientScroller"));
        m_clientScroller->setFrameShape(QFrame::NoFrame);
        m_clientScroller->setWidget(client);
        m_window.setCentralWidget(m_clientScroller);
        m_window.layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
        m_window.setMinimumSize(0, 0);
        m_window.setMaximumSize(m_designedSize);
    }
    m_window.resize(m_designedSize.boundedTo(room));
}

} // namespace app
