#include "devices/terminating.h"

#include <QCoreApplication>

namespace devices {

namespace {
// Only the window's thread reads or writes the flag.
bool g_terminating = false;
} // namespace

bool terminating() noexcept
{
    return g_terminating;
}

void requestTermination()
{
    g_terminating = true;
    QCoreApplication::quit();
}

void clearTermination() noexcept
{
    g_terminating = false;
}

} // namespace devices
