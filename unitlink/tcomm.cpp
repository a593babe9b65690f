/*
 * Drives one serial device and turns its result codes into ECommError exceptions, while the
 * handlers run by the device's signals raise nothing themselves. Received bytes are announced as a
 * count through rxChar, and the listener then fetches them with read(). A vanished device is
 * closed and leaves m_lost set until the next open(). write(), drain() and setRts() test that flag
 * before they test for an open port, because a lost port is also a closed one and would otherwise
 * be reported as merely closed.
 */
#include "unitlink/tcomm.h"

#include "unitlink/ecommerror.h"

#include <QtGlobal>

#include <cerrno>
#include <limits>

namespace unitlink {

TComm::TComm(std::unique_ptr<devices::SerialDevice> device, QObject *parent)
    : QObject(parent)
    , m_device(std::move(device))
{
    // Without a device isOpen() stays false, and the other methods touch m_device only behind that
    // test or, in open(), one of their own.
    if (!m_device)
        return;
    connect(m_device.get(), &devices::SerialDevice::readyRead, this, &TComm::handleReadyRead);
    connect(m_device.get(), &devices::SerialDevice::vanished, this, &TComm::handleVanished);
}

TComm::~TComm()
{
    close();
}

void TComm::setDeviceName(const QString &name)
{
    if (name == m_deviceName)
        return;
    if (isOpen())
        throw ECommError(ECommError::PortAlreadyOpen, ECommError::NoCode);
    m_deviceName = name;
}

void TComm::setBaudRate(int baud)
{
    m_baudRate = baud;
}

bool TComm::isOpen() const
{
    return m_device && m_device->isOpen();
}

void TComm::open()
{
    if (isOpen())
        throw ECommError(ECommError::PortAlreadyOpen, ECommError::NoCode);
    // Cleared before the attempt, so that even after a failed opening later calls no longer raise
    // the old loss.
    m_lost = false;
    if (!m_device)
        throw ECommError(ECommError::AccessError, ENOENT);
    const devices::SerialDevice::OpenResult result = m_device->open(m_deviceName);
    switch (result.failure) {
    case devices::SerialDevice::OpenFailure::None:
        return;
    case devices::SerialDevice::OpenFailure::Access:
        throw ECommError(ECommError::AccessError, result.code, result.detail);
    case devices::SerialDevice::OpenFailure::NotATerminal:
        // The device owns the release; make sure nothing is left half open.
        if (m_device->isOpen())
            m_device->close();
        throw ECommError(ECommError::NotACharDevice, ECommError::NoCode);
    // Neither this case nor the two below close the device: if it stayed open, another open()
    // raises PortAlreadyOpen until close() is called.
    case devices::SerialDevice::OpenFailure::Settings:
        throw ECommError(ECommError::SettingsError, result.code, result.detail);
    case devices::SerialDevice::OpenFailure::Timeouts:
        throw ECommError(ECommError::TimeoutsError, result.code);
    case devices::SerialDevice::OpenFailure::Buffers:
        throw ECommError(ECommError::BuffersError, result.code);
    }
}

void TComm::close()
{
    if (isOpen())
        m_device->close();
}

void TComm::raiseIfLost() const
{
    if (m_lost)
        throw ECommError(ECommError::ConnectionLost, ECommError::NoCode);
}

int TComm::write(quint8 byte)
{
    raiseIfLost();
    if (!isOpen())
        throw ECommError(ECommError::WriteError, ECommError::NoCode);
    const devices::SerialDevice::WriteResult result = m_device->writeByte(char(byte), WriteTimeout);
    switch (result.outcome) {
    case devices::SerialDevice::WriteOutcome::Written:
        return 1;
    case devices::SerialDevice::WriteOutcome::TimedOut:
        // A remote port waits for its write on the event loop, where the connection may
        // drop: that, not the time-out, is what the operator needs to hear.
        raiseIfLost();
        return -1;
    case devices::SerialDevice::WriteOutcome::Failed:
        break;
    }
    // The device may have vanished during writeByte(); the loss then replaces the write error.
    raiseIfLost();
    throw ECommError(ECommError::WriteError, result.code);
}

void TComm::drain()
{
    raiseIfLost();
    if (!isOpen())
        throw ECommError(ECommError::WriteError, ECommError::NoCode);
    const int code = m_device->drain(DrainTimeout);
    // A normal return does not prove delivery: ECANCELED, a wait given up, ends here just as 0
    // does.
    if (code == 0 || code == ECANCELED)
        return;
    raiseIfLost();
    throw ECommError(ECommError::WriteError, code, m_device->failureDetail());
}

qint64 TComm::read(char *data, qint64 maxSize)
{
    if (!isOpen())
        return -1;
    return m_device->read(data, maxSize);
}

bool TComm::cts() const
{
    return isOpen() && m_device->cts().value_or(false);
}

bool TComm::ctsByEvent() const
{
    return isOpen() && m_device->ctsByEvent();
}

void TComm::setRts(bool on)
{
    raiseIfLost();
    if (!isOpen())
        throw ECommError(ECommError::PortNotOpen, ECommError::NoCode);
    if (const int code = m_device->setRts(on); code != 0) {
        // A remote port waits for the server's answer, and the connection may drop.
        raiseIfLost();
        throw ECommError(ECommError::RtsError, code, m_device->failureDetail());
    }
}

void TComm::handleReadyRead()
{
    if (!isOpen())
        return;
    const qint64 waiting = m_device->bytesAvailable();
    // The cap keeps a count beyond int from turning negative, which would make the loop in
    // SerialLink::RS232COMRxChar take nothing.
    if (waiting > 0)
        emit rxChar(int(qMin<qint64>(waiting, std::numeric_limits<int>::max())));
}

void TComm::handleVanished()
{
    // A vanished device may keep reporting errors many thousand times a second while
    // it counts as open, so it is closed at once.
    close();
    // An exception must not leave a Qt slot, so the loss is only noted here and the next
    // raiseIfLost() raises it.
    m_lost = true;
}

} // namespace unitlink
