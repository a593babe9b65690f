#include "devices/pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace devices {

namespace {

// One wake-up timer per thread, reused by every turn: a CTS wait turns a hundred times
// a second, and making a timer each time costs a measurable share of the idle CPU.
QTimer &wakeUpTimer()
{
    thread_local QPointer<QTimer> timer;
    if (!timer) {
        QCoreApplication *application = QCoreApplication::instance();
        // Parented to the application where possible, so it goes with it.
        const bool sameThread = application && application->thread() == QThread::currentThread();
        timer = new QTimer(sameThread ? application : nullptr);
        // A worker thread's timer goes with its thread.
        if (!sameThread)
            QObject::connect(QThread::currentThread(), &QThread::finished, timer,
                &QObject::deleteLater, Qt::DirectConnection);
        timer->setSingleShot(true);
        // A coarse timer may fire a few per cent late; a wait's last turn must not.
        timer->setTimerType(Qt::PreciseTimer);
    }
    return *timer;
}

} // namespace

void pumpMessages(std::chrono::milliseconds maxSleep)
{
    if (maxSleep <= std::chrono::milliseconds::zero()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // WaitForMoreEvents blocks for ever when nothing comes, so the pump brings its own
    // wake-up. Left armed when another event came first, it only wakes a later turn.
    wakeUpTimer().start(maxSleep);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace devices
