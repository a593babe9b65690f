#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QEvent;
class QMimeData;
class QWidget;

namespace app {

// A setup file dropped anywhere on the window is read, as "Read from file" reads it. The
// edit boxes would take a dropped file as text, its name typed into the field ("20"
// became "20f"): files are the window's alone, so there a setup file is read and any
// other is refused.
class SetupFileDrop final : public QObject {
    Q_OBJECT
public:
    // `refused` holds while no file may be read (an exchange runs); `open` reads one.
    SetupFileDrop(QWidget &window, std::function<bool()> refused,
        std::function<void(const QString &path)> open);

    // An edit box on the window, which then takes no file as text.
    void watch(QWidget &field);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The one *.eep file that `data` carries, if the window takes it now; else empty.
    QString droppedSetupFile(const QMimeData *data) const;
    // Handles a drag or drop of a setup file; false for anything else.
    bool take(QEvent *event);

    QWidget &m_window;
    std::function<bool()> m_refused;
    std::function<void(const QString &path)> m_open;
};

} // namespace app
