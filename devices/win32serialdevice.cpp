#include "devices/win32serialdevice.h"

#include "devices/portaccess.h"
#include "devices/portlosterror.h"
#include "devices/win32commcalls.h"

#include <QWinEventNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <windows.h>

namespace devices {

namespace {

constexpr int NoCode = -1;

// The driver's queues, and the event mask of a watcher that hears of every change on
// the line; only received bytes lead anywhere, the rest merely wakes the watcher.
constexpr DWORD InputQueueSize = 4096;
constexpr DWORD OutputQueueSize = 2048;
constexpr DWORD WatchedEvents
    = EV_CTS | EV_DSR | EV_ERR | EV_RLSD | EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY;
// Longest wait for a read of bytes the driver already holds; under the time-outs below
// it completes at once, and this bounds a driver that does otherwise.
constexpr DWORD ReadTimeoutMs = 1000;
constexpr DWORD CancelTimeoutMs = Win32SerialDevice::CancelTimeoutMs;

int lastError()
{
    const DWORD code = GetLastError();
    return code != 0 ? int(code) : NoCode;
}

} // namespace

BOOL Win32CommCalls::writeFile(
    HANDLE handle, const void *data, DWORD size, DWORD *written, OVERLAPPED *overlapped)
{
    return WriteFile(handle, data, size, written, overlapped);
}

BOOL Win32CommCalls::readFile(
    HANDLE handle, void *data, DWORD size, DWORD *got, OVERLAPPED *overlapped)
{
    return ReadFile(handle, data, size, got, overlapped);
}

BOOL Win32CommCalls::cancelIoEx(HANDLE handle, OVERLAPPED *overlapped)
{
    return CancelIoEx(handle, overlapped);
}

DWORD Win32CommCalls::waitForSingleObject(HANDLE event, DWORD milliseconds)
{
    return WaitForSingleObject(event, milliseconds);
}

BOOL Win32CommCalls::clearCommError(HANDLE handle, DWORD *errors, COMSTAT *status)
{
    return ClearCommError(handle, errors, status);
}

BOOL Win32CommCalls::getCommModemStatus(HANDLE handle, DWORD *status)
{
    return GetCommModemStatus(handle, status);
}

// One opening of the port: the handle, the watcher's operation, and the one read or
// write in flight with its buffers. All of it goes to a driver that keeps an operation.
struct Win32SerialDevice::Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED waitOverlapped {};
    DWORD events = 0;
    bool waitPending = false;
    OVERLAPPED ioOverlapped {};
    char written = 0;
    char received[InputQueueSize];

    ~Port()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

// The watcher's event and its notifier live as long as the device: the notifier is
// armed once, not at every opening and closing.
Win32SerialDevice::Win32SerialDevice(QObject *parent)
    : Win32SerialDevice(nullptr, parent)
{
}

Win32SerialDevice::Win32SerialDevice(std::unique_ptr<Win32CommCalls> calls, QObject *parent)
    : SerialDevice(parent)
    , m_calls(calls ? std::move(calls) : std::make_unique<Win32CommCalls>())
    , m_waitEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    , m_ioEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    , m_notifier(new QWinEventNotifier(m_waitEvent, this))
{
    connect(m_notifier, &QWinEventNotifier::activated, this, &Win32SerialDevice::handleCommEvent);
}

Win32SerialDevice::~Win32SerialDevice()
{
    close();
    delete m_notifier;
    CloseHandle(m_waitEvent);
    CloseHandle(m_ioEvent);
}

QString Win32SerialDevice::systemLocation(const QString &deviceName)
{
    if (deviceName.startsWith(QLatin1String("\\\\.\\"))
        || deviceName.startsWith(QLatin1String("\\\\?\\")))
        return deviceName;
    return QStringLiteral("\\\\.\\") + deviceName;
}

SerialDevice::OpenResult Win32SerialDevice::open(const QString &deviceName)
{
    if (m_port)
        return {};
    const std::wstring path = systemLocation(deviceName).toStdWString();
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int code = lastError();
        return { OpenFailure::Access, code, explainOpenFailure(deviceName, code) };
    }
    // Drivers that declare no device type give FILE_TYPE_UNKNOWN, many USB adapters'
    // among them: whether the handle is a serial line is the line state's to say.
    const DWORD type = GetFileType(handle);
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if ((type != FILE_TYPE_CHAR && type != FILE_TYPE_UNKNOWN) || !GetCommState(handle, &dcb)) {
        CloseHandle(handle);
        return { OpenFailure::NotATerminal, NoCode };
    }

