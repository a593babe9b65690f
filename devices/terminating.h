#pragma once

namespace devices {

// The application-wide terminating flag. "E&XIT" and the window's close box set it;
// every wait loop of an exchange reads it on each turn and gives up when it is set.
bool terminating() noexcept;

// Sets the flag and asks the main event loop to end once the running handler returns.
void requestTermination();

// Tests run many windows in one process; each starts with the flag clear.
void clearTermination() noexcept;

} // namespace devices
