/*
 * Reads one setup block from standard input, a stream or a file. The name decides, in this order:
 * "-", a JSON name, a name that openStream opens, and otherwise a file.
 */
#include "cli/setupinput.h"

#include "cli/environment.h"
#include "cli/setupinput_platform.h"
#include "setup/setupfile.h"

namespace cli {

namespace {

setup::SetupBlock readUntilEnd(int fd)
{
    setup::SetupBlock block {};
    const setup::DescriptorRead read
        = setup::readUpTo(fd, block.data(), block.size(), [fd] { platform::waitForInput(fd); });
    // Tested before the length, so that a failed read is not reported as a short file.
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
        platform::readStandardInputAsBytes();
        return readUntilEnd(0);
    }
    if (setup::isJsonSetupName(path))
        return setup::readSetupFileByName(path);
    const int fd = platform::openStream(path);
    if (fd < 0)
        return setup::readSetupFile(path);
    // Closes the descriptor even when readUntilEnd throws; standard input, read above, is left
    // open.
    struct Closer {
        int fd;
        ~Closer() { platform::closeStream(fd); }
    } closer { fd };
    return readUntilEnd(fd);
}

} // namespace cli