    m_port = std::make_unique<Port>();
    m_port->handle = handle;
    m_received.clear();

    // From here on the port counts as open, also when a setting below is refused.
    if (!SetCommMask(handle, WatchedEvents) || !armWait())
        return { OpenFailure::Settings, lastError() };

    // A read returns at once with what the driver holds; writes have no driver time-out.
    COMMTIMEOUTS timeouts {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(handle, &timeouts))
        return { OpenFailure::Timeouts, lastError() };

    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Binary mode alone: no handshake of any kind, DTR and RTS left to the program.
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    dcb.fDummy2 = 0;
    dcb.XonLim = InputQueueSize / 4;
    dcb.XoffLim = InputQueueSize / 4;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    if (!SetCommState(handle, &dcb))
        return { OpenFailure::Settings, lastError() };

    if (!SetupComm(handle, InputQueueSize, OutputQueueSize))
        return { OpenFailure::Buffers, lastError() };

    // The disabled line controls lower both lines on most drivers; asking for it
    // outright leaves no driver's habits to chance.
    if (!EscapeCommFunction(handle, CLRDTR) || !EscapeCommFunction(handle, CLRRTS))
        return { OpenFailure::Settings, lastError() };
    return {};
}

void Win32SerialDevice::close()
{
    if (!m_port)
        return;
    Port *port = m_port.get();
    bool released = true;
    if (port->waitPending) {
        // A mask of 0 ends a pending wait; the cancel covers drivers that ignore it.
        SetCommMask(port->handle, 0);
        CancelIoEx(port->handle, &port->waitOverlapped);
        released = WaitForSingleObject(m_waitEvent, CancelTimeoutMs) == WAIT_OBJECT_0;
    }
    if (released) {
        m_port.reset();
        ResetEvent(m_waitEvent);
    } else {
        handOffPort();
    }
    m_received.clear();
}

void Win32SerialDevice::handOffPort()
{
    // The system may still write into the OVERLAPPEDs and buffers and signal their
    // events: all are left to it rather than have that land in freed memory or wake the
    // next opening. Closing the handle ends the operations.
    Port *port = m_port.release();
    CloseHandle(port->handle);
    port->handle = INVALID_HANDLE_VALUE;
    m_waitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_ioEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_notifier->setHandle(m_waitEvent);
    m_notifier->setEnabled(true);
    m_received.clear();
}

std::optional<bool> Win32SerialDevice::cancelInFlight()
{
    const bool reached = m_calls->cancelIoEx(m_port->handle, &m_port->ioOverlapped) != 0;
    if (m_calls->waitForSingleObject(m_ioEvent, CancelTimeoutMs) == WAIT_OBJECT_0)
        return reached;
    handOffPort();
    return std::nullopt;
}

bool Win32SerialDevice::isOpen() const
{
    return m_port != nullptr;
}

qint64 Win32SerialDevice::bytesAvailable() const
{
    return m_received.size();
}

qint64 Win32SerialDevice::read(char *data, qint64 maxSize)
{
    if (!m_port || maxSize < 0)
        return -1;
    const qint64 count = std::min<qint64>(maxSize, m_received.size());
    std::memcpy(data, m_received.constData(), size_t(count));
    m_received.remove(0, count);
    return count;
}

