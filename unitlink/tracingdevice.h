#pragma once

#include "devices/linkclock.h"
#include "devices/serialdevice.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

namespace unitlink {

// Lines of what happened on the line and in the exchange, each with its time since
// the trace began, so that a failed exchange can be sent to support.
//
// A unit or a server that floods the line must not fill the disk: the trace keeps its
// first `limit` bytes of events as they happen, and of the rest only the last
// TailKept bytes, which finish() writes after a line that says how much was left out.
class Trace {
public:
    using Writer = std::function<void(const QByteArray &line)>;

    static constexpr qint64 DefaultLimit = 1024 * 1024;
    static constexpr qint64 TailKept = 64 * 1024;

    // Times are read from `clock`, which must outlive the trace.
    Trace(Writer writer, const devices::LinkClock &clock);
    // Writes the last events kept back, if finish() did not.
    ~Trace();
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    // An untimed line ahead of the events (who wrote the trace, when, for what); not
    // counted against the limit.
    void heading(const QString &line) const;
    void note(const QString &event) const;
    // The last line, `event` with its time, written whatever the limit left out, after
    // the count of what it left out and the last events. Later notes are dropped.
    void finish(const QString &event) const;

    void setLimit(qint64 bytes) { m_limit = bytes; }
    qint64 limit() const { return m_limit; }
    // Events left out by the limit so far, and their bytes.
    qint64 leftOutEvents() const { return m_leftOutEvents; }
    qint64 leftOutBytes() const { return m_leftOutBytes; }

private:
    QByteArray timed(const QString &event) const;
    void flushTail() const;

    Writer m_writer;
    const devices::LinkClock &m_clock;
    devices::LinkClock::time_point m_start;
    qint64 m_limit = DefaultLimit;
    mutable qint64 m_written = 0;
    mutable std::deque<QByteArray> m_tail;
    mutable qint64 m_tailBytes = 0;
    mutable qint64 m_leftOutEvents = 0;
    mutable qint64 m_leftOutBytes = 0;
    mutable bool m_finished = false;
};

// The line with every event written to a trace: the port opened and closed, RTS set
// and cleared, CTS seen on and off, each byte written and each chunk received, in hex.
class TracingDevice final : public devices::SerialDevice {
    Q_OBJECT
public:
    TracingDevice(
        std::unique_ptr<devices::SerialDevice> line, const Trace &trace, QObject *parent = nullptr);
    ~TracingDevice() override;

    OpenResult open(const QString &deviceName) override;
    void close() override;
    bool isOpen() const override;
    qint64 bytesAvailable() const override;
    qint64 read(char *data, qint64 maxSize) override;
    WriteResult writeByte(char byte, std::chrono::milliseconds timeout) override;
    int drain(std::chrono::milliseconds limit) override;
    std::optional<bool> cts() const override;
    int setRts(bool on) override;
    bool ctsByEvent() const override { return m_line->ctsByEvent(); }
    QString failureDetail() const override { return m_line->failureDetail(); }

private:
    std::unique_ptr<devices::SerialDevice> m_line;
    const Trace &m_trace;
    // CTS is polled many times a second; only its changes are traced.
    mutable std::optional<std::optional<bool>> m_lastCts;
};

} // namespace unitlink
