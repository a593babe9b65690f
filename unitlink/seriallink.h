#pragma once

#include "pump.h"
#include "rxqueue.h"
#include "tcomm.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <chrono>

namespace unitlink {

// The window's side of the serial link: the receive queue, which the receive events of
// the port fill, and the waits with which the exchanges use the port and the queue.
// Everything runs on the window's thread, so the queue needs no lock: bytes enter it
// only while a wait pumps messages.
//
// Every wait pumps first and tests after, and gives up when the application is
// terminating. A pump handles every waiting event; when nothing is waiting it sleeps
// until an event arrives, the wait's end comes, or PollTick passes.
class SerialLink : public QObject {
    Q_OBJECT
public:
    // comm stays owned by its parent; the link only listens to it and drives it.
    explicit SerialLink(TComm *comm, QObject *parent = nullptr);

    TComm *comm() const { return m_comm; }

    void ClearRx() noexcept { m_queue.clear(); }
    // The oldest queued byte; 0 and no change when the queue is empty.
    quint8 GetRxByte() noexcept { return m_queue.take(); }
    quint16 RxCount() const noexcept { return m_queue.count(); }

    // Collects queued bytes into text up to and including terminator, one byte per
    // pump; zero bytes are dropped. No time-out: only termination ends it early, with
    // what was collected so far.
    void ReadUntil(QByteArray &text, quint8 terminator);
    // Pumps until the given number of seconds has passed; Wait(0) pumps once.
    void Wait(double seconds);
    // Pumps once, then sends b unless the application is terminating. Raises what the
    // port's write raises.
    void SendChar(quint8 b);

    // One turn of a wait loop. Loops whose condition already holds, or that will test
    // a queued byte next, pass zero so they do not sleep.
    void pumpOnce(std::chrono::milliseconds maxSleep = PollTick) { pumpMessages(maxSleep); }

    // The operator gave up on the exchange (Esc): the waits end as they do when the
    // application is terminating, but the program goes on. The next exchange clears it.
    void abandon() noexcept { m_abandoned = true; }
    void clearAbandon() noexcept { m_abandoned = false; }
    bool abandoned() const noexcept { return m_abandoned; }

    // CTS of the port; false when the port is closed or the line cannot be read.
    bool cts() const { return m_comm && m_comm->cts(); }
    // Raises "Port not open, unable to complete operation" when there is no open port.
    void setRts(bool on);

public slots:
    // The port's receive event: takes count waiting bytes through the transfer buffer,
    // chunk by chunk, and queues them in order; bytes that find the queue full are
    // dropped. A read that delivers less, or fails because the port closed meanwhile,
    // ends the event quietly.
    void RS232COMRxChar(int count);

private:
    QPointer<TComm> m_comm;
    RxQueue m_queue;
    bool m_abandoned = false;

    bool stopping() const noexcept;
};

} // namespace unitlink
