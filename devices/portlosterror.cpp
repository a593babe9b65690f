#include "devices/portlosterror.h"

namespace devices {

namespace {

// Spelled out rather than taken from windows.h, which other systems do not have.
constexpr unsigned long InvalidFunction = 1; // ERROR_INVALID_FUNCTION
constexpr unsigned long FileNotFound = 2; // ERROR_FILE_NOT_FOUND
constexpr unsigned long AccessDenied = 5; // ERROR_ACCESS_DENIED
constexpr unsigned long BadCommand = 22; // ERROR_BAD_COMMAND
constexpr unsigned long GenFailure = 31; // ERROR_GEN_FAILURE
constexpr unsigned long NotSupported = 50; // ERROR_NOT_SUPPORTED
constexpr unsigned long InvalidParameter = 87; // ERROR_INVALID_PARAMETER
constexpr unsigned long OperationAborted = 995; // ERROR_OPERATION_ABORTED
constexpr unsigned long DeviceNotConnected = 1167; // ERROR_DEVICE_NOT_CONNECTED
constexpr unsigned long DeviceRemoved = 1617; // ERROR_DEVICE_REMOVED

} // namespace

bool isPortLostError(unsigned long win32Error)
{
    switch (win32Error) {
    case FileNotFound:
    case AccessDenied:
    case BadCommand:
    case GenFailure:
    case OperationAborted:
    case DeviceNotConnected:
    case DeviceRemoved:
        return true;
    default:
        return false;
    }
}

bool isUnsupportedRequestError(unsigned long win32Error)
{
    switch (win32Error) {
    case InvalidFunction:
    case NotSupported:
    case InvalidParameter:
        return true;
    default:
        return false;
    }
}

} // namespace devices
