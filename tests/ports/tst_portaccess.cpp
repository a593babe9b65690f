/*
 * Checks who may open a serial port, which processes hold it, and the text that explains a failed
 * opening. Most cases run in a Tree, a temporary /dev and /proc whose paths go into each call
 * along with made-up ids, so neither an adapter nor a group membership is needed. Each case builds
 * its own Tree, so a mode set for one row cannot reach the next. The last two cases do without it:
 * one looks for this process in the real /proc, the other opens a pseudo-terminal twice.
 */
#include "devices/portaccess.h"
#include "devices/qserialdevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

using devices::Credentials;
using devices::DeviceAccess;
using devices::PortAccessPaths;
using devices::PortHolder;
using Verdict = DeviceAccess::Verdict;

namespace {

// How a user relates to the device file; Tree::as() turns each value into numeric ids, so no such
// accounts have to exist.
enum class Who { Owner, SupplementaryGroup, PrimaryGroup, Stranger, Root };

// A scratch /dev and /proc: dev/ttyUSB0 with a stable link to it, and three processes,
// two of which hold it open, one through the link.
struct Tree {
    QTemporaryDir dir;
    PortAccessPaths paths;
    QString device;
    // The device file's ids, from which as() derives those of every other user but root.
    uint owner = 0;
    uint group = 0;

    Tree()
    {
        paths.dev = dir.filePath(QStringLiteral("dev"));
        paths.proc = dir.filePath(QStringLiteral("proc"));
        QDir().mkpath(paths.dev + QStringLiteral("/serial/by-id"));
        device = paths.dev + QStringLiteral("/ttyUSB0");
        // A plain file is enough, since chmod and chown act on it as on a device node. The
        // temporary QFile closes it at the end of the statement.
        QFile(device).open(QIODevice::WriteOnly);
        QFile(paths.dev + QStringLiteral("/ttyUSB1")).open(QIODevice::WriteOnly);
        // The target counts from the link's own folder: two levels up from dev/serial/by-id is
        // dev, which gives dev/ttyUSB0.
        QFile::link(QStringLiteral("../../ttyUSB0"),
            paths.dev + QStringLiteral("/serial/by-id/usb-FTDI_FT232R-if00-port0"));
        process(812, "ModemManager\n", { { 3, device } });
        process(640, "bash\n", { { 0, paths.dev + QStringLiteral("/ttyUSB1") } });
        // This descriptor points at the link, not at the node, so comparing the descriptor's
        // target with the device path as text would miss process 901.
        process(901, "brltty\n",
            { { 7, paths.dev + QStringLiteral("/serial/by-id/usb-FTDI_FT232R-if00-port0") } });
        QDir().mkpath(paths.proc + QStringLiteral("/self")); // not a process number
        QDir().mkpath(paths.proc + QStringLiteral("/77")); // its descriptors cannot be seen

        // Owned by someone other than root, so that root's own rule stays out of the
        // owner and group cases. Only root can give a file away; others own it.
        owner = getuid() == 0 ? 4242 : getuid();
        group = getuid() == 0 ? 4343 : getgid();
        if (getuid() == 0)
            QVERIFY(::chown(QFile::encodeName(device).constData(), owner, group) == 0);
    }

    // Lays out one process as /proc does: a comm file with its name and a newline, and a link in
    // fd/ for each descriptor, such as 812/fd/3 to ttyUSB0.
    void process(int pid, const char *comm, const QList<std::pair<int, QString>> &descriptors)
    {
        const QString folder = paths.proc + QLatin1Char('/') + QString::number(pid);
        QDir().mkpath(folder + QStringLiteral("/fd"));
        QFile name(folder + QStringLiteral("/comm"));
        name.open(QIODevice::WriteOnly);
        name.write(comm);
        for (const auto &[fd, target] : descriptors)
            QFile::link(target, folder + QStringLiteral("/fd/") + QString::number(fd));
    }

    bool setMode(mode_t mode) const
    {
        return ::chmod(QFile::encodeName(device).constData(), mode) == 0;
    }

