#include "routingdevice.h"

#include "rfc2217device.h"
#include "simulatedunit.h"

namespace unitlink {

RoutingDevice::RoutingDevice(std::unique_ptr<SerialDevice> ports, QObject *parent)
    : SerialDevice(parent)
    , m_ports(std::move(ports))
    , m_simulated(std::make_unique<SimulatedUnit>())
    , m_remote(std::make_unique<Rfc2217Device>())
{
    m_active = m_ports ? m_ports.get() : nullptr;
    follow(m_ports.get());
    follow(m_simulated.get());
    follow(m_remote.get());
}

RoutingDevice::~RoutingDevice() = default;

void RoutingDevice::follow(SerialDevice *device)
{
    if (!device)
        return;
    // Only the device in use speaks for the router; the other one is closed anyway.
    connect(device, &SerialDevice::readyRead, this, [this, device] {
        if (device == m_active)
            emit readyRead();
    });
    connect(device, &SerialDevice::vanished, this, [this, device] {
        if (device == m_active)
            emit vanished();
    });
}

SerialDevice::OpenResult RoutingDevice::open(const QString &deviceName)
{
    if (deviceName == QLatin1String(SimulatedUnitName))
        m_active = m_simulated.get();
    else if (isRemotePortName(deviceName))
        m_active = m_remote.get();
    else if (m_ports)
        m_active = m_ports.get();
    else
        return { OpenFailure::Access, 2 }; // no system ports behind this router
    return m_active->open(deviceName);
}

void RoutingDevice::close()
{
    if (m_active)
        m_active->close();
}

bool RoutingDevice::isOpen() const
{
    return m_active && m_active->isOpen();
}

qint64 RoutingDevice::bytesAvailable() const
{
    return m_active ? m_active->bytesAvailable() : 0;
}

qint64 RoutingDevice::read(char *data, qint64 maxSize)
{
    return m_active ? m_active->read(data, maxSize) : -1;
}

SerialDevice::WriteResult RoutingDevice::writeByte(char byte, std::chrono::milliseconds timeout)
{
    if (!m_active)
        return { WriteOutcome::Failed, -1 };
    return m_active->writeByte(byte, timeout);
}

std::optional<bool> RoutingDevice::cts() const
{
    return m_active ? m_active->cts() : std::nullopt;
}

int RoutingDevice::setRts(bool on)
{
    return m_active ? m_active->setRts(on) : -1;
}

} // namespace unitlink
