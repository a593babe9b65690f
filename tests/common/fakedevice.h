#pragma once

#include "devices/serialdevice.h"

#include <QByteArray>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>

// A scripted serial line. Bytes fed in wait "in the driver" until the event loop
// delivers the receive event, as a real port's do.
class FakeDevice final : public devices::SerialDevice {
    Q_OBJECT
public:
    using SerialDevice::SerialDevice;

    // Script
    OpenResult openResult;
    WriteResult writeResult;
    std::optional<bool> ctsLine = false;
    int rtsError = 0;
    bool failReads = false;
    // A driver that posts an event at every CTS change.
    bool ctsEvents = false;
    QString detail; // what it found out about its last failure

    // Record
    QByteArray written;
    QList<bool> rtsCalls;
    qint64 largestRead = 0;
    int opens = 0;
    int closes = 0;
    std::function<void()> onClose; // outlives the device: sees the close at destruction
    // The other end's answer to what the tool does to the line.
    std::function<void(char)> onWrite;
    std::function<void(bool)> onRts;
    // How a drain of the open line goes: at once and well by default.
    std::function<int(std::chrono::milliseconds)> onDrain;
    int drains = 0;

    void feed(const QByteArray &bytes)
    {
        m_pending += bytes;
        QMetaObject::invokeMethod(this, &SerialDevice::readyRead, Qt::QueuedConnection);
    }
    void vanish()
    {
        m_open = false;
        emit vanished();
    }
    qint64 pending() const { return m_pending.size(); }

    OpenResult open(const QString &) override
    {
        ++opens;
        m_open = openResult.failure != OpenFailure::Access
            && openResult.failure != OpenFailure::NotATerminal;
        return openResult;
    }
    void close() override
    {
        if (m_open) {
            ++closes;
            if (onClose)
                onClose();
        }
        m_open = false;
    }
    bool isOpen() const override { return m_open; }
    qint64 bytesAvailable() const override { return m_pending.size(); }
    qint64 read(char *data, qint64 maxSize) override
    {
        largestRead = std::max(largestRead, maxSize);
        if (failReads || !m_open)
            return -1;
        // Never more than the receive handler's transfer buffer holds, so a handler that
        // asks for more fails its test instead of overrunning its stack.
        constexpr qint64 TransferBuffer = 1028;
        const qint64 n = std::min({ maxSize, qint64(m_pending.size()), TransferBuffer });
        std::copy_n(m_pending.constData(), n, data);
        m_pending.remove(0, n);
        return n;
    }
    WriteResult writeByte(char byte, std::chrono::milliseconds) override
    {
        if (writeResult.outcome != WriteOutcome::Written)
            return writeResult;
        written += byte;
        if (onWrite)
            onWrite(byte);
        return writeResult;
    }
    int drain(std::chrono::milliseconds limit) override
    {
        ++drains;
        if (!m_open)
            return ENOTCONN;
        return onDrain ? onDrain(limit) : 0;
    }
    std::optional<bool> cts() const override { return m_open ? ctsLine : std::nullopt; }
    int setRts(bool on) override
    {
        rtsCalls += on;
        if (rtsError == 0 && onRts)
            onRts(on);
        return rtsError;
    }
    QString failureDetail() const override { return detail; }
    bool ctsByEvent() const override { return m_open && ctsEvents; }

private:
    QByteArray m_pending;
    bool m_open = false;
};
