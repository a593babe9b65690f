#pragma once

#include "devices/serialdevice.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace unitlink {

// The program's serial component: one port, opened under a device name with fixed
// line settings (9600 baud, 8 data bits, no parity, 1 stop bit, no flow control, DTR
// and RTS off after every opening). Errors are raised as ECommError; nothing that runs
// from the event loop raises.
class TComm : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds WriteTimeout { 1000 };
    // The half second the protocol leaves between the tool's transmissions: what was
    // sent has reached the unit's end by then, or something is wrong.
    static constexpr std::chrono::milliseconds DrainTimeout { 500 };
    // The receive handler's transfer buffer; a larger receive event is read in chunks.
    static constexpr int TransferBufferSize = 1028;

    // A null device stands for a port that does not exist: every opening fails.
    explicit TComm(std::unique_ptr<devices::SerialDevice> device, QObject *parent = nullptr);
    ~TComm() override;

    QString deviceName() const { return m_deviceName; }
    // Refused with "Port already assigned (open)" while the port is open and the
    // name differs.
    void setDeviceName(const QString &name);

    // Stored only: every device runs at 9600 baud, the one rate the program uses.
    int baudRate() const { return m_baudRate; }
    void setBaudRate(int baud);

    // Also true after an opening that failed once the device was open.
    bool isOpen() const;
    // Forgets a lost connection: the port is opened anew.
    void open();
    // A closing by the program is no loss; a loss stays until the next opening.
    void close();

    // True once the device went away while open (the other end closed, the adapter was
    // pulled out), until the next opening. The port has closed itself by then, and its
    // CTS reads as off: only this tells a wait that nothing more will come.
    bool lost() const noexcept { return m_lost; }
    // Raises "Connection to the port lost" when the port is lost.
    void raiseIfLost() const;

    // Sends one byte and waits at most WriteTimeout for it to leave: 1 when it left,
    // -1 when the wait ran out. Raises "Write error" when the write cannot be started,
    // and the lost connection when the port is lost before or while it writes.
    int write(quint8 byte);
    // Waits at most DrainTimeout until every byte written has reached the other end; a
    // port over the network is closed in order with it. Raises "Write error" when they
    // did not, and the lost connection when the port is lost meanwhile; a wait that was
    // given up raises nothing.
    void drain();
    // Returns at once with at most maxSize of the bytes already received; -1 when the
    // port is closed or the read fails. Never raises: its caller runs from the event loop.
    qint64 read(char *data, qint64 maxSize);
    // False when the port is closed or the line cannot be read; never raises.
    bool cts() const;
    // Raises the lost connection, before "Port not open", when the port is lost.
    void setRts(bool on);
    // Whether a CTS change wakes the thread as it happens; false when the port is closed.
    bool ctsByEvent() const;

signals:
    // Bytes are waiting; count is measured when the event is handled, and above 0.
    void rxChar(int count);

private:
    void handleReadyRead();
    void handleVanished();

    std::unique_ptr<devices::SerialDevice> m_device;
    QString m_deviceName;
    int m_baudRate = 9600;
    bool m_lost = false;
};

} // namespace unitlink
