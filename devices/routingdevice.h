#pragma once

#include "serialdevice.h"

#include <QString>

#include <memory>

namespace unitlink {

class Rfc2217Device;
class SimulatedUnit;

// The one line the program's serial component drives: the system's serial ports, a
// port on another machine when the name is an rfc2217:// URL, or the built-in
// simulated unit when the port chosen is its name. The simulated unit
// lives as long as the router, so it remembers what was programmed into it until the
// program ends.
class RoutingDevice final : public SerialDevice {
    Q_OBJECT
public:
    // The device name under which the simulated unit is opened.
    static constexpr char SimulatedUnitName[] = "Simulated unit";

    explicit RoutingDevice(std::unique_ptr<SerialDevice> ports, QObject *parent = nullptr);
    ~RoutingDevice() override;

    SimulatedUnit &simulatedUnit() const { return *m_simulated; }
    Rfc2217Device &remotePort() const { return *m_remote; }

    OpenResult open(const QString &deviceName) override;
    void close() override;
    bool isOpen() const override;
    qint64 bytesAvailable() const override;
    qint64 read(char *data, qint64 maxSize) override;
    WriteResult writeByte(char byte, std::chrono::milliseconds timeout) override;
    std::optional<bool> cts() const override;
    int setRts(bool on) override;

private:
    void follow(SerialDevice *device);

    std::unique_ptr<SerialDevice> m_ports;
    std::unique_ptr<SimulatedUnit> m_simulated;
    std::unique_ptr<Rfc2217Device> m_remote;
    // The device the last open() chose; the ports until then.
    SerialDevice *m_active = nullptr;
};

} // namespace unitlink