    Credentials as(Who who) const
    {
        // With owner 4242 and group 4343 the other user is 4243, the other group 4344 and the
        // extra group 4345, none of which matches the file.
        const uint otherUser = owner + 1;
        const uint otherGroup = group + 1;
        switch (who) {
        case Who::Owner:
            // The primary group is a foreign one, so only the owner's bits can decide.
            return { owner, otherGroup, {} };
        case Who::SupplementaryGroup:
            // The file's group stands second, so that looking at the first supplementary group
            // alone is not enough.
            return { otherUser, otherGroup, { otherGroup + 1, group } };
        case Who::PrimaryGroup:
            return { otherUser, group, {} };
        case Who::Stranger:
            return { otherUser, otherGroup, { otherGroup + 1 } };
        case Who::Root:
            // Root is not the file's owner here, so access under mode 0000 can come only from
            // root's own rule.
            return { 0, 0, {} };
        }
        return {};
    }

    // As the system names the group; its number where it has no name.
    QString groupName() const
    {
        // QFileInfo gives an empty name for an id unknown to the system, as 4343 usually is; the
        // text is then "4343".
        const QFileInfo info(device);
        return info.group().isEmpty() ? QString::number(info.groupId()) : info.group();
    }
};

} // namespace

// Lets Who be a column of the test table and be read by QFETCH.
Q_DECLARE_METATYPE(Who)

class tst_PortAccess : public QObject {
    Q_OBJECT
private slots:
    void judge_data();
    void judge();
    void missingDevice();
    void holders();
    void explanation_data();
    void explanation();
    void thisProcessSeenHoldingAFile();
    void busyPortNamesItsHolder();
};

// Joining helps only a refused user, and only where the group has both read and write permission.
void tst_PortAccess::judge_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<Who>("who");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("joiningHelps");

    // The usual serial device: root:dialout, 0660.
    QTest::newRow("0660, owner") << 0660 << Who::Owner << true << false;
    QTest::newRow("0660, in the group") << 0660 << Who::SupplementaryGroup << true << false;
    QTest::newRow("0660, group as primary") << 0660 << Who::PrimaryGroup << true << false;
    QTest::newRow("0660, not in the group") << 0660 << Who::Stranger << false << true;
    QTest::newRow("0660, root") << 0660 << Who::Root << true << false;
    QTest::newRow("0600, not in the group") << 0600 << Who::Stranger << false << false;
    // The group's digit must be 6: here it is 4 and in the next row 2, so a new member would still
    // be refused and no advice is due.
    QTest::newRow("0640: the group may only read") << 0640 << Who::Stranger << false << false;
    QTest::newRow("0620: the group may only write") << 0620 << Who::Stranger << false << false;
    QTest::newRow("0666, anyone") << 0666 << Who::Stranger << true << false;
    // Only the first class that applies counts, as the kernel checks.
    QTest::newRow("0606, in the group") << 0606 << Who::SupplementaryGroup << false << false;
    // The owner's digit 0 decides, although the group and all others have 6.
    QTest::newRow("0066, owner") << 0066 << Who::Owner << false << false;
    QTest::newRow("0000, root") << 0000 << Who::Root << true << false;
}

void tst_PortAccess::judge()
{
    QFETCH(int, mode);
    QFETCH(Who, who);
    QFETCH(bool, allowed);
    QFETCH(bool, joiningHelps);
    Tree tree;
    QVERIFY(tree.setMode(mode_t(mode)));
    // By its name under the given /dev, as QSerialPort takes "ttyUSB0".
    const DeviceAccess access
        = devices::judgeAccess(QStringLiteral("ttyUSB0"), tree.as(who), tree.paths);
    QCOMPARE(access.path, tree.device);
    QCOMPARE(access.verdict, allowed ? Verdict::Allowed : Verdict::Denied);
    QCOMPARE(access.group, tree.groupName());
    QCOMPARE(access.fix,
        joiningHelps ? "Add yourself to the group " + tree.groupName() + ", then log in again"
                     : QString());
}

void tst_PortAccess::missingDevice()
{
    Tree tree;
    const DeviceAccess access = devices::judgeAccess(
        tree.paths.dev + QStringLiteral("/ttyUSB9"), tree.as(Who::Stranger), tree.paths);
    // A missing device is neither allowed nor denied, and its path can still be passed on to the
    // search for holders, which finds none.
    QCOMPARE(access.verdict, Verdict::Unknown);
    QVERIFY(access.fix.isEmpty());
    QVERIFY(devices::programsHolding(access.path, tree.paths).isEmpty());
}

