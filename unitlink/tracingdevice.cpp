/*
 * Writes a timed record of serial traffic while passing the calls on to the real line.
 * TracingDevice calls m_line first, notes the outcome with Trace::note() and returns the result
 * unchanged, so the trace tells what happened rather than what was asked. Trace hands lines to its
 * writer at once until the limit is reached, then holds later ones in m_tail until finish() or the
 * destructor writes them. It takes no lock, so calls to it must come one at a time, and it must
 * outlive the device that refers to it.
 */
#include "unitlink/tracingdevice.h"

#include <chrono>

namespace unitlink {

namespace {

QString hexBytes(const char *data, qint64 size)
{
    // A blank goes between the bytes: 0x02 followed by 0x41 gives "02 41".
    return QString::fromLatin1(QByteArray(data, size).toHex(' '));
}

QString failureText(devices::SerialDevice::OpenFailure failure)
{
    using OpenFailure = devices::SerialDevice::OpenFailure;
    switch (failure) {
    // open() asks for a text on failure alone, so None just leaves the switch for the empty
    // string.
    case OpenFailure::None:
        break;
    case OpenFailure::Access:
        return QStringLiteral("cannot be opened");
    case OpenFailure::NotATerminal:
        return QStringLiteral("is not a serial line");
    case OpenFailure::Settings:
        return QStringLiteral("refused the line settings");
    case OpenFailure::Timeouts:
        return QStringLiteral("refused the time-outs");
    case OpenFailure::Buffers:
        return QStringLiteral("refused the queue sizes");
    }
    return {};
}

} // namespace

Trace::Trace(Writer writer, const devices::LinkClock &clock)
    : m_writer(std::move(writer))
    , m_clock(clock)
    , m_start(clock.now())
{
}

// The writer may be called from here, so whatever it writes to must still exist at this point.
Trace::~Trace()
{
    if (!m_finished)
        flushTail();
}

QByteArray Trace::timed(const QString &event) const
{
    const std::chrono::duration<double> since = m_clock.now() - m_start;
    // Seconds with six decimals, padded on the left: 1.5 s becomes "1.500000" after four blanks.
    // From 100000 s on the number is wider than 12 characters and is kept whole.
    return QByteArray::number(since.count(), 'f', 6).rightJustified(12) + ' ' + event.toUtf8()
        + '\n';
}

void Trace::heading(const QString &line) const
{
    m_writer(line.toUtf8() + '\n');
}

void Trace::note(const QString &event) const
{
    if (m_finished)
        return;
    QByteArray line = timed(event);
    // Once one line is held back, later ones join it even if they would fit, or the trace would
    // lose its order. With 90 of 100 bytes used, a line of 20 is held, and so is a line of 5 after
    // it. Sizes include the time and the newline.
    if (m_tail.empty() && m_written + line.size() <= m_limit) {
        m_written += line.size();
        m_writer(line);
        return;
    }
    m_tailBytes += line.size();
    m_tail.push_back(std::move(line));
    // The oldest lines go first, but the newest stays even when it alone is longer than TailKept.
    // With 65500 bytes held, a line of 50 makes 65550, over 65536, so the front line is dropped
    // and counted.
    while (m_tailBytes > TailKept && m_tail.size() > 1) {
        ++m_leftOutEvents;
        m_leftOutBytes += m_tail.front().size();
        m_tailBytes -= m_tail.front().size();
        m_tail.pop_front();
    }
}

void Trace::flushTail() const
{
    if (m_leftOutEvents > 0)
        m_writer(QByteArray("             ... ") + QByteArray::number(m_leftOutEvents) + " events ("
            + QByteArray::number(m_leftOutBytes)
            + " bytes of trace) left out here: a trace keeps its first "
            + QByteArray::number(m_limit) + " bytes of events and its last "
            + QByteArray::number(TailKept) + "\n");
    for (const QByteArray &line : m_tail)
        m_writer(line);
    m_tail.clear();
    m_tailBytes = 0;
}

void Trace::finish(const QString &event) const
{
    if (m_finished)
        return;
    flushTail();
    m_writer(timed(event));
    // From here on note() and a second finish() return early, and the destructor writes nothing.
    m_finished = true;
}

TracingDevice::TracingDevice(
    std::unique_ptr<devices::SerialDevice> line, const Trace &trace, QObject *parent)
    : devices::SerialDevice(parent)
    , m_line(std::move(line))
    , m_trace(trace)
{
    connect(
        m_line.get(), &devices::SerialDevice::readyRead, this, &devices::SerialDevice::readyRead);
    // Noted before the signal is passed on, so that lines caused by its receivers come after this
    // one.
    connect(m_line.get(), &devices::SerialDevice::vanished, this, [this] {
        m_trace.note(QStringLiteral("port vanished"));
        emit vanished();
    });
}

TracingDevice::~TracingDevice() = default;

devices::SerialDevice::OpenResult TracingDevice::open(const QString &deviceName)
{
    const OpenResult result = m_line->open(deviceName);
    // A new opening forgets the last CTS, so the first on or off read after it is traced even when
    // it equals the one before.
    m_lastCts.reset();
    if (result.failure == OpenFailure::None)
        m_trace.note(QStringLiteral("port opened: %1").arg(deviceName));
    else
        m_trace.note(QStringLiteral("port %1 %2 (error %3)")
                         .arg(deviceName, failureText(result.failure))
                         .arg(result.code));
    return result;
}

void TracingDevice::close()
{
    // Asked before close(), which ends the open state; closing a port that is not open leaves no
    // line.
    const bool wasOpen = m_line->isOpen();
    m_line->close();
    if (wasOpen)
        m_trace.note(QStringLiteral("port closed"));
}

bool TracingDevice::isOpen() const
{
    return m_line->isOpen();
}

qint64 TracingDevice::bytesAvailable() const
{
    return m_line->bytesAvailable();
}

qint64 TracingDevice::read(char *data, qint64 maxSize)
{
    const qint64 got = m_line->read(data, maxSize);
    // Zero and errors leave no line; a negative size would also make QByteArray count up to a NUL
    // instead.
    if (got > 0)
        m_trace.note(QStringLiteral("received ") + hexBytes(data, got));
    return got;
}

int TracingDevice::drain(std::chrono::milliseconds limit)
{
    const int code = m_line->drain(limit);
    if (code != 0)
        m_trace.note(QStringLiteral("the bytes written did not all reach the other end (error %1)")
                         .arg(code));
    return code;
}

devices::SerialDevice::WriteResult TracingDevice::writeByte(
    char byte, std::chrono::milliseconds timeout)
{
    const WriteResult result = m_line->writeByte(byte, timeout);
    const QString hex = hexBytes(&byte, 1);
    switch (result.outcome) {
    case WriteOutcome::Written:
        m_trace.note(QStringLiteral("written ") + hex);
        break;
    case WriteOutcome::TimedOut:
        m_trace.note(
            QStringLiteral("written %1, still not sent after %2 ms").arg(hex).arg(timeout.count()));
        break;
    case WriteOutcome::Failed:
        m_trace.note(QStringLiteral("write of %1 failed (error %2)").arg(hex).arg(result.code));
        break;
    }
    return result;
}

std::optional<bool> TracingDevice::cts() const
{
    const std::optional<bool> cts = m_line->cts();
    if (m_lastCts != cts) {
        m_lastCts = cts;
        if (cts)
            m_trace.note(*cts ? QStringLiteral("CTS on") : QStringLiteral("CTS off"));
        else if (m_line->isOpen())
            m_trace.note(QStringLiteral("CTS cannot be read"));
    }
    return cts;
}

int TracingDevice::setRts(bool on)
{
    const int result = m_line->setRts(on);
    if (result == 0)
        m_trace.note(on ? QStringLiteral("RTS set") : QStringLiteral("RTS cleared"));
    else
        m_trace.note(QStringLiteral("RTS not %1 (error %2)")
                         .arg(on ? QStringLiteral("set") : QStringLiteral("cleared"))
                         .arg(result));
    return result;
}

} // namespace unitlink
