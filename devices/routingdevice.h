#pragma once

#include "devices/serialdevice.h"

#include <QList>
#include <QString>

#include <memory>

namespace devices {

class LinkClock;
class Rfc2217Device;
class SimulatedUnit;
class SimulatedUnits;

// The one line the program's serial component drives: the system's serial ports, a
// port on another machine when the name is an rfc2217:// URL, or one of the built-in
// simulated units when the port chosen is its name ("Simulated unit" in the window,
// "simulated:N" as the command line spells it). The simulated units live as long as
// their set, which the router shares with whoever gave it (or keeps for itself), so they
// remember what was programmed into them until the program ends.
class RoutingDevice final : public SerialDevice {
    Q_OBJECT
public:
    // The device name under which the simulated unit is opened.
    static constexpr char SimulatedUnitName[] = "Simulated unit";

    explicit RoutingDevice(std::unique_ptr<SerialDevice> ports, QObject *parent = nullptr);
    RoutingDevice(std::unique_ptr<SerialDevice> ports, std::shared_ptr<SimulatedUnits> simulated,
        QObject *parent = nullptr);
    // The remote port waits for its server on `clock`, which must be the link's, and a
    // set of simulated units made here runs on it: a test that drives the link's time
    // drives those waits and units too.
    RoutingDevice(std::unique_ptr<SerialDevice> ports, std::shared_ptr<SimulatedUnits> simulated,
        LinkClock &clock, QObject *parent = nullptr);
    ~RoutingDevice() override;

    // The first simulated unit, the window's.
    SimulatedUnit &simulatedUnit() const;
    SimulatedUnits &simulatedUnits() const { return *m_simulated; }
    Rfc2217Device &remotePort() const { return *m_remote; }

    OpenResult open(const QString &deviceName) override;
    void close() override;
    bool isOpen() const override;
    qint64 bytesAvailable() const override;
    qint64 read(char *data, qint64 maxSize) override;
    WriteResult writeByte(char byte, std::chrono::milliseconds timeout) override;
    int drain(std::chrono::milliseconds limit) override;
    std::optional<bool> cts() const override;
    int setRts(bool on) override;
    bool ctsByEvent() const override;
    QString failureDetail() const override;

private:
    void follow(SerialDevice *device);

    std::unique_ptr<SerialDevice> m_ports;
    std::shared_ptr<SimulatedUnits> m_simulated;
    QList<SerialDevice *> m_followed;
    std::unique_ptr<Rfc2217Device> m_remote;
    // The device the last open() chose; the ports until then.
    SerialDevice *m_active = nullptr;
};

} // namespace devices
