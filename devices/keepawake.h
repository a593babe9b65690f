#pragma once

namespace devices {

// Keeps the machine from going to sleep while it lives, for a fleet or an exchange that
// runs unattended on a laptop: on Windows the thread that makes it asks for the system
// (not the display) to stay on, and lets go when it ends; elsewhere it does nothing.
// Made and destroyed on one thread; holds on one thread nest.
class KeepAwake {
public:
    KeepAwake();
    ~KeepAwake();
    KeepAwake(const KeepAwake &) = delete;
    KeepAwake &operator=(const KeepAwake &) = delete;

    // What the outermost hold of a thread does at its start (true) and end (false) on
    // that thread: the system's by default; a test records holds with its own. Gives the
    // one in use before.
    using Hold = void (*)(bool on);
    static Hold useHold(Hold hold);
};

// The system's hold of the calling thread.
void systemKeepAwake(bool on);

} // namespace devices
