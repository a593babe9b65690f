#include "devices/terminating.h"

#include <QCoreApplication>

#include <atomic>

namespace devices {

namespace {
// Written on the main thread; a fleet's port threads read it in every wait.
std::atomic<bool> g_terminating = false;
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
