/*
 * Presents several serial devices as one: open() picks a device by the form of the name, and every
 * other call goes to that device until a later open() picks another. Signals come back the same
 * way, passed on only while their sender is the active device. Without system ports, no device is
 * active until open() is given a simulated or remote name, so each forwarding call has its own
 * result for that case.
 */
#include "devices/routingdevice.h"

#include "devices/linkclock.h"
#include "devices/rfc2217device.h"
#include "devices/simulatedport.h"
#include "devices/simulatedunit.h"

#include <cerrno>

namespace devices {

RoutingDevice::RoutingDevice(std::unique_ptr<SerialDevice> ports, QObject *parent)
    : RoutingDevice(std::move(ports), nullptr, parent)
{
}

RoutingDevice::RoutingDevice(
    std::unique_ptr<SerialDevice> ports, std::shared_ptr<SimulatedUnits> simulated, QObject *parent)
    : RoutingDevice(std::move(ports), std::move(simulated), systemClock(), parent)
{
}

RoutingDevice::RoutingDevice(std::unique_ptr<SerialDevice> ports,
    std::shared_ptr<SimulatedUnits> simulated, LinkClock &clock, QObject *parent)
    : SerialDevice(parent)
    , m_ports(std::move(ports))
    , m_simulated(simulated ? std::move(simulated) : std::make_shared<SimulatedUnits>(clock))
    , m_remote(std::make_unique<Rfc2217Device>(clock))
{
    m_active = m_ports ? m_ports.get() : nullptr;
    // Without system ports this passes null, which follow() ignores.
    follow(m_ports.get());
    follow(&m_simulated->unit(1));
    follow(m_remote.get());
}

RoutingDevice::~RoutingDevice()
{
    // A shared unit outlives this router: it must not be left open for the next one.
    for (SimulatedUnit *unit : m_simulated->made()) {
        // The set may be shared, so a unit that is not active here is left as it is.
        if (unit == m_active)
            unit->close();
    }
}

SimulatedUnit &RoutingDevice::simulatedUnit() const
{
    return m_simulated->unit(1);
}

void RoutingDevice::follow(SerialDevice *device)
{
    // A second connection would emit each signal twice, for example after the same simulated port
    // is opened again.
    if (!device || m_followed.contains(device))
        return;
    m_followed.append(device);
    // Only the device in use speaks for the router; the other one is closed anyway.
    connect(device, &SerialDevice::readyRead, this, [this, device] {
        // Compared when the signal arrives, so a later open() needs no reconnecting.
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
    if (deviceName == QLatin1String(SimulatedUnitName)) {
        m_active = &m_simulated->unit(1);
    } else if (isSimulatedPortName(deviceName)) {
        const SimulatedPortParse parsed = parseSimulatedPort(deviceName);
        // Returning here leaves m_active on the device chosen before.
        if (!parsed.port)
            return { OpenFailure::Access, ENOENT, parsed.error };
        SimulatedUnit &unit = m_simulated->unitFor(*parsed.port);
        follow(&unit);
        m_active = &unit;
    } else if (isRemotePortName(deviceName)) {
        m_active = m_remote.get();
    } else if (m_ports) {
        m_active = m_ports.get();
    } else {
        return { OpenFailure::Access, 2 }; // no system ports behind this router
    }
    // m_active is already set, so while a remote port is still connecting inside this call,
    // isOpen() and close() reach it.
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

int RoutingDevice::drain(std::chrono::milliseconds limit)
{
    // Returning 0 would tell the caller that its bytes had been delivered.
    return m_active ? m_active->drain(limit) : ENOTCONN;
}

std::optional<bool> RoutingDevice::cts() const
{
    return m_active ? m_active->cts() : std::nullopt;
}

bool RoutingDevice::ctsByEvent() const
{
    // With no device the answer is false, so a caller does not rely on an event that cannot come.
    return m_active && m_active->ctsByEvent();
}

QString RoutingDevice::failureDetail() const
{
    return m_active ? m_active->failureDetail() : QString();
}

int RoutingDevice::setRts(bool on)
{
    return m_active ? m_active->setRts(on) : -1;
}

} // namespace devices