SerialDevice::WriteResult Win32SerialDevice::writeByte(char byte, std::chrono::milliseconds timeout)
{
    if (!m_port)
        return { WriteOutcome::Failed, NoCode };
    Port &port = *m_port;
    port.ioOverlapped = OVERLAPPED {};
    port.ioOverlapped.hEvent = m_ioEvent;
    port.written = byte;
    ResetEvent(m_ioEvent);
    DWORD written = 0;
    if (m_calls->writeFile(port.handle, &port.written, 1, &written, &port.ioOverlapped))
        return written == 1 ? WriteResult {} : WriteResult { WriteOutcome::TimedOut, 0 };
    if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING)
        return { WriteOutcome::Failed, failedWith(error) };

    const DWORD waitMs = DWORD(std::clamp<qint64>(timeout.count(), 0, MAXDWORD - 1));
    bool cancelled = false;
    if (m_calls->waitForSingleObject(m_ioEvent, waitMs) != WAIT_OBJECT_0) {
        const std::optional<bool> reached = cancelInFlight();
        // A driver that keeps the write after its cancel has lost the adapter.
        if (!reached) {
            emit vanished();
            return { WriteOutcome::Failed, NoCode };
        }
        cancelled = *reached;
    }
    if (GetOverlappedResult(port.handle, &port.ioOverlapped, &written, FALSE))
        return written == 1 ? WriteResult {} : WriteResult { WriteOutcome::TimedOut, 0 };
    // Only the cancel of this very write makes an aborted write a time-out.
    const DWORD error = GetLastError();
    if (cancelled && error == ERROR_OPERATION_ABORTED)
        return { WriteOutcome::TimedOut, 0 };
    return { WriteOutcome::Failed, failedWith(error) };
}

int Win32SerialDevice::drain(std::chrono::milliseconds limit)
{
    Q_UNUSED(limit)
    if (!m_port)
        return ENOTCONN;
    // Every write has completed before it returned, so nothing of this handle's is in
    // flight: what is left is the driver's transmit queue.
    if (FlushFileBuffers(m_port->handle))
        return 0;
    return failedWith(GetLastError());
}

std::optional<bool> Win32SerialDevice::cts() const
{
    if (!m_port)
        return std::nullopt;
    // An adapter that is gone, or a line whose other end hung up, may still answer for
    // its modem lines but refuses its status: the exchanges, which ask for CTS on every
    // turn, then learn of it at once. The closing waits for the event loop, so that the
    // caller is not pulled from under its own feet. A driver that keeps no line status
    // (some virtual ports') refuses the request as one it does not know, whatever the
    // line's state: its modem status says the rest.
    const auto statusRefused = [this] {
        DWORD errors = 0;
        return !m_calls->clearCommError(m_port->handle, &errors, nullptr)
            && !isUnsupportedRequestError(GetLastError());
    };
    if (statusRefused()) {
        QMetaObject::invokeMethod(
            const_cast<Win32SerialDevice *>(this),
            [this, statusRefused] {
                if (m_port && statusRefused())
                    const_cast<Win32SerialDevice *>(this)->reportVanished();
            },
            Qt::QueuedConnection);
        return std::nullopt;
    }
    DWORD status = 0;
    if (!m_calls->getCommModemStatus(m_port->handle, &status)) {
        if (isPortLostError(GetLastError())) {
            QMetaObject::invokeMethod(
                const_cast<Win32SerialDevice *>(this),
                [this] {
                    DWORD again = 0;
                    if (m_port && !m_calls->getCommModemStatus(m_port->handle, &again)
                        && isPortLostError(GetLastError()))
                        const_cast<Win32SerialDevice *>(this)->reportVanished();
                },
                Qt::QueuedConnection);
        }
        return std::nullopt;
    }
    return (status & MS_CTS_ON) != 0;
}

