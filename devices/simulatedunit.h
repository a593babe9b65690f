#pragma once

#include "devices/linkclock.h"
#include "devices/serialdevice.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace devices {

// A unit on the far end of a serial line, for trying the tool without hardware and for
// tests. It is the device itself, so open() accepts any name. Its CTS follows its
// power; each time it is switched on it sends its banner, it answers 0x31 with its lead
// byte and setup bytes, and 0x32 with a prompt ending in ">", after which it stores the
// next setup bytes it receives. What it holds outlives close() and open().
//
// Bytes reach the tool at the pace of the line (9600 baud by default) through
// readyRead, at moments of the link clock it is given: the system's in the program, the
// test's own in a test, where the unit's pauses and power cycles take no time. Like the
// link's waits, it runs on the thread that uses it.
class SimulatedUnit : public SerialDevice {
    Q_OBJECT
public:
    // Numbered as the tool's module types.
    enum class Kind { Comli = 1, Modbus = 2, HfRs232 = 3 };
    enum class LineEnding { Lf, CrLf, None };

    static constexpr qsizetype BlockSize = 128;
    static constexpr char ReadCommand = 0x31;
    static constexpr char ProgramCommand = 0x32;
    // One start bit, eight data bits and one stop bit at 9600 baud.
    static constexpr std::chrono::nanoseconds WireTime9600 { 1'041'667 };

    explicit SimulatedUnit(QObject *parent = nullptr);
    explicit SimulatedUnit(LinkClock &clock, QObject *parent = nullptr);
    ~SimulatedUnit() override;

    // The line, as the serial component sees it.
    OpenResult open(const QString &deviceName) override;
    void close() override;
    bool isOpen() const override;
    qint64 bytesAvailable() const override;
    qint64 read(char *data, qint64 maxSize) override;
    WriteResult writeByte(char byte, std::chrono::milliseconds timeout) override;
    std::optional<bool> cts() const override;
    int setRts(bool on) override;

    // What the tool did to the line: every byte written while the port was open, in
    // order, and the last RTS state it set (open() leaves RTS off).
    QByteArray received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    bool rts() const { return m_rts; }

    // Power, as an operator would switch it. A unit switched on sends its banner.
    bool isPowered() const { return m_powered; }
    void powerOn();
    void powerOff();

    // When on, the unit switches itself off `offAfter` after the tool clears RTS and on
    // again `offFor` later, as an operator answering the power prompt would. The tool
    // pauses for a second after clearing RTS before it watches CTS, so `offAfter` must
    // be longer than that for the cycle to be seen.
    bool autoPowerCycle() const { return m_autoPowerCycle; }
    void setAutoPowerCycle(bool on);
    std::chrono::milliseconds powerOffAfter() const { return m_powerOffAfter; }
    std::chrono::milliseconds powerOffFor() const { return m_powerOffFor; }
    void setPowerCycleTiming(std::chrono::milliseconds offAfter, std::chrono::milliseconds offFor);

    // Time each byte takes on the line towards the tool; zero delivers at the next turn
    // of the event loop.
    std::chrono::nanoseconds byteTime() const { return m_byteTime; }
    void setByteTime(std::chrono::nanoseconds time);

    // Identity. The banner is built from kind and firmware version unless one is set.
    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    QByteArray firmwareVersion() const { return m_firmwareVersion; }
    void setFirmwareVersion(const QByteArray &version);
    // How many setup bytes follow the lead byte: 8 for the firmware versions with a
    // character delay ("1.1", "2.0", "2.1", "2.2"), 7 for all others.
    qint32 blockLength() const;
    LineEnding lineEnding() const { return m_lineEnding; }
    void setLineEnding(LineEnding ending);
    // Sent exactly as given, with no line ending added; nullopt returns to the built one.
    void setBanner(const std::optional<QByteArray> &banner);
    // The line sent at power-on, without noise or zero bytes.
    QByteArray banner() const;

