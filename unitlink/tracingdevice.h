#pragma once

#include "linkclock.h"
#include "serialdevice.h"

#include <QString>

#include <functional>
#include <memory>

namespace unitlink {

// Lines of what happened on the line and in the exchange, each with its time since
// the trace began, so that a failed exchange can be sent to support.
class Trace {
public:
    using Writer = std::function<void(const QByteArray &line)>;

    // Times are read from `clock`, which must outlive the trace.
    Trace(Writer writer, const LinkClock &clock);

    void note(const QString &event) const;

private:
    Writer m_writer;
    const LinkClock &m_clock;
    LinkClock::time_point m_start;
};

// The line with every event written to a trace: the port opened and closed, RTS set
// and cleared, CTS seen on and off, each byte written and each chunk received, in hex.
class TracingDevice final : public SerialDevice {
    Q_OBJECT
public:
    TracingDevice(std::unique_ptr<SerialDevice> line, const Trace &trace,
        QObject *parent = nullptr);
    ~TracingDevice() override;

    OpenResult open(const QString &deviceName) override;
    void close() override;
    bool isOpen() const override;
    qint64 bytesAvailable() const override;
    qint64 read(char *data, qint64 maxSize) override;
    WriteResult writeByte(char byte, std::chrono::milliseconds timeout) override;
    std::optional<bool> cts() const override;
    int setRts(bool on) override;

private:
    std::unique_ptr<SerialDevice> m_line;
    const Trace &m_trace;
    // CTS is polled many times a second; only its changes are traced.
    mutable std::optional<std::optional<bool>> m_lastCts;
};

} // namespace unitlink
