#include "cli/setupinput.h"

#include "setup/setupfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

#ifdef Q_OS_WIN

long long readSome(int fd, std::uint8_t *data, std::size_t size)
{
    return _read(fd, data, unsigned(size));
}

void waitForInput(int)
{
}

#else

long long readSome(int fd, std::uint8_t *data, std::size_t size)
{
    return ::read(fd, data, size);
}

// A descriptor handed down non-blocking (some shells and programs leave standard
// input so) would otherwise read as empty before the writer has written.
void waitForInput(int fd)
{
    struct pollfd wanted {
        fd, POLLIN, 0
    };
    while (::poll(&wanted, 1, -1) < 0 && errno == EINTR) { }
}

#endif

setup::SetupBlock readUntilEnd(int fd)
{
    setup::SetupBlock block {};
    std::size_t got = 0;
    while (got < block.size()) {
        const long long n = readSome(fd, block.data() + got, block.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitForInput(fd);
            continue;
        }
        if (n < 0)
            throw setup::InOutError::systemError(errno);
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    if (got < block.size())
        throw setup::InOutError(setup::InOutError::ReadBeyondEnd);
    return block;
}

} // namespace

setup::SetupBlock readSetupInput(const QString &path)
{
    if (path == QLatin1String(StandardInputName)) {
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
    const int fd = ::open(name.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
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
