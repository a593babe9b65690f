/*
 * One event filter serves the window and its watched fields. Each event goes first to take(),
 * which accepts only a drag or drop of a single local setup file. What it declines continues to
 * the window's normal handling, while at a field anything carrying URLs is stopped. An accepted
 * drop reaches the open callback later, through the event loop.
 */
#include "app/setupfiledrop.h"

#include "setup/setupfile.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace app {

namespace {

// A drag or drop of files, or of anything that names places (URLs).
bool carriesFiles(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        const QMimeData *data = static_cast<const QDropEvent *>(event)->mimeData();
        return data && data->hasUrls();
    }
    default:
        return false;
    }
}

} // namespace

SetupFileDrop::SetupFileDrop(
    QWidget &window, std::function<bool()> refused, std::function<void(const QString &path)> open)
    : m_window(window)
    , m_refused(std::move(refused))
    , m_open(std::move(open))
{
    m_window.setAcceptDrops(true);
    m_window.installEventFilter(this);
}

void SetupFileDrop::watch(QWidget &field)
{
    field.installEventFilter(this);
}

bool SetupFileDrop::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window)
        return take(event);
    if (take(event))
        return true;
    // Returning true keeps the field's own handler from inserting the URL as text; plain text
    // drags fall through and still work.
    if (carriesFiles(event)) {
        event->ignore();
        return true;
    }
    return false;
}

QString SetupFileDrop::droppedSetupFile(const QMimeData *data) const
{
    // Asked anew at every event, so a drag that began before a refusal is still turned down at the
    // drop. Two files at once count as none.
    if (m_refused() || !data || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    // The dot must match but case need not: UNIT.EEP passes.
    if (!path.endsWith(
            QLatin1Char('.') + QLatin1String(setup::SetupFileSuffix), Qt::CaseInsensitive))
        return {};
    return path;
}

bool SetupFileDrop::take(QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (droppedSetupFile(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // Copied out now, because the event is gone when the queued call runs.
        const QString path = droppedSetupFile(drop->mimeData());
        if (path.isEmpty())
            return false;
        drop->acceptProposedAction();
        // The file manager waits for the drop to finish: the load, and any error box,
        // come after it.
        QMetaObject::invokeMethod(
            this, [this, path] { m_open(path); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}

} // namespace app
