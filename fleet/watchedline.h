#pragma once

#include "devices/serialdevice.h"

#include <functional>
#include <memory>

namespace fleet {

// A line that tells its port's loop about every byte before it goes out, so that the
// loop can put a claim on an ID on disk before the first setup byte reaches a unit, and
// at once when the line goes away, so that the loop need not wait out its limit.
// Everything else passes straight through.
class WatchedLine final : public devices::SerialDevice {
    Q_OBJECT
public:
    using BeforeWrite = std::function<void(char byte)>;

    WatchedLine(std::unique_ptr<devices::SerialDevice> line, BeforeWrite beforeWrite,
        std::function<void()> onVanished);

    OpenResult open(const QString &deviceName) override { return m_line->open(deviceName); }
    void close() override { m_line->close(); }
    bool isOpen() const override { return m_line->isOpen(); }
    qint64 bytesAvailable() const override { return m_line->bytesAvailable(); }
    qint64 read(char *data, qint64 maxSize) override { return m_line->read(data, maxSize); }
    WriteResult writeByte(char byte, std::chrono::milliseconds timeout) override;
    int drain(std::chrono::milliseconds limit) override { return m_line->drain(limit); }
    std::optional<bool> cts() const override { return m_line->cts(); }
    int setRts(bool on) override { return m_line->setRts(on); }
    QString failureDetail() const override { return m_line->failureDetail(); }
    bool ctsByEvent() const override { return m_line->ctsByEvent(); }

private:
    std::unique_ptr<devices::SerialDevice> m_line;
    BeforeWrite m_beforeWrite;
    std::function<void()> m_onVanished;
};

} // namespace fleet
