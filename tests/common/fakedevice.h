#pragma once

#include "serialdevice.h"

#include <QByteArray>

#include <functional>

// A serial line that opens under any name and records what the component does to it.
class FakeDevice final : public unitlink::SerialDevice {
public:
    using unitlink::SerialDevice::SerialDevice;

    QString openedName;
    int openCount = 0;
    int closeCount = 0;
    OpenResult nextOpen; // what the next open() reports
    bool ctsOn = false;
    bool rtsOn = true;
    QByteArray written;
    QByteArray incoming;
    std::function<void()> onClose; // outlives the device: sees the close at destruction

    OpenResult open(const QString &deviceName) override
    {
        ++openCount;
        openedName = deviceName;
        m_open = nextOpen.failure == OpenFailure::None || nextOpen.failure == OpenFailure::Settings;
        return nextOpen;
    }
    void close() override
    {
        if (m_open) {
            ++closeCount;
            if (onClose)
                onClose();
        }
        m_open = false;
    }
    bool isOpen() const override { return m_open; }
    qint64 bytesAvailable() const override { return incoming.size(); }
    qint64 read(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, incoming.size());
        std::copy_n(incoming.constData(), n, data);
        incoming.remove(0, n);
        return n;
    }
    WriteResult writeByte(char byte, std::chrono::milliseconds) override
    {
        written.append(byte);
        return {};
    }
    std::optional<bool> cts() const override
    {
        if (!m_open)
            return std::nullopt;
        return ctsOn;
    }
    int setRts(bool on) override
    {
        rtsOn = on;
        return 0;
    }
    // Delivers bytes as the line would.
    void receive(const QByteArray &bytes)
    {
        incoming.append(bytes);
        emit readyRead();
    }

private:
    bool m_open = false;
};
