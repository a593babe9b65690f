#include "cli/setupinput.h"

#include "cli/environment.h"
#include "cli/setupinput_platform.h"
#include "setup/setupfile.h"

#include <cerrno>

namespace cli {

namespace {

setup::SetupBlock readUntilEnd(int fd)
{
    setup::SetupBlock block {};
    std::size_t got = 0;
    while (got < block.size()) {
        platform::waitForInput(fd);
        const long long n = platform::readSome(fd, block.data() + got, block.size() - got);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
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
        // It reads as empty now, which would say that the file was short.
        if (standardInputWasClosed())
            throw setup::InOutError::standardInputClosed();
        platform::readStandardInputAsBytes();
        return readUntilEnd(0);
    }
    if (setup::isJsonSetupName(path))
        return setup::readSetupFileByName(path);
    const int fd = platform::openStream(path);
    if (fd < 0)
        return setup::readSetupFile(path);
    struct Closer {
        int fd;
        ~Closer() { platform::closeStream(fd); }
    } closer { fd };
    return readUntilEnd(fd);
}

} // namespace cli
