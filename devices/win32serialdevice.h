#pragma once

#include "devices/serialdevice.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QWinEventNotifier;

namespace devices {

// A real serial line through the Win32 communications API, for Windows, where Qt's
// serial port module is not used.
//
// The line is watched by an overlapped WaitCommEvent whose event a QWinEventNotifier
// hands to the event loop, so received bytes arrive as events and nothing polls. The
// bytes waiting in the driver are taken at each such event and kept until read().
// Error numbers are GetLastError()'s.
class Win32SerialDevice final : public SerialDevice {
    Q_OBJECT
public:
    explicit Win32SerialDevice(QObject *parent = nullptr);
    ~Win32SerialDevice() override;

    // The path opened for a device name: COMn as \\.\COMn, the only form that reaches
    // COM10 and above; a name that already is such a path stays as it is.
    static QString systemLocation(const QString &deviceName);

    OpenResult open(const QString &deviceName) override;
    void close() override;
    bool isOpen() const override;

    qint64 bytesAvailable() const override;
    qint64 read(char *data, qint64 maxSize) override;
    WriteResult writeByte(char byte, std::chrono::milliseconds timeout) override;
    // FlushFileBuffers: the transmit queue sent out. It takes no time limit; without
    // flow control the queue empties at the line's pace. The port stays open.
    int drain(std::chrono::milliseconds limit) override;

    std::optional<bool> cts() const override;
    int setRts(bool on) override;

private:
    struct Port;

    bool armWait();
    void handleCommEvent();
    bool takeWaitingBytes();
    void reportVanished();
    // The code to report for a failed call on the open port; an error that means the
    // port is gone closes it and says so first.
    int failedWith(unsigned long error);

    // HANDLEs, kept as void * so that this header needs no windows.h.
    void *m_waitEvent = nullptr;
    void *m_ioEvent = nullptr;
    QWinEventNotifier *m_notifier = nullptr;
    std::unique_ptr<Port> m_port;
    QByteArray m_received;
};

} // namespace devices
