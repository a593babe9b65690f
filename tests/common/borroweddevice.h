#pragma once

#include "devices/serialdevice.h"

// Hands a line that the test owns to code that takes ownership of its line, so that the
// test can still look at it (and the line keeps what happened) after that code is gone.
class BorrowedDevice final : public devices::SerialDevice {
public:
    explicit BorrowedDevice(devices::SerialDevice &line)
        : m_line(&line)
    {
        connect(m_line, &SerialDevice::readyRead, this, &SerialDevice::readyRead);
        connect(m_line, &SerialDevice::vanished, this, &SerialDevice::vanished);
    }

    OpenResult open(const QString &name) override { return m_line->open(name); }
    void close() override { m_line->close(); }
    bool isOpen() const override { return m_line->isOpen(); }
    qint64 bytesAvailable() const override { return m_line->bytesAvailable(); }
    qint64 read(char *data, qint64 maxSize) override { return m_line->read(data, maxSize); }
    WriteResult writeByte(char byte, std::chrono::milliseconds timeout) override
    {
        return m_line->writeByte(byte, timeout);
    }
    int drain(std::chrono::milliseconds limit) override { return m_line->drain(limit); }
    std::optional<bool> cts() const override { return m_line->cts(); }
    int setRts(bool on) override { return m_line->setRts(on); }

private:
    devices::SerialDevice *m_line;
};