int Win32SerialDevice::setRts(bool on)
{
    if (!m_port)
        return NoCode;
    if (EscapeCommFunction(m_port->handle, on ? SETRTS : CLRRTS))
        return 0;
    return failedWith(GetLastError());
}

int Win32SerialDevice::failedWith(unsigned long error)
{
    // The device closes itself before the caller hears of the failure, so the link
    // reports the lost port rather than the call that happened to meet it.
    if (isPortLostError(error))
        reportVanished();
    return error != 0 ? int(error) : NoCode;
}

bool Win32SerialDevice::armWait()
{
    Port &port = *m_port;
    ResetEvent(m_waitEvent);
    port.waitOverlapped = OVERLAPPED {};
    port.waitOverlapped.hEvent = m_waitEvent;
    port.events = 0;
    if (WaitCommEvent(port.handle, &port.events, &port.waitOverlapped)) {
        // Done at once: the notifier still learns of it through the event.
        port.waitPending = true;
        SetEvent(m_waitEvent);
        return true;
    }
    port.waitPending = GetLastError() == ERROR_IO_PENDING;
    return port.waitPending;
}

void Win32SerialDevice::handleCommEvent()
{
    // The event of a wait that a closing ended: nothing to take, and the event must not
    // stay set, or the notifier would fire again at once.
    if (!m_port || !m_port->waitPending) {
        ResetEvent(m_waitEvent);
        return;
    }
    DWORD ignored = 0;
    if (!GetOverlappedResult(m_port->handle, &m_port->waitOverlapped, &ignored, FALSE)) {
        if (GetLastError() == ERROR_IO_INCOMPLETE)
            return;
        m_port->waitPending = false;
        reportVanished();
        return;
    }
    m_port->waitPending = false;
    const qint64 before = m_received.size();
    // Bytes that come between the drain and the new wait may raise no event of their
    // own: the queue is looked at once more after the wait is armed.
    if (!takeWaitingBytes() || !armWait() || !takeWaitingBytes()) {
        reportVanished();
        return;
    }
    if (m_received.size() > before)
        emit readyRead();
}

bool Win32SerialDevice::takeWaitingBytes()
{
    for (;;) {
        Port &port = *m_port;
        COMSTAT status {};
        DWORD errors = 0;
        // Without a line status a read of a whole buffer returns at once all the same,
        // with what the driver holds.
        DWORD wanted = sizeof port.received;
        if (m_calls->clearCommError(port.handle, &errors, &status)) {
            if (status.cbInQue == 0)
                return true;
            wanted = std::min<DWORD>(status.cbInQue, wanted);
        } else if (!isUnsupportedRequestError(GetLastError())) {
            return false;
        }
        port.ioOverlapped = OVERLAPPED {};
        port.ioOverlapped.hEvent = m_ioEvent;
        ResetEvent(m_ioEvent);
        DWORD got = 0;
        if (!m_calls->readFile(port.handle, port.received, wanted, &got, &port.ioOverlapped)) {
            if (GetLastError() != ERROR_IO_PENDING)
                return false;
            if (m_calls->waitForSingleObject(m_ioEvent, ReadTimeoutMs) != WAIT_OBJECT_0
                && !cancelInFlight())
                return false;
            if (!GetOverlappedResult(port.handle, &port.ioOverlapped, &got, FALSE)
                && GetLastError() != ERROR_OPERATION_ABORTED)
                return false;
        }
        if (got == 0)
            return true;
        m_received.append(port.received, qsizetype(got));
    }
}

void Win32SerialDevice::reportVanished()
{
    close();
    emit vanished();
}

std::unique_ptr<SerialDevice> makeSystemSerialDevice()
{
    return std::make_unique<Win32SerialDevice>();
}

QString systemPortLocation(const QString &deviceName)
{
    return Win32SerialDevice::systemLocation(deviceName);
}

} // namespace devices
