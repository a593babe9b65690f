#pragma once

#include "devices/linkclock.h"
#include "devices/pump.h"
#include "unitlink/rxqueue.h"
#include "unitlink/tcomm.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

namespace unitlink {

// The program's side of the serial link: the receive queue, which the receive events of
// the port fill, and the waits with which the exchanges use the port and the queue.
// Everything runs on the link's thread (the window's, or a fleet port's own), so the
// queue needs no lock: bytes enter it only while a wait pumps messages.
//
// Every wait pumps first and tests after, and gives up when the application is
// terminating. A port that went away (TComm::lost) ends every wait at once with the
// lost connection, raised as ECommError, once the wait has taken what came before.
// A pump handles every waiting event; when nothing is waiting it sleeps until an
// event arrives, the wait's end comes, or PollTick passes. A turn sleeps whenever its
// own condition cannot have changed without an event: only a queued byte that the
// wait is about to take keeps it awake. A wait on the line whose port tells of CTS
// changes by event sleeps up to EventTick instead.
class SerialLink : public QObject {
    Q_OBJECT
public:
    // What a line collected by ReadUntil keeps. A unit's banner is a few dozen bytes;
    // a unit or adapter that streams without a line feed must not grow it without end.
    static constexpr qsizetype LineKeep = 4096;

    enum class WaitEnd {
        Met, // the condition holds (ReadUntil: the terminator came)
        Stopped, // the application is devices::terminating, or the exchange was abandoned
        TimedOut, // the deadline passed first
    };
    // What a wait watches decides when a turn may sleep: the line's modem status is
    // polled, so a wait for CTS sleeps whatever is queued; a wait for received bytes
    // takes a queued byte at once and sleeps only while the queue is empty.
    enum class Watching { Line, Queue };
    using Deadline = std::optional<devices::LinkClock::time_point>;

    // comm stays owned by its parent; the link only listens to it and drives it. The
    // waits run on `clock`, which must outlive the link.
    explicit SerialLink(TComm *comm, QObject *parent = nullptr);
    SerialLink(TComm *comm, devices::LinkClock &clock, QObject *parent = nullptr);

    TComm *comm() const { return m_comm; }
    devices::LinkClock &clock() const { return *m_clock; }

    void ClearRx() noexcept { m_queue.clear(); }
    // The oldest queued byte; 0 and no change when the queue is empty.
    quint8 GetRxByte() noexcept { return m_queue.take(); }
    quint16 RxCount() const noexcept { return m_queue.count(); }

    // Collects queued bytes into text up to and including terminator, all that are
    // queued at each pump; zero bytes are dropped. Only the first `keep` bytes are
    // kept: the rest of the line is taken and dropped up to its terminator, which is
    // kept only when it falls within them. Without a deadline only a stop ends it
    // early, with what was collected so far; a deadline ends it the same way.
    WaitEnd ReadUntil(
        QByteArray &text, quint8 terminator, qsizetype keep = LineKeep, Deadline deadline = {});
    // Pumps until the given number of seconds has passed; Wait(0) pumps once. Raises
    // the lost connection, as every wait does.
    void Wait(double seconds);
    // Pumps once, then sends b unless the application is terminating. Raises what the
    // port's write raises.
    void SendChar(quint8 b);
    // Waits until what SendChar sent has reached the other end, for an exchange that is
    // about to report it delivered; nothing once the wait is stopping. Raises what the
    // port's drain raises.
    void drain();

    // Pumps, then tests, until `condition` holds, the wait is stopped, or the deadline
    // passes. Each turn sleeps as `watching` allows.
    WaitEnd waitFor(
        const std::function<bool()> &condition, Watching watching, Deadline deadline = {});

    // One turn of a wait loop on the link's clock. Loops whose condition already holds,
    // or that will take a queued byte next, pass zero so they do not sleep.
    void pumpOnce(std::chrono::milliseconds maxSleep = devices::PollTick)
    {
        m_clock->pump(maxSleep);
    }
    // The deadline `limit` from now; none without a limit.
    Deadline deadlineIn(std::optional<std::chrono::milliseconds> limit) const;

    // The operator gave up on the exchange (Esc): the waits end as they do when the
    // application is terminating, but the program goes on. The next exchange clears it.
    void abandon() noexcept { m_abandoned = true; }
    void clearAbandon() noexcept { m_abandoned = false; }
    bool abandoned() const noexcept { return m_abandoned; }

    bool stopping() const noexcept;

    // CTS of the port; false when the port is closed or the line cannot be read.
    bool cts() const { return m_comm && m_comm->cts(); }
    // Raises "Port not open, unable to complete operation" when there is no open port.
    void setRts(bool on);
    // Raises "Connection to the port lost" when the port went away since its opening.
    void raiseIfLost() const;

public slots:
    // The port's receive event: takes count waiting bytes through the transfer buffer,
    // chunk by chunk, and queues them in order; bytes that find the queue full are
    // dropped. A read that delivers less, or fails because the port closed meanwhile,
    // ends the event quietly.
    void RS232COMRxChar(int count);

private:
    // How long a turn may sleep: at most `tick`, and never past the deadline.
    std::chrono::milliseconds turnSleep(bool stayAwake, const Deadline &deadline,
        std::chrono::milliseconds tick = devices::PollTick) const;
    // Takes at most `most` queued bytes into text as ReadUntil keeps them; true when
    // the terminator was among them.
    bool takeUntil(QByteArray &text, quint8 terminator, qsizetype keep, int most);

    QPointer<TComm> m_comm;
    devices::LinkClock *m_clock;
    RxQueue m_queue;
    bool m_abandoned = false;
};

} // namespace unitlink
