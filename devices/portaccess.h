#pragma once

#include <QList>
#include <QString>

#include <optional>

// Why a serial device cannot be opened, found without opening it: who may read and
// write it by its owner, group and mode, and which programs hold it open. Plain logic
// for the error box and for a command line. Windows has neither /proc nor POSIX
// permissions: there a port is looked up in the system's list and opened for a moment.

namespace devices {

// Where the checks look; tests point them into a temporary tree.
struct PortAccessPaths {
    QString proc = QStringLiteral("/proc");
    // Device names without a folder (ttyUSB0) are taken from here, as QSerialPort does.
    QString dev = QStringLiteral("/dev");
    QString sys = QStringLiteral("/sys");
};

// A user, as the system checks its rights to a file.
struct Credentials {
    uint uid = 0;
    uint gid = 0;
    QList<uint> groups; // supplementary groups

    // This process's effective user and groups.
    static Credentials ofThisProcess();
};

struct DeviceAccess {
    enum class Verdict {
        Allowed,
        Denied,
        Unknown, // the device cannot be looked at (missing, or no folder rights)
        // Windows: the port is there, and whether it opens is not known (an opening
        // would dial a Bluetooth link, or failed for another reason).
        Present,
        Busy, // Windows: another program has it open
    };
    Verdict verdict = Verdict::Unknown;
    QString path; // the device as looked at
    // The device's group, by name where it has one.
    QString group;
    // With Denied: "Add yourself to the group <group>, then log in again" where that
    // group may read and write the device; empty where joining it would not help.
    QString fix;
};

// Whether `credentials` may open `device` for reading and writing, judged from its
// owner, group and mode alone. The device is never opened; access control lists and
// security modules are not seen. On Windows: whether the port is in the system's list,
// and how an opening for a moment ends (a Bluetooth link, which an opening would dial,
// is not opened); `credentials` and `paths` are not used there.
DeviceAccess judgeAccess(const QString &device,
    const Credentials &credentials = Credentials::ofThisProcess(),
    const PortAccessPaths &paths = {});

struct PortHolder {
    qint64 pid = 0;
    QString program; // its name as the system knows it, at most 15 characters
    friend bool operator==(const PortHolder &, const PortHolder &) = default;
};

// The processes that hold `device` open, by their open file descriptors, in process
// order. Only the processes whose descriptors this user may see are found: all of
// them for root, this user's own otherwise.
QList<PortHolder> programsHolding(const QString &device, const PortAccessPaths &paths = {});

// For the error box after opening `device` failed with the system's error number
// `code`: that the device is not there (ENOENT; Windows' ERROR_FILE_NOT_FOUND and
// ERROR_PATH_NOT_FOUND), the group to join when access was refused (EACCES), or the
// programs that hold the device (EBUSY). Empty where there is nothing to add.
QString explainOpenFailure(const QString &device, int code,
    const Credentials &credentials = Credentials::ofThisProcess(),
    const PortAccessPaths &paths = {});

// The line for a device that is not there: an adapter unplugged, or a name mistyped.
QString explainMissingDevice(const QString &device);

// The verdict on a Windows port: whether the system lists its device, and how an
// opening for a moment ended (0, or CreateFileW's GetLastError()) where one was made. A
// port that the system lists, or that answers an opening at all, is never missing.
DeviceAccess::Verdict win32Verdict(bool listed, std::optional<unsigned long> openError);

// explainOpenFailure on Windows, where `win32Error` is CreateFileW's GetLastError():
// that the device is not there (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND), or, for a
// COM name, that another program has it (ERROR_ACCESS_DENIED: Windows opens a COM port
// for one program at a time). Plain logic, so that every system can check the words.
QString explainWin32OpenFailure(const QString &device, unsigned long win32Error);

// Whether the kernel uses `device` as a console: named by console= on its command line
// or listed in /sys/class/tty/console/active. Boot messages and a login prompt may be
// on such a line, and what a unit sends would reach that login. Links such as
// /dev/serial/by-id names are followed; nothing is opened.
bool isSystemConsole(const QString &device, const PortAccessPaths &paths = {});

} // namespace devices
