#pragma once

#include "unitlink/outcome.h"
#include "unitlink/tracingdevice.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace devices {
class LinkClock;
} // namespace devices

namespace app {

class Dialogs;
class TraceView;

// What happened on the line in the last exchange, as the command line's --trace writes
// it: the trace that the serial component's line writes every event to, the text the
// window keeps of it, and the view that Tools -> Line trace... shows, which follows a
// running exchange.
class LineTrace {
public:
    // Characters of trace kept per exchange; a unit that never stops sending is cut off.
    static constexpr qsizetype Limit = 1 << 20;

    // Times are read from `clock`; the view opens beside `window`. Both, and `dialogs`,
    // outlive the trace.
    LineTrace(const devices::LinkClock &clock, Dialogs &dialogs, const QWidget &window);
    ~LineTrace();
    LineTrace(const LineTrace &) = delete;
    LineTrace &operator=(const LineTrace &) = delete;

    // The trace of the exchange under way. Each exchange makes it afresh in the same
    // place, so the tracing line may keep a reference to it.
    const unitlink::Trace &trace() const { return *m_trace; }

    // A fresh trace for an exchange on `port` about to begin, headed as --trace heads
    // it, so that support reads both alike.
    void begin(const QString &port);
    // The last line: the exchange's result in the command line's words.
    void finish(unitlink::Outcome outcome);

    // The last exchange's trace; empty before the first exchange.
    QString text() const { return m_text; }
    // "Line trace...": the view, made when first asked for, in front.
    void show();
    TraceView *view() const { return m_view.get(); }

private:
    void restart();
    void take(const QByteArray &line);

    const devices::LinkClock &m_clock;
    Dialogs &m_dialogs;
    const QWidget &m_window;
    QString m_text;
    bool m_cut = false;
    std::unique_ptr<TraceView> m_view;
    // Last, so that it goes first: a trace that never finished writes its last events
    // into the text and the view when it goes.
    std::optional<unitlink::Trace> m_trace;
};

} // namespace app
