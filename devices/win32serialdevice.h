#pragma once

#include "devices/serialdevice.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QWinEventNotifier;

namespace devices {

class Win32CommCalls;

// A real serial line through the Win32 communications API, for Windows, where Qt's
// serial port module is not used.
//
// The line is watched by an overlapped WaitCommEvent whose event a QWinEventNotifier
// hands to the event loop, so received bytes arrive as events and nothing polls. The
// bytes waiting in the driver are taken at each such event and kept until read().
// Error numbers are GetLastError()'s.
//
// No wait is without end: a driver that does not give back a cancelled read or write
// within CancelTimeoutMs (some do not after a surprise removal) has the port handed to
// it, with the memory it may still write into, and the port is reported lost.
class Win32SerialDevice final : public SerialDevice {
    Q_OBJECT
public:
    // Longest wait for a cancelled operation to give its OVERLAPPED back.
    static constexpr unsigned long CancelTimeoutMs = 1000;

    explicit Win32SerialDevice(QObject *parent = nullptr);
    // The calls made on an open port; the system's when null.
    explicit Win32SerialDevice(std::unique_ptr<Win32CommCalls> calls, QObject *parent = nullptr);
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
    // Cancels the read or write in flight and waits for the driver to give it back:
    // whether the cancel reached it, or nullopt when the driver kept it and the port has
    // been handed off.
    std::optional<bool> cancelInFlight();
    // Leaves the opening to a driver that may still write into its OVERLAPPEDs and
    // buffers and signal their events: the device goes on with events of its own.
    void handOffPort();
    void reportVanished();
    // The code to report for a failed call on the open port; an error that means the
    // port is gone closes it and says so first.
    int failedWith(unsigned long error);

    // HANDLEs, kept as void * so that this header needs no windows.h.
    std::unique_ptr<Win32CommCalls> m_calls;
    void *m_waitEvent = nullptr;
    void *m_ioEvent = nullptr;
    QWinEventNotifier *m_notifier = nullptr;
    std::unique_ptr<Port> m_port;
    QByteArray m_received;
};

} // namespace devices
