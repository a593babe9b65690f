#pragma once

#include "serialdevice.h"

#include <QObject>
#include <QString>

#include <memory>

namespace unitlink {

// The program's serial component: one port, opened under a device name with fixed
// line settings. Errors are raised as ECommError.
class TComm : public QObject {
    Q_OBJECT
public:
    explicit TComm(std::unique_ptr<SerialDevice> device, QObject *parent = nullptr);
    ~TComm() override;

    QString deviceName() const { return m_deviceName; }
    // Refused with "Port already assigned (open)" while the port is open and the
    // name differs.
    void setDeviceName(const QString &name);

    int baudRate() const { return m_baudRate; }
    void setBaudRate(int baud);

    bool isOpen() const;
    void close();

private:
    std::unique_ptr<SerialDevice> m_device;
    QString m_deviceName;
    int m_baudRate = 9600;
};

} // namespace unitlink
