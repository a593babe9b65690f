#include "pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace unitlink {

void pumpMessages(std::chrono::milliseconds maxSleep)
{
    if (maxSleep <= std::chrono::milliseconds::zero()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // WaitForMoreEvents blocks for ever when nothing comes, so the pump brings its own
    // wake-up. A precise timer keeps a wait's last turn from ending late.
    QTimer wakeUp;
    wakeUp.setSingleShot(true);
    wakeUp.setTimerType(Qt::PreciseTimer);
    wakeUp.start(maxSleep);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace unitlink