void tst_PortAccess::holders()
{
    Tree tree;
    // The lists are compared in order, and the names come without the newline that comm holds.
    // Process 640 is absent because it holds ttyUSB1.
    const QList<PortHolder> expected { { 812, "ModemManager" }, { 901, "brltty" } };
    QCOMPARE(devices::programsHolding(tree.device, tree.paths), expected);
    // Through its stable name the same device is found.
    QCOMPARE(devices::programsHolding(
                 tree.paths.dev + QStringLiteral("/serial/by-id/usb-FTDI_FT232R-if00-port0"),
                 tree.paths),
        expected);
    const QList<PortHolder> shell { { 640, "bash" } };
    QCOMPARE(devices::programsHolding(QStringLiteral("ttyUSB1"), tree.paths), shell);
}

// The placeholders are filled in by explanation(), since the path and the group are known only
// once its Tree exists.
void tst_PortAccess::explanation_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("holdersVisible");
    QTest::addColumn<QString>("expected"); // %1 the device, %2 its group

    QTest::newRow("refused, group may use it")
        << EACCES << 0660 << true
        << "%1 belongs to the group %2. Add yourself to the group %2, then log in again.";
    // An empty text means that there is nothing to add: with 0600 the group has no access to
    // offer.
    QTest::newRow("refused, joining would not help") << EACCES << 0600 << true << QString();
    QTest::newRow("busy") << EBUSY << 0660 << true
                          << "%1 is held open by ModemManager (process 812) and brltty "
                             "(process 901).";
    QTest::newRow("busy, holder not to be seen")
        << EBUSY << 0660 << false << "Another program holds %1 open.";
    QTest::newRow("missing") << ENOENT << 0660 << true
                             << "%1 is not there. Is the adapter plugged in? "
                                "\"kestrova-setup-cli ports\" lists the ports there are.";
}

void tst_PortAccess::explanation()
{
    QFETCH(int, code);
    QFETCH(int, mode);
    QFETCH(bool, holdersVisible);
    QFETCH(QString, expected);
    Tree tree;
    QVERIFY(tree.setMode(mode_t(mode)));
    // Without the process folders no holder can be found, and the text must fall back to an
    // unnamed program.
    if (!holdersVisible)
        QVERIFY(QDir(tree.paths.proc).removeRecursively());
    const QString text
        = devices::explainOpenFailure(tree.device, code, tree.as(Who::Stranger), tree.paths);
    // The two-argument arg() replaces both places of %2 and does not search the inserted path for
    // placeholders. It is skipped for an empty text, where it would warn of missing ones.
    QCOMPARE(text, expected.isEmpty() ? QString() : expected.arg(tree.device, tree.groupName()));
}

// The real /proc: this test holds a file open and finds itself.
void tst_PortAccess::thisProcessSeenHoldingAFile()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("held")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QList<PortHolder> holders = devices::programsHolding(file.fileName());
    // Linux keeps at most 15 characters of a process name in comm, so the application name is cut
    // to match.
    const PortHolder self { QCoreApplication::applicationPid(),
        QCoreApplication::applicationName().left(15) };
    QVERIFY2(holders.contains(self), qPrintable(QString::number(holders.size())));
    file.close();
    // Once closed, the file must no longer lead to this process, which shows that the match came
    // from the open descriptor.
    QVERIFY(!devices::programsHolding(file.fileName()).contains(self));
}

// A second opening of a port that a QSerialPort holds fails as busy, and the device says
// which program holds it.
void tst_PortAccess::busyPortNamesItsHolder()
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);
    // Only the path is kept. The slave's descriptor is closed next, so that the first device alone
    // holds the port, while the master stays open to keep the pty in being.
    const QString pty = QString::fromLocal8Bit(name);
    ::close(slave);

    // A pty has no modem lines, so clearing RTS fails; the port is open all the same.
    devices::QSerialDevice first;
    first.open(pty);
    QVERIFY(first.isOpen());
    devices::QSerialDevice second;
    const devices::SerialDevice::OpenResult refused = second.open(pty);
    QCOMPARE(refused.failure, devices::SerialDevice::OpenFailure::Access);
    QCOMPARE(refused.code, EBUSY);
    // Both devices live in this process, so the holder to be named is the test itself.
    const QString expected = QStringLiteral("%1 is held open by %2 (process %3).")
                                 .arg(pty, QCoreApplication::applicationName().left(15))
                                 .arg(QCoreApplication::applicationPid());
    QCOMPARE(refused.detail, expected);
    first.close();
    ::close(master);
}

// No display is needed; the macro's QCoreApplication supplies the name and process number compared
// above.
QTEST_GUILESS_MAIN(tst_PortAccess)
#include "tst_portaccess.moc"
