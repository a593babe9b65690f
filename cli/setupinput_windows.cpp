#include "cli/setupinput_platform.h"

#include <fcntl.h>
#include <io.h>

namespace cli {

// A pipe's read waits for its writer by itself.
void platform::waitForInput(int)
{
}

void platform::readStandardInputAsBytes()
{
    _setmode(0, _O_BINARY);
}

// Names are files, read as the window reads them.
int platform::openStream(const QString &)
{
    return -1;
}

void platform::closeStream(int fd)
{
    _close(fd);
}

} // namespace cli