    // The reply to 0x32; the tool waits for its ">".
    QByteArray programPrompt() const { return m_programPrompt; }
    void setProgramPrompt(const QByteArray &prompt);

    // The unit's memory: byte 0 is sent as the lead byte, bytes 1 to blockLength() are
    // the setup bytes it sends and stores. A shorter block is padded with 0xFF, a longer
    // one cut to 128 bytes.
    QByteArray storedBlock() const { return m_block; }
    void setStoredBlock(const QByteArray &block);
    static QByteArray defaultBlock();

    // Misbehaviour.
    // Sends nothing at all, neither banner nor answers; CTS still follows power.
    bool isSilent() const { return m_silent; }
    void setSilent(bool silent);
    // Ignores every way of switching it off, so CTS never drops.
    bool neverPowersOff() const { return m_neverPowersOff; }
    void setNeverPowersOff(bool never);
    // Zero bytes at the start and before the end of the banner and of the prompt.
    bool sendsZeroBytes() const { return m_zeroBytes; }
    void setSendsZeroBytes(bool zeros);
    // Bytes sent at power-on ahead of the banner.
    QByteArray noise() const { return m_noise; }
    void setNoise(const QByteArray &noise);
    // How many of the last setup bytes the answer to 0x31 leaves out.
    int missingSetupBytes() const { return m_missingSetupBytes; }
    void setMissingSetupBytes(int count);

    // Faults of the line, for the tool's error paths. They last until reset.
    void setOpenResult(const OpenResult &result) { m_openResult = result; }
    void setWriteResult(const WriteResult &result) { m_writeResult = result; }
    void setRtsResult(int code) { m_rtsResult = code; }
    // The line goes away as a pulled-out adapter does: the port closes and vanished()
    // is emitted.
    void vanish();

signals:
    void poweredChanged(bool powered);
    // The setup bytes of a program exchange have all been stored.
    void programmed();

private:
    enum class Listening { Commands, SetupBytes };
    enum class CyclePhase { Idle, WaitingToSwitchOff, SwitchedOff };

    void takeByte(char byte);
    void transmit(const QByteArray &bytes);
    void deliverDueBytes();
    void scheduleDelivery();
    void advancePowerCycle();
    QByteArray withZeroBytes(const QByteArray &text) const;

    // Line state.
    bool m_open = false;
    bool m_rts = false;
    QByteArray m_rxBuffer;
    QByteArray m_received;

    LinkClock &m_clock;
    // Bytes on their way to the tool; the first of them arrives at m_nextArrival.
    QByteArray m_inFlight;
    LinkClock::time_point m_nextArrival {};
    ClockTimer m_deliveryTimer { m_clock };
    std::chrono::nanoseconds m_byteTime = WireTime9600;

    // The unit.
    bool m_powered = true;
    Listening m_listening = Listening::Commands;
    qsizetype m_nextStoredByte = 1;
    QByteArray m_block = defaultBlock();
    Kind m_kind = Kind::HfRs232;
    QByteArray m_firmwareVersion = QByteArrayLiteral("2.1");
    LineEnding m_lineEnding = LineEnding::Lf;
    std::optional<QByteArray> m_banner;
    QByteArray m_programPrompt = QByteArrayLiteral("\r\nSetup>");

    bool m_autoPowerCycle = true;
    CyclePhase m_cyclePhase = CyclePhase::Idle;
    std::chrono::milliseconds m_powerOffAfter { 1200 };
    std::chrono::milliseconds m_powerOffFor { 300 };
    ClockTimer m_cycleTimer { m_clock };

    bool m_silent = false;
    bool m_neverPowersOff = false;
    bool m_zeroBytes = false;
    QByteArray m_noise;
    int m_missingSetupBytes = 0;

    OpenResult m_openResult;
    WriteResult m_writeResult;
    int m_rtsResult = 0;
};

} // namespace devices
