/*
 * Wraps a serial device, relaying its signals and running the owner's callbacks around them and
 * ahead of each write.
 */
#include "fleet/watchedline.h"

namespace fleet {

WatchedLine::WatchedLine(std::unique_ptr<devices::SerialDevice> line, BeforeWrite beforeWrite,
    std::function<void()> onVanished)
    : m_line(std::move(line))
    , m_beforeWrite(std::move(beforeWrite))
    , m_onVanished(std::move(onVanished))
{
    connect(m_line.get(), &SerialDevice::readyRead, this, &SerialDevice::readyRead);
    connect(m_line.get(), &SerialDevice::vanished, this, [this] {
        emit vanished();
        if (m_onVanished)
            m_onVanished();
    });
}

devices::SerialDevice::WriteResult WatchedLine::writeByte(
    char byte, std::chrono::milliseconds timeout)
{
    // Runs to its end before the byte is handed on, and returns no verdict: a write that then
    // fails was announced all the same.
    if (m_beforeWrite)
        m_beforeWrite(byte);
    return m_line->writeByte(byte, timeout);
}

} // namespace fleet
