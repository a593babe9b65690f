#include "cli/setupinput.h"

#include "cli/environment.h"
#include "setup/setupfile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include "cli/interrupt.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <poll.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

#ifdef Q_OS_WIN

void waitForInput(int)
{
}

#else

// Until there is something to read or the writer has gone. A descriptor handed down
// non-blocking (some shells and programs leave standard input so), and a FIFO opened so
// while it has no writer, would otherwise read as empty before the writer has written.
// The wait is the event loop's, so that a signal ends it as it ends an exchange.
void waitForInput(int fd)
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

#endif

setup::SetupBlock readUntilEnd(int fd)
{
    setup::SetupBlock block {};
    const setup::DescriptorRead read
        = setup::readUpTo(fd, block.data(), block.size(), [fd] { waitForInput(fd); });
    if (read.error != 0)
        throw setup::InOutError::systemError(read.error);
    if (read.got < block.size())
        throw setup::InOutError(setup::InOutError::ReadBeyondEnd);
    return block;
}

} // namespace

setup::SetupBlock readSetupInput(const QString &path)
{
    if (path == QLatin1String(StandardInputName)) {
        // It reads as empty now, which would say that the file was short.
        if (standardInputWasClosed())
            throw setup::InOutError::standardInputClosed();
#ifdef Q_OS_WIN
        _setmode(0, _O_BINARY);
#endif
        return readUntilEnd(0);
    }
    if (setup::isJsonSetupName(path))
        return setup::readSetupFileByName(path);
#ifdef Q_OS_WIN
    return setup::readSetupFile(path);
#else
    const QByteArray name = QFile::encodeName(path);
    struct stat status { };
    // Files on disk, folders and names that cannot be looked at are the window's case,
    // with its words for every failure.
    if (::stat(name.constData(), &status) != 0 || S_ISREG(status.st_mode)
        || S_ISDIR(status.st_mode))
        return setup::readSetupFile(path);
    // A FIFO's opening would wait for a writer where no signal can end it.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return setup::readSetupFile(path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    return readUntilEnd(fd);
#endif
}

} // namespace cli
