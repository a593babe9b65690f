#include "devices/qserialdevice.h"

#include "devices/ctswatcher.h"
#include "devices/portaccess.h"
#include "devices/portlock.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <termios.h>

namespace devices {

namespace {

constexpr int NoCode = -1;
// errno values on Linux end well below this.
constexpr int HighestErrno = 200;

int errnoFromText(const QString &text)
{
    for (int code = 1; code < HighestErrno; ++code) {
        if (text == QString::fromLocal8Bit(std::strerror(code)))
            return code;
    }
    return 0;
}

} // namespace

QSerialDevice::QSerialDevice(QObject *parent)
    : SerialDevice(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, &SerialDevice::readyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &QSerialDevice::handleError);
}

QSerialDevice::~QSerialDevice()
{
    // Closing here, before the members go, keeps a last error from reaching a
    // half-destroyed object.
    disconnect(&m_port, nullptr, this, nullptr);
    closePort();
}

QString QSerialDevice::systemLocation(const QString &deviceName)
{
    static const QRegularExpression uartName(
        QStringLiteral("^COM([1-4])$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = uartName.match(deviceName);
    if (!match.hasMatch())
        return deviceName;
    return QStringLiteral("/dev/ttyS%1").arg(match.captured(1).toInt() - 1);
}

SerialDevice::OpenResult QSerialDevice::open(const QString &deviceName)
{
    if (m_port.isOpen())
        return { OpenFailure::None, 0 };
    // Every line setting is made before the opening, so the port never runs with
    // other settings, not even for a moment.
    const QString location = systemLocation(deviceName);
    m_port.setPortName(location);
    m_port.setBaudRate(QSerialPort::Baud9600);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    bool opened = m_port.open(QIODevice::ReadWrite);
    std::optional<PortLock> lock;
    if (!opened && lockRefused()) {
        // A lock left by a program that ended (killed, crashed, or cut off by a power
        // failure) is taken over, as the lock convention allows.
        lock = findPortLock(location);
        if (lock && removeStaleLock(*lock))
            opened = m_port.open(QIODevice::ReadWrite);
    }
    if (!opened) {
        // The terminal settings are refused by anything that is not a tty: the file
        // opened but is no serial line, and QSerialPort has released it again.
        if (m_port.error() == QSerialPort::UnsupportedOperationError)
            return { OpenFailure::NotATerminal, NoCode };
        const int code = lastErrorCode();
        // Who holds the device open says more than a lock file, unless the lock's
        // process has ended or holds nothing open.
        if (lockRefused() && lock && (lock->stale || programsHolding(location).isEmpty()))
            return { OpenFailure::Access, code, explainPortLock(*lock) };
        // Looked up without opening anything: the device's group, or who holds it.
        return { OpenFailure::Access, code, explainOpenFailure(location, code) };
    }
    // Linux raises DTR and RTS when a tty is opened, so both are cleared at once.
    if (!m_port.setDataTerminalReady(false) || !m_port.setRequestToSend(false))
        return { OpenFailure::Settings, lastErrorCode() };
    // The posted call does nothing: its arrival wakes a wait that sleeps in the event
    // loop, which then reads the line.
    m_ctsWatcher = std::make_unique<CtsWatcher>(int(m_port.handle()), [this] {
        QMetaObject::invokeMethod(
            this, [] {}, Qt::QueuedConnection);
    });
    return {};
}

void QSerialDevice::close()
{
    closePort();
}

void QSerialDevice::closePort()
{
    // The watcher's thread uses the descriptor: it goes first.
    m_ctsWatcher.reset();
    m_port.close();
}

bool QSerialDevice::ctsByEvent() const
{
    return m_port.isOpen() && m_ctsWatcher && m_ctsWatcher->watching();
}

bool QSerialDevice::isOpen() const
{
    return m_port.isOpen();
}

qint64 QSerialDevice::bytesAvailable() const
{
    return m_port.bytesAvailable();
}

qint64 QSerialDevice::read(char *data, qint64 maxSize)
{
    return m_port.read(data, maxSize);
}

SerialDevice::WriteResult QSerialDevice::writeByte(char byte, std::chrono::milliseconds timeout)
{
    m_port.clearError();
    if (m_port.write(&byte, 1) != 1)
        return { WriteOutcome::Failed, lastErrorCode() };
    if (!m_port.waitForBytesWritten(int(timeout.count())))
        return { WriteOutcome::TimedOut, 0 };
    return {};
}

int QSerialDevice::drain(std::chrono::milliseconds limit)
{
    if (!m_port.isOpen())
        return ENOTCONN;
    m_port.clearError();
    if (m_port.bytesToWrite() > 0 && !m_port.waitForBytesWritten(int(limit.count())))
        return m_port.error() == QSerialPort::TimeoutError || m_port.error() == QSerialPort::NoError
            ? ETIMEDOUT
            : lastErrorCode();
    // Without flow control the driver's queue empties at the line's pace, so tcdrain
    // returns within its wire time; a byte still in the queue is not yet on the line.
    while (::tcdrain(int(m_port.handle())) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

std::optional<bool> QSerialDevice::cts() const
{
    if (!m_port.isOpen())
        return std::nullopt;
    // pinoutSignals() gives NoSignal also when the lines cannot be read; only the error
    // state tells the two apart.
    m_port.clearError();
    const QSerialPort::PinoutSignals lines = m_port.pinoutSignals();
    if (m_port.error() != QSerialPort::NoError)
        return std::nullopt;
    return lines.testFlag(QSerialPort::ClearToSendSignal);
}

int QSerialDevice::setRts(bool on)
{
    m_port.clearError();
    if (m_port.setRequestToSend(on))
        return 0;
    const int code = lastErrorCode();
    return code != 0 ? code : NoCode;
}

void QSerialDevice::handleError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (!m_port.isOpen())
        return;
    // QSerialPort repeats a failing read endlessly while the port stays open.
    closePort();
    emit vanished();
}

bool QSerialDevice::lockRefused() const
{
    // Qt's own text: the only failure of its lock file that it reports.
    return m_port.error() == QSerialPort::PermissionError
        && m_port.errorString().contains(QLatin1String("lock"), Qt::CaseInsensitive);
}

int QSerialDevice::lastErrorCode() const
{
    if (const int code = errnoFromText(m_port.errorString()); code != 0)
        return code;
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError:
        // The lock file is held, by another program or another port.
        return lockRefused() ? EBUSY : EACCES;
    default:
        return NoCode;
    }
}

std::unique_ptr<SerialDevice> makeSystemSerialDevice()
{
    return std::make_unique<QSerialDevice>();
}

QString systemPortLocation(const QString &deviceName)
{
    return QSerialDevice::systemLocation(deviceName);
}

} // namespace devices
