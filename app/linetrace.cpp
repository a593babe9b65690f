#include "app/linetrace.h"

#include "app/traceview.h"
#include "setup/setupview.h"

#include <QDateTime>

namespace app {

LineTrace::LineTrace(const devices::LinkClock &clock, Dialogs &dialogs, const QWidget &window)
    : m_clock(clock)
    , m_dialogs(dialogs)
    , m_window(window)
{
    restart();
}

LineTrace::~LineTrace() = default;

void LineTrace::begin(const QString &port)
{
    restart();
    m_trace->heading(QStringLiteral("kestrova-setup %1, trace of one exchange, started %2")
                         .arg(QLatin1String(KESTROVA_VERSION),
                             QDateTime::currentDateTimeUtc().toString(
                                 QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz 'UTC'"))));
    m_trace->heading(QStringLiteral("port: ") + setup::printable(port));
}

void LineTrace::finish(unitlink::Outcome outcome)
{
    m_trace->finish(QStringLiteral("result: ") + unitlink::outcomeWord(outcome));
}

void LineTrace::restart()
{
    m_text.clear();
    m_cut = false;
    if (m_view)
        m_view->setTrace(QString());
    m_trace.emplace([this](const QByteArray &line) { take(line); }, m_clock);
    // The trace keeps the start of an exchange and its last events, and always its
    // result, within what the window keeps of it.
    m_trace->setLimit(Limit - 4 * unitlink::Trace::TailKept);
}

void LineTrace::take(const QByteArray &line)
{
    // A unit that never stops sending must not fill the memory: the start of the
    // exchange is what support needs.
    if (m_cut)
        return;
    QString text = QString::fromUtf8(line);
    if (m_text.size() + text.size() > Limit) {
        text = QStringLiteral("(the rest of the exchange is left out of the trace)\n");
        m_cut = true;
    }
    m_text += text;
    if (m_view)
        m_view->appendLine(text);
}

void LineTrace::show()
{
    if (!m_view) {
        // A window of its own, not one of the main window's children: those a window
        // manager keeps above their parent.
        m_view = std::make_unique<TraceView>(m_dialogs, &m_window);
        m_view->setWindowIcon(m_window.windowIcon());
        m_view->setTrace(m_text);
    }
    m_view->show();
    m_view->raise();
    m_view->activateWindow();
}

} // namespace app
