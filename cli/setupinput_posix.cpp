#include "cli/interrupt.h"
#include "cli/setupinput.h"
#include "cli/setupinput_platform.h"

#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

// A descriptor handed down non-blocking (some shells and programs leave standard input
// so), and a FIFO opened so while it has no writer, would otherwise read as empty before
// the writer has written. The wait is the event loop's, so that a signal ends it as it
// ends an exchange.
void platform::waitForInput(int fd)
{
    struct pollfd ready {
        fd, POLLIN, 0
    };
    if (::poll(&ready, 1, 0) > 0)
        return;
    InterruptWatch watch;
    QSocketNotifier readable(fd, QSocketNotifier::Read);
    QEventLoop loop;
    QObject::connect(&readable, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QObject::connect(&watch, &InterruptWatch::interrupted, &loop, &QEventLoop::quit);
    loop.exec();
    if (watch.signalNumber())
        throw InputInterrupted { watch.signalNumber() };
}

void platform::readStandardInputAsBytes()
{
}

int platform::openStream(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status { };
    if (::stat(name.constData(), &status) != 0 || S_ISREG(status.st_mode)
        || S_ISDIR(status.st_mode))
        return -1;
    // A FIFO's opening would wait for a writer where no signal can end it.
    return ::open(name.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

void platform::closeStream(int fd)
{
    ::close(fd);
}

} // namespace cli
