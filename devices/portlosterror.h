#pragma once

namespace devices {

// Whether a Win32 error number, from any call on an open port, means that the port is
// gone: drivers complete I/O with these when a USB adapter is pulled out (surprise
// removal), and the adapter does not come back under the same handle. Plain logic, so
// that it can be checked on any system; the numbers are Windows' own.
bool isPortLostError(unsigned long win32Error);

// Whether a Win32 error number from a request on an open port means that its driver
// does not know the request: some virtual ports' drivers answer so for every status
// request, whatever the state of the line.
bool isUnsupportedRequestError(unsigned long win32Error);

} // namespace devices
