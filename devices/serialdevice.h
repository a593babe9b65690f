#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace devices {

// What the serial component needs of one serial line: the real port is one
// implementation, the simulated unit another, and tests bring fakes.
//
// Every device is used at 9600 baud, 8 data bits, no parity, 1 stop bit and no flow
// control; open() applies these and leaves DTR and RTS off.
class SerialDevice : public QObject {
    Q_OBJECT
public:
    enum class OpenFailure {
        None,
        Access, // the device could not be opened (missing, busy, no rights)
        NotATerminal, // it opened, but it is not a serial line; it has been released again
        Settings, // it is open, but the line settings were refused
        Timeouts, // it is open, but its time-outs were refused
        Buffers, // it is open, but the sizes of the driver's queues were refused
    };
    struct OpenResult {
        OpenResult() = default;
        OpenResult(OpenFailure failure, int code, const QString &detail = {})
            : failure(failure)
            , code(code)
            , detail(detail)
        {
        }

        OpenFailure failure = OpenFailure::None;
        int code = 0; // the system's error number, or -1 where there is none
        // What the device found out about a failure, for the operator: the group that
        // may use the port, the program that holds it. Plain text; empty when nothing.
        QString detail;
    };

    enum class WriteOutcome { Written, TimedOut, Failed };
    struct WriteResult {
        WriteOutcome outcome = WriteOutcome::Written;
        int code = 0; // with Failed: the system's error number, or -1
    };

    using QObject::QObject;
    ~SerialDevice() override = default;

    virtual OpenResult open(const QString &deviceName) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual qint64 bytesAvailable() const = 0;
    // Returns at once with at most maxSize of the bytes already received; -1 on failure.
    virtual qint64 read(char *data, qint64 maxSize) = 0;
    // Writes one byte and waits at most `timeout` for it to leave.
    virtual WriteResult writeByte(char byte, std::chrono::milliseconds timeout) = 0;
    // Waits at most `limit` until every byte written has reached the other end, for a
    // caller that is about to report them delivered. A port over the network is closed
    // in order with it, and is closed (not lost) afterwards. 0 on success, otherwise the
    // system's error number (ECANCELED when the wait was given up).
    virtual int drain(std::chrono::milliseconds limit)
    {
        Q_UNUSED(limit);
        return 0;
    }

    // CTS; nullopt when the port is closed or the modem status cannot be read.
    virtual std::optional<bool> cts() const = 0;
    // 0 on success, otherwise the system's error number (or -1).
    virtual int setRts(bool on) = 0;
    // What the device found out about the failure of its last setRts() or drain(), for
    // the operator, beyond the error number: plain text, empty when nothing. A failed
    // open() says it in its result.
    virtual QString failureDetail() const { return {}; }
    // Whether a change of CTS wakes the device's thread as it happens (an event is
    // posted to it), so that a wait for CTS need not poll the line. False by default.
    virtual bool ctsByEvent() const { return false; }

signals:
    // Bytes have arrived; delivered on the thread that owns the device.
    void readyRead();
    // The device went away while open (adapter pulled out, other end closed). The
    // device has closed itself when this is emitted.
    void vanished();
};

// The system's serial ports: QSerialPort on Linux, the Win32 API on Windows.
std::unique_ptr<SerialDevice> makeSystemSerialDevice();
// What that device opens for a device name: /dev/ttyS0 for COM1 on Linux, \\.\COM1 on
// Windows.
QString systemPortLocation(const QString &deviceName);

} // namespace devices
