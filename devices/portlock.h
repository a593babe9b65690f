#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The lock files that serial programs on Unix share by convention: LCK..<name> in the
// system's lock folder, holding the process ID of the program that has the device.
// A lock whose process no longer exists is stale, and the convention lets the next
// program remove it and take the device. QSerialPort does so only for locks its own
// kind wrote on this machine: not for one that names another host name, nor for one
// in the old binary form, and never when the folder does not let it remove the file.

namespace devices {

struct PortLockPaths {
    // Where lock files may lie, in QSerialPort's order; the first writable one is used.
    QStringList folders = { QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QStringLiteral("/var/lock/lockdev"),
        QStringLiteral("/run/lock") };
};

struct PortLock {
    QString path;
    qint64 pid = 0; // 0 when the file names no process
    bool stale = false; // it names a process, and that process has ended
    QString owner; // the user the file belongs to, by name where there is one
};

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3.
QString portLockName(const QString &location);

// The lock file of the device at `location`, if there is one.
std::optional<PortLock> findPortLock(const QString &location, const PortLockPaths &paths = {});

// Removes a stale lock so that the device can be opened; false when the lock is not
// stale, or the folder does not let this user remove another user's file.
bool removeStaleLock(const PortLock &lock);

// For the operator, when a lock kept the device closed; empty when there is nothing to
// add.
QString explainPortLock(const PortLock &lock);

} // namespace devices
