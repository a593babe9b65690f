/*
 * Finds out from file metadata and /proc why a serial device will not open, without opening the
 * device itself. explainOpenFailure() takes the errno of the failed open and chooses the route:
 * EACCES goes through judgeAccess(), EBUSY through programsHolding(), ENOENT to
 * explainMissingDevice(). Device names pass through resolve() first, so bare names and full paths
 * are treated alike. Nothing is cached: an answer describes the system at the time of the call,
 * which may have changed since the open failed.
 */
#include "devices/portaccess.h"
#include "setup/wordlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace devices {

namespace {

QString resolve(const QString &device, const PortAccessPaths &paths)
{
    // With paths.dev as /dev, ttyUSB0 becomes /dev/ttyUSB0; a name with a slash anywhere is used
    // as it stands.
    return device.contains(QLatin1Char('/')) ? device : paths.dev + QLatin1Char('/') + device;
}

bool statPath(const QString &path, struct stat &info)
{
    // stat() follows links, so a by-id link yields the owner, mode and inode of the device node
    // behind it.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

QString groupName(gid_t gid)
{
    std::vector<char> buffer(16384);
    struct group entry { };
    struct group *found = nullptr;
    // A gid without an entry returns 0 but leaves found null, hence both tests; the number then
    // stands in for the name. gr_name points into buffer, so it must be copied before returning.
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

// Read and write, in the class of the mode bits that applies.
bool readWrite(mode_t mode, mode_t read, mode_t write)
{
    return (mode & read) && (mode & write);
}

} // namespace

Credentials Credentials::ofThisProcess()
{
    Credentials self;
    self.uid = geteuid();
    self.gid = getegid();
    // A size of zero only asks for the count. Should the second call fail, got is -1 and the loop
    // adds nothing.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            self.groups.append(groups[std::size_t(i)]);
    }
    return self;
}

DeviceAccess judgeAccess(
    const QString &device, const Credentials &credentials, const PortAccessPaths &paths)
{
    DeviceAccess access;
    access.path = resolve(device, paths);
    struct stat info { };
    // Without a stat result the verdict keeps its default, and group and fix stay empty.
    if (!statPath(access.path, info))
        return access;
    access.group = groupName(info.st_gid);
    // getgroups() need not include the effective group, so both are checked.
    const bool inGroup = credentials.gid == info.st_gid || credentials.groups.contains(info.st_gid);
    const bool groupMayUse = readWrite(info.st_mode, S_IRGRP, S_IWGRP);
    bool allowed = false;
    // As the kernel checks: only the first class that the user falls in counts.
    if (credentials.uid == 0)
        allowed = true;
    else if (credentials.uid == info.st_uid)
        allowed = readWrite(info.st_mode, S_IRUSR, S_IWUSR);
    else if (inGroup)
        allowed = groupMayUse;
    else
        allowed = readWrite(info.st_mode, S_IROTH, S_IWOTH);
    access.verdict = allowed ? DeviceAccess::Verdict::Allowed : DeviceAccess::Verdict::Denied;
    // Advice is given only where joining the group would change the verdict. Mode 0660 helps an
    // outsider; 0600 does not, nor would membership help the owner, who is judged by the owner
    // bits alone.
    if (!allowed && !inGroup && groupMayUse && credentials.uid != info.st_uid)
        access.fix
            = QStringLiteral("Add yourself to the group %1, then log in again").arg(access.group);
    return access;
}

QList<PortHolder> programsHolding(const QString &device, const PortAccessPaths &paths)
{
    QList<PortHolder> holders;
    struct stat target { };
    if (!statPath(resolve(device, paths), target))
        return holders;
    const QDir proc(paths.proc);
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        // Descriptors are links to what is open; stat() follows them to the file and
        // opens nothing. Other users' descriptors cannot be listed, except by root.
        const QString fdFolder = proc.filePath(entry + QStringLiteral("/fd"));
        // QDir::System is needed to list links that lead to device nodes, which are the ones
        // sought here.
        const QStringList descriptors
            = QDir(fdFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        const bool holds
            = std::any_of(descriptors.cbegin(), descriptors.cend(), [&](const QString &descriptor) {
                  struct stat open { };
                  // Inode numbers are unique only within one file system, so the device number
                  // must match too.
                  return statPath(fdFolder + QLatin1Char('/') + descriptor, open)
                      && open.st_dev == target.st_dev && open.st_ino == target.st_ino;
              });
        if (!holds)
            continue;
        QFile comm(proc.filePath(entry + QStringLiteral("/comm")));
        QString program;
        // A process may end during the scan; it is then still listed, with an empty program name.
        if (comm.open(QIODevice::ReadOnly))
            program = QString::fromUtf8(comm.readAll()).trimmed();
        holders.append({ pid, program });
    }
    // Folder names sort as text, 1000 before 999; this puts the pids in numeric order.
    std::sort(holders.begin(), holders.end(),
        [](const PortHolder &a, const PortHolder &b) { return a.pid < b.pid; });
    return holders;
}

QString explainOpenFailure(
    const QString &device, int code, const Credentials &credentials, const PortAccessPaths &paths)
{
    if (code == ENOENT)
        return explainMissingDevice(resolve(device, paths));
    if (code == EACCES) {
        const DeviceAccess access = judgeAccess(device, credentials, paths);
        // No fix means group membership is not the obstacle, so no explanation is offered.
        if (access.fix.isEmpty())
            return {};
        return QStringLiteral("%1 belongs to the group %2. %3.")
            .arg(access.path, access.group, access.fix);
    }
    if (code == EBUSY) {
        const QList<PortHolder> holders = programsHolding(device, paths);
        const QString path = resolve(device, paths);
        // Also reached when the holder's descriptors could not be listed.
        if (holders.isEmpty())
            return QStringLiteral("Another program holds %1 open.").arg(path);
        QStringList names;
        for (const PortHolder &holder : holders) {
            names << QStringLiteral("%1 (process %2)")
                         .arg(holder.program.isEmpty() ? QStringLiteral("a program")
                                                       : holder.program)
                         .arg(holder.pid);
        }
        return QStringLiteral("%1 is held open by %2.")
            .arg(path, setup::listed(names, QLatin1String(" and ")));
    }
    return {};
}

bool isSystemConsole(const QString &device, const PortAccessPaths &paths)
{
    const QString path = resolve(device, paths);
    // Resolving links lets an alias of ttyS0 match by its kernel name. The result is empty for a
    // missing file, and the unresolved path then supplies the name.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString name = QFileInfo(canonical.isEmpty() ? path : canonical).fileName();
    if (name.isEmpty())
        return false;

    QStringList consoles;
    QFile active(paths.sys + QStringLiteral("/class/tty/console/active"));
    if (active.open(QIODevice::ReadOnly))
        consoles += QString::fromUtf8(active.read(4096)).simplified().split(QLatin1Char(' '));
    QFile commandLine(paths.proc + QStringLiteral("/cmdline"));
    if (commandLine.open(QIODevice::ReadOnly)) {
        static const QRegularExpression whitespace(QStringLiteral("\\s+"));
        const QStringList words
            = QString::fromUtf8(commandLine.read(65536)).split(whitespace, Qt::SkipEmptyParts);
        for (const QString &word : words) {
            // console=ttyS0,115200n8: the name, then its line settings.
            if (word.startsWith(QLatin1String("console=")))
                consoles << word.mid(8).section(QLatin1Char(','), 0, 0);
        }
    }
    // Whole names are compared, so ttyS1 does not match ttyS10.
    return consoles.contains(name);
}

} // namespace devices
