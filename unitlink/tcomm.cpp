#include "tcomm.h"

namespace unitlink {

TComm::TComm(std::unique_ptr<SerialDevice> device, QObject *parent)
    : QObject(parent)
    , m_device(std::move(device))
{
}

TComm::~TComm()
{
    close();
}

void TComm::setDeviceName(const QString &name)
{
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

void TComm::close()
{
    if (isOpen())
        m_device->close();
}

} // namespace unitlink
