#pragma once

#include <windows.h>

namespace devices {

// The Win32 calls that the serial device makes on an open port for its reads, writes
// and looks at the line, with their own signatures; the system's by default. A test
// puts a driver in their place that behaves as drivers are known to: one that never
// gives back a cancelled request after a surprise removal, one that does not keep a
// line status.
class Win32CommCalls {
public:
    virtual ~Win32CommCalls() = default;

    virtual BOOL writeFile(
        HANDLE handle, const void *data, DWORD size, DWORD *written, OVERLAPPED *overlapped);
    virtual BOOL readFile(
        HANDLE handle, void *data, DWORD size, DWORD *got, OVERLAPPED *overlapped);
    virtual BOOL cancelIoEx(HANDLE handle, OVERLAPPED *overlapped);
    virtual DWORD waitForSingleObject(HANDLE event, DWORD milliseconds);
    virtual BOOL clearCommError(HANDLE handle, DWORD *errors, COMSTAT *status);
    virtual BOOL getCommModemStatus(HANDLE handle, DWORD *status);
};

} // namespace devices
