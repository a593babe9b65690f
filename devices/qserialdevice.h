#pragma once

#include "devices/serialdevice.h"

#include <QSerialPort>
#include <QString>

#include <memory>

namespace devices {

class CtsWatcher;

// A real serial line through QSerialPort.
//
// QSerialPort keeps no raw errno, so the error number of a failure is recovered from
// its message, which is the system's own text for that errno. Where the message is
// Qt's own, the number follows the kind of error: a missing device ENOENT, a lock held
// by another program EBUSY, refused rights EACCES, anything else -1.
class QSerialDevice final : public SerialDevice {
    Q_OBJECT
public:
    explicit QSerialDevice(QObject *parent = nullptr);
    ~QSerialDevice() override;

    // The path opened for a device name: COM1 to COM4 are the first four UARTs
    // (/dev/ttyS0 to /dev/ttyS3 on Linux); any other name is a path used as it stands.
    static QString systemLocation(const QString &deviceName);

    OpenResult open(const QString &deviceName) override;
    void close() override;
    bool isOpen() const override;

    qint64 bytesAvailable() const override;
    qint64 read(char *data, qint64 maxSize) override;
    WriteResult writeByte(char byte, std::chrono::milliseconds timeout) override;
    // Qt's buffer handed to the driver within `limit`, then the driver's queue sent out
    // (tcdrain): the port stays open.
    int drain(std::chrono::milliseconds limit) override;

    std::optional<bool> cts() const override;
    int setRts(bool on) override;
    bool ctsByEvent() const override;

private:
    void handleError(QSerialPort::SerialPortError error);
    void closePort();
    int lastErrorCode() const;
    // The last opening failed on the lock file, not on the device.
    bool lockRefused() const;

    // Written to by the const queries too: reading the modem lines sets its error state.
    mutable QSerialPort m_port;
    // While the port is open, where the driver tells of CTS changes.
    std::unique_ptr<CtsWatcher> m_ctsWatcher;
};

} // namespace devices
