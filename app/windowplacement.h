#pragma once

#include <QMargins>
#include <QObject>
#include <QSize>

#include <chrono>

class QEvent;
class QMainWindow;
class QScrollArea;

namespace app {

// Where the window stands on its screen: centred when it is first shown, with its frame
// and title bar in the screen's room for windows. Where the designed window is larger
// than that room (scale 2 on a 1366x768 laptop), it shrinks to it and its client area
// scrolls, so that every control can still be reached.
class WindowPlacement final : public QObject {
    Q_OBJECT
public:
    explicit WindowPlacement(QMainWindow &window);

    // The window was shown: placed the first time, and again once the window manager's
    // frame is known.
    void shown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Where the designed window is larger than `room`, the room for its client area and
    // menu bar on the screen, the window shrinks to it and its client area scrolls.
    void fitWithin(const QSize &room);
    // Fits and centres the window, frame included, in its screen's room for windows.
    void placeOnScreen();
    // Places the window again once the window manager's frame is known, and while it
    // settles; true when the frame is on the screen.
    bool frameArrived(QEvent *event);

    static constexpr int MaxPlacements = 4;
    static constexpr std::chrono::milliseconds FrameSettling { 2000 };

    QMainWindow &m_window;
    bool m_placed = false;
    // The frame the window was placed with; empty while the window manager's is unknown.
    QMargins m_placedFrame;
    int m_placements = 0;
    bool m_frameSettling = false;
    QSize m_designedSize;
    QScrollArea *m_clientScroller = nullptr;
};

} // namespace app
