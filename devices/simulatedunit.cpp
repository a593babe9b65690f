/*
 * Plays a serial unit in software: bytes written to the port drive a small command state machine,
 * and its replies travel back through a timed queue. writeByte() passes each accepted byte to
 * takeByte(), which answers through transmit(); deliverDueBytes() later moves what has arrived
 * into the receive buffer and emits readyRead(). Clearing RTS can start a separate timed cycle
 * that switches the power off and on again. Power, stored block and bytes in flight do not depend
 * on the port being open, so close() and open() leave them alone.
 */
#include "devices/simulatedunit.h"

#include "setup/setupblock.h"
#include "setup/unitkinds.h"

#include <algorithm>
#include <cstring>

namespace devices {

using namespace std::chrono_literals;

namespace {

constexpr char Unprogrammed = char(0xFF);

// The word a unit of each kind puts in its banner.
QByteArray kindName(SimulatedUnit::Kind kind)
{
    const setup::UnitKind *row = setup::unitKindOf(qint32(kind));
    return row ? QByteArray(row->bannerWord) : QByteArray();
}

} // namespace

SimulatedUnit::SimulatedUnit(QObject *parent)
    : SimulatedUnit(systemClock(), parent)
{
}

// A new unit has its power on but has sent no banner; the first one follows a power cycle.
SimulatedUnit::SimulatedUnit(LinkClock &clock, QObject *parent)
    : SerialDevice(parent)
    , m_clock(clock)
{
}

SimulatedUnit::~SimulatedUnit() = default;

SerialDevice::OpenResult SimulatedUnit::open(const QString &)
{
    // These two failures leave the line closed; any other result set for open() is returned with
    // the line open all the same.
    if (m_openResult.failure == OpenFailure::Access
        || m_openResult.failure == OpenFailure::NotATerminal)
        return m_openResult;
    // A freshly opened line has an empty input queue and, as every device here, RTS off.
    m_open = true;
    m_rts = false;
    m_rxBuffer.clear();
    return m_openResult;
}

void SimulatedUnit::close()
{
    m_open = false;
    m_rxBuffer.clear();
}

bool SimulatedUnit::isOpen() const
{
    return m_open;
}

qint64 SimulatedUnit::bytesAvailable() const
{
    return m_open ? m_rxBuffer.size() : 0;
}

qint64 SimulatedUnit::read(char *data, qint64 maxSize)
{
    if (!m_open || maxSize < 0)
        return -1;
    const qint64 count = std::min<qint64>(maxSize, m_rxBuffer.size());
    if (count > 0) {
        std::memcpy(data, m_rxBuffer.constData(), size_t(count));
        m_rxBuffer.remove(0, count);
    }
    return count;
}

SerialDevice::WriteResult SimulatedUnit::writeByte(char byte, std::chrono::milliseconds)
{
    if (!m_open)
        return { WriteOutcome::Failed, -1 };
    // A write fault set by a test drops the byte before it is recorded, so received() does not
    // show it and the unit never acts on it.
    if (m_writeResult.outcome != WriteOutcome::Written)
        return m_writeResult;
    m_received.append(byte);
    takeByte(byte);
    return {};
}

std::optional<bool> SimulatedUnit::cts() const
{
    if (!m_open)
        return std::nullopt;
    return m_powered;
}

int SimulatedUnit::setRts(bool on)
{
    if (!m_open)
        return -1;
    if (m_rtsResult != 0)
        return m_rtsResult;
    m_rts = on;
    // Clearing RTS is how the tool asks for the power cycle.
    if (!on && m_autoPowerCycle && m_cyclePhase == CyclePhase::Idle) {
        m_cyclePhase = CyclePhase::WaitingToSwitchOff;
        m_cycleTimer.start(m_powerOffAfter, [this] { advancePowerCycle(); });
    }
    return 0;
}

void SimulatedUnit::powerOn()
{
    if (m_powered)
        return;
    m_powered = true;
    // A program exchange cut short by the power is abandoned here, so the next byte is read as a
    // command; setup bytes already stored stay in the block.
    m_listening = Listening::Commands;
    emit poweredChanged(true);
    transmit(m_noise + withZeroBytes(banner()));
}

void SimulatedUnit::powerOff()
{
    if (!m_powered || m_neverPowersOff)
        return;
    m_powered = false;
    // Whatever was still on its way to the tool is lost with the power.
    m_inFlight.clear();
    m_deliveryTimer.stop();
    emit poweredChanged(false);
}

void SimulatedUnit::setAutoPowerCycle(bool on)
{
    m_autoPowerCycle = on;
    // Stopping the timer alone would leave the phase busy and block later cycles. A unit the cycle
    // has already switched off stays off until powerOn().
    if (!on) {
        m_cycleTimer.stop();
        m_cyclePhase = CyclePhase::Idle;
    }
}

void SimulatedUnit::setPowerCycleTiming(
    std::chrono::milliseconds offAfter, std::chrono::milliseconds offFor)
{
    m_powerOffAfter = std::max(offAfter, 0ms);
    m_powerOffFor = std::max(offFor, 0ms);
}

void SimulatedUnit::advancePowerCycle()
{
    switch (m_cyclePhase) {
    case CyclePhase::WaitingToSwitchOff:
        // With m_neverPowersOff set this does nothing, yet the phases run on; powerOn() then finds
        // the power still on and sends no banner.
        powerOff();
        m_cyclePhase = CyclePhase::SwitchedOff;
        m_cycleTimer.start(m_powerOffFor, [this] { advancePowerCycle(); });
        break;
    case CyclePhase::SwitchedOff:
        // Idle is set before powerOn() because its signal may reach code that clears RTS, which
        // must find this cycle finished to start another.
        m_cyclePhase = CyclePhase::Idle;
        powerOn();
        break;
    case CyclePhase::Idle:
        break;
    }
}

void SimulatedUnit::setByteTime(std::chrono::nanoseconds time)
{
    m_byteTime = std::max(time, 0ns);
}

void SimulatedUnit::setKind(Kind kind)
{
    m_kind = kind;
}

void SimulatedUnit::setFirmwareVersion(const QByteArray &version)
{
    m_firmwareVersion = version;
}

qint32 SimulatedUnit::blockLength() const
{
    return setup::hasCharDelay(m_firmwareVersion) ? setup::BlockLengthWithDelay
                                                  : setup::BlockLengthWithoutDelay;
}

void SimulatedUnit::setLineEnding(LineEnding ending)
{
    m_lineEnding = ending;
}

void SimulatedUnit::setBanner(const std::optional<QByteArray> &banner)
{
    m_banner = banner;
}

QByteArray SimulatedUnit::banner() const
{
    if (m_banner)
        return *m_banner;
    QByteArray line = "Kestrova " + kindName(m_kind) + " ver " + m_firmwareVersion;
    switch (m_lineEnding) {
    case LineEnding::Lf:
        return line + '\n';
    case LineEnding::CrLf:
        return line + "\r\n";
    case LineEnding::None:
        break;
    }
    return line;
}

void SimulatedUnit::setProgramPrompt(const QByteArray &prompt)
{
    m_programPrompt = prompt;
}

void SimulatedUnit::setStoredBlock(const QByteArray &block)
{
    m_block = block.left(BlockSize);
    // takeByte() relies on this fixed size when it indexes the block without a check.
    m_block.resize(BlockSize, Unprogrammed);
}

QByteArray SimulatedUnit::defaultBlock()
{
    // ID "001", RS232 at 9600 baud, radio at 1200, checksum on and ID in use, a
    // character delay of 20 ms.
    QByteArray block(BlockSize, Unprogrammed);
    const QByteArray setup = QByteArray::fromHex("10303031fe02244014");
    block.replace(0, setup.size(), setup);
    return block;
}

void SimulatedUnit::setSilent(bool silent)
{
    m_silent = silent;
}

void SimulatedUnit::setNeverPowersOff(bool never)
{
    m_neverPowersOff = never;
}

void SimulatedUnit::setSendsZeroBytes(bool zeros)
{
    m_zeroBytes = zeros;
}

void SimulatedUnit::setNoise(const QByteArray &noise)
{
    m_noise = noise;
}

void SimulatedUnit::setMissingSetupBytes(int count)
{
    m_missingSetupBytes = std::max(count, 0);
}

void SimulatedUnit::vanish()
{
    if (!m_open)
        return;
    close();
    emit vanished();
}

void SimulatedUnit::takeByte(char byte)
{
    if (!m_powered || m_silent)
        return;
    // While setup bytes are awaited, 0x31 and 0x32 are data, not commands.
    if (m_listening == Listening::SetupBytes) {
        m_block[m_nextStoredByte] = byte;
        // The index starts at 1, past the lead byte: with firmware "2.1" the length is 8, so bytes
        // 1 to 8 are stored and an index of 9 ends the exchange.
        if (++m_nextStoredByte > blockLength()) {
            m_listening = Listening::Commands;
            emit programmed();
        }
        return;
    }
    if (byte == ReadCommand) {
        // The extra one is the lead byte: a length of 8 with 2 missing sends 7 bytes, and 9 or
        // more missing send nothing.
        const qsizetype count = std::max<qsizetype>(blockLength() + 1 - m_missingSetupBytes, 0);
        transmit(m_block.left(count));
    } else if (byte == ProgramCommand) {
        transmit(withZeroBytes(m_programPrompt));
        m_listening = Listening::SetupBytes;
        m_nextStoredByte = 1;
    }
}

QByteArray SimulatedUnit::withZeroBytes(const QByteArray &text) const
{
    if (!m_zeroBytes || text.isEmpty())
        return text;
    QByteArray result = text;
    // The last byte stays last: "ab>" becomes zero, "ab", zero, ">".
    result.insert(result.size() - 1, '\0');
    result.prepend('\0');
    return result;
}

void SimulatedUnit::transmit(const QByteArray &bytes)
{
    if (m_silent || !m_powered || bytes.isEmpty())
        return;
    // Only an empty queue starts the timing anew; bytes added to a busy one follow at its running
    // pace.
    if (m_inFlight.isEmpty())
        m_nextArrival = m_clock.now() + m_byteTime;
    m_inFlight.append(bytes);
    scheduleDelivery();
}

void SimulatedUnit::scheduleDelivery()
{
    if (m_inFlight.isEmpty() || m_deliveryTimer.isActive())
        return;
    m_deliveryTimer.start(m_nextArrival - m_clock.now(), [this] { deliverDueBytes(); });
}

void SimulatedUnit::deliverDueBytes()
{
    const LinkClock::time_point now = m_clock.now();
    qsizetype due = 0;
    // A late timer delivers several bytes at once: at 1 ms per byte with the next arrival at 1 ms,
    // a call at 2.5 ms takes two and moves the next arrival to 3 ms. A byte time of zero never
    // moves it, so the size test ends the loop.
    while (due < m_inFlight.size() && m_nextArrival <= now) {
        ++due;
        m_nextArrival += m_byteTime;
    }
    const QByteArray arrived = m_inFlight.left(due);
    m_inFlight.remove(0, due);
    // The rest is scheduled before readyRead(), since a handler may write a byte and so reach
    // transmit() on this same queue.
    scheduleDelivery();
    // Bytes that reach a closed port are lost, as on a real line.
    if (m_open && !arrived.isEmpty()) {
        m_rxBuffer.append(arrived);
        emit readyRead();
    }
}

} // namespace devices
