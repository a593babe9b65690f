/*
 * Runs the `ports` command inside the test process and compares its text and JSON output with what
 * each case expects. The first test looks at the machine's own ports while opens are trapped. The
 * other tests inject ports through cli::Environment, together with either foreign credentials or a
 * small tree that takes the place of /proc, /dev and /sys. Both output forms list the four COM
 * ports first, so index 4 is the first injected port wherever a test picks a block or a JSON line.
 */
#include "clirun.h"
#include "opentrap.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <unistd.h>

// `ports` judges each port by its owner, group and mode and never opens one: opentrap.cpp
// replaces open() in this test to see every device opened, and refuses /dev/ttyS*.

namespace {

// One block of lines for each port, each with its line ends.
QStringList blocksOf(const QByteArray &text)
{
    // The split drops both line ends between two blocks, so the loop gives one back. "a\n\nb\n"
    // becomes "a" and "b\n", then "a\n" and "b\n". The last block still has its own line end and
    // is left out of the loop. Empty text gives one empty block.
    QStringList blocks = QString::fromUtf8(text).split(QStringLiteral("\n\n"));
    for (qsizetype i = 0; i + 1 < blocks.size(); ++i)
        blocks[i] += QLatin1Char('\n');
    return blocks;
}

// Creates or empties the file, then sets the mode explicitly, because the mode of a new file
// depends on the umask. False means that one of the two steps failed.
bool makeFile(const QString &path, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.setPermissions(permissions);
}

} // namespace

class TestCliPorts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void machinePortsOpenNothing();
    void verdicts();
    void systemConsole_data();
    void systemConsole();

private:
    // Holds the files of verdicts() and is removed with its contents when the test object is
    // destroyed. systemConsole() makes a fresh tree for each row instead.
    QTemporaryDir m_dir;
};

void TestCliPorts::machinePortsOpenNothing()
{
    // Without this the test could pass only because the trap saw nothing.
    opentrap::clear();
    QFile zero(QStringLiteral("/dev/zero"));
    QVERIFY(zero.open(QIODevice::ReadOnly));
    zero.close();
    QCOMPARE(opentrap::devicesOpened(), QStringList { QStringLiteral("/dev/zero") });

    // Forgets /dev/zero, so that the lists below can hold only what `ports` itself opened.
    opentrap::clear();
    const CliRun run = runCli({ QStringLiteral("ports") });
    QCOMPARE(opentrap::refused(), QStringList {});
    QCOMPARE(opentrap::devicesOpened(), QStringList {});

    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QByteArray());
    const QStringList blocks = blocksOf(run.out);
    // Four COM ports and the simulated units make five. The machine may have more ports in
    // between, so this is a lower bound.
    QVERIFY(blocks.size() >= 5);
    // COM numbers start at 1 and ttyS numbers at 0: i = 0 expects COM1 with /dev/ttyS0, i = 3
    // expects COM4 with /dev/ttyS3. Only the start of a block is compared, because its access
    // lines depend on the machine.
    for (int i = 0; i < 4; ++i)
        QVERIFY2(blocks[i].startsWith(
                     QStringLiteral("port: COM%1\ndescription: /dev/ttyS%2\n").arg(i + 1).arg(i)),
            qPrintable(blocks[i]));
    QCOMPARE(blocks.constLast(),
        QStringLiteral("port: simulated\ndescription: the simulated units built into this "
                       "program, simulated:1 to simulated:8\naccess: you may open it\n"));
}

// Covers the four outcomes with modes 0666, 0660 and 0600 and a path that is never created. The
// text run and the JSON run share one environment, so both must reach the same verdicts.
void TestCliPorts::verdicts()
{
    const QString open = m_dir.filePath(QStringLiteral("ttyOPEN"));
    const QString group = m_dir.filePath(QStringLiteral("ttyGROUP"));
    const QString owner = m_dir.filePath(QStringLiteral("ttyOWNER"));
    const QString missing = m_dir.filePath(QStringLiteral("ttyMISSING"));
    QVERIFY(makeFile(open,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
            | QFile::ReadOther | QFile::WriteOther));
    QVERIFY(makeFile(
        group, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup));
    QVERIFY(makeFile(owner, QFile::ReadOwner | QFile::WriteOwner));
    // This test holds one of them open, as ModemManager might.
    QFile held(open);
    // It must stay open until the JSON run is over, since both runs expect this process as the
    // holder.
    QVERIFY(held.open(QIODevice::ReadOnly));
    // The files belong to this test's user and group; another user judges them.
    const struct group *own = getgrgid(getegid());
    QVERIFY(own);
    // Copied at once, because getgrgid() returns storage that a later call may overwrite.
    const QString groupName = QString::fromLocal8Bit(own->gr_name);

    cli::Environment env;
    // Neither number matches the files' owner or group, so only the permission bits for others
    // count. They grant access to ttyOPEN alone.
    env.credentials = devices::Credentials { getuid() + 1000, getegid() + 1000, {} };
    // Captures the paths by reference, so they must outlive the last run that uses env.
    env.otherPorts = [&] {
        return QList<devices::PortEntry> {
            { open, QStringLiteral("ttyOPEN"), QStringLiteral("Adapter \x1b[31mred\x1b[0m") },
            { group, QStringLiteral("ttyGROUP"), QStringLiteral("FT232R USB UART (/dev/ttyUSB0)") },
            { owner, QStringLiteral("ttyOWNER"), QStringLiteral("owner only") },
            { missing, QStringLiteral("ttyMISSING"), QStringLiteral("unplugged") },
        };
    };
    const CliRun run = runCli({ QStringLiteral("ports") }, env);
    QCOMPARE(run.code, 0);
    // Skips the four COM ports. What remains is the four injected ports and one more block at the
    // end.
    const QStringList blocks = blocksOf(run.out).mid(4);
    QCOMPARE(blocks.size(), 5);
    // A description from the device is text, never terminal control.
    QCOMPARE(blocks[0],
        QStringLiteral("port: %1\ndescription: Adapter \\x1b[31mred\\x1b[0m\naccess: you may open "
                       "it\ngroup: %2\nheld by: tst_cliports (process %3)\n")
            .arg(open, groupName)
            .arg(QCoreApplication::applicationPid()));
    // Mode 0660 lets the group read and write, so joining it would help and a fix line is
    // expected.
    QCOMPARE(blocks[1],
        QStringLiteral("port: %1\ndescription: FT232R USB UART (/dev/ttyUSB0)\naccess: you may not "
                       "open it\ngroup: %2\nfix: Add yourself to the group %2, then log in again\n")
            .arg(group, groupName));
    // Joining the group would not help: it may not use the device either.
    QCOMPARE(blocks[2],
        QStringLiteral("port: %1\ndescription: owner only\naccess: you may not open it\n"
                       "group: %2\n")
            .arg(owner, groupName));
    QCOMPARE(blocks[3],
        QStringLiteral("port: %1\ndescription: unplugged\naccess: not found\n").arg(missing));

    const CliRun json = runCli({ QStringLiteral("ports"), QStringLiteral("--json") }, env);
    QCOMPARE(json.code, 0);
    // Trimming removes the last line end, which would otherwise add an empty tenth entry. The nine
    // are four COM ports, four injected ports and one more, so objects[4] is ttyOPEN and
    // objects[7] is ttyMISSING.
    const QList<QByteArray> objects = json.out.trimmed().split('\n');
    QCOMPARE(objects.size(), 9);
    const QJsonObject first = QJsonDocument::fromJson(objects[4]).object();
    QCOMPARE(first.value(QLatin1String("port")).toString(), open);
    QCOMPARE(first.value(QLatin1String("access")).toString(), QStringLiteral("allowed"));
    // The key must be there with a null value: a missing key would read as undefined, which does
    // not equal null.
    QCOMPARE(first.value(QLatin1String("fix")), QJsonValue(QJsonValue::Null));
    const QJsonArray holders = first.value(QLatin1String("heldBy")).toArray();
    QCOMPARE(holders.size(), 1);
    QCOMPARE(holders[0].toObject().value(QLatin1String("pid")).toInteger(),
        QCoreApplication::applicationPid());
    const QJsonObject second = QJsonDocument::fromJson(objects[5]).object();
    QCOMPARE(second.value(QLatin1String("access")).toString(), QStringLiteral("denied"));
    QVERIFY(second.value(QLatin1String("fix"))
                .toString()
                .startsWith(QLatin1String("Add yourself to the group ")));
    const QJsonObject fourth = QJsonDocument::fromJson(objects[7]).object();
    // The same words as the text: a missing device is not found.
    QCOMPARE(fourth.value(QLatin1String("access")).toString(), QStringLiteral("not-found"));
    for (const QByteArray &line : objects) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        QCOMPARE(object.value(QLatin1String("format")), QJsonValue(1));
        // A missing key fails here too, so every port has to state whether it is a console.
        QVERIFY(object.value(QLatin1String("console")).isBool());
    }
    QCOMPARE(fourth.value(QLatin1String("heldBy")).toArray().size(), 0);
}

// Each row gives the contents of the two files that can name a console and the expected answer for
// a device called ttyCON.
void TestCliPorts::systemConsole_data()
{
    QTest::addColumn<QByteArray>("commandLine"); // the kernel's
    QTest::addColumn<QByteArray>("active"); // /sys/class/tty/console/active
    QTest::addColumn<bool>("console");

    // The active list names only tty0, so the command line alone must decide. The options after
    // the comma are not part of the device name.
    QTest::newRow("console= names it")
        << QByteArray("ro quiet console=tty0 console=ttyCON,115200n8\n") << QByteArray("tty0\n")
        << true;
    QTest::newRow("the active consoles list it")
        << QByteArray("ro quiet\n") << QByteArray("tty0 ttyCON\n") << true;
    // ttyCONX begins with ttyCON, so a comparison by prefix would wrongly give true.
    QTest::newRow("another console")
        << QByteArray("console=ttyCONX\n") << QByteArray("ttyS9\n") << false;
    // Empty contents mean that the files are not written at all, and their absence must count as
    // no console.
    QTest::newRow("nothing known") << QByteArray() << QByteArray() << false;
}

void TestCliPorts::systemConsole()
{
    // The machine's console answers to a unit's bytes with a login, and gets kernel
    // messages: `ports` says so, and no more "you may open it" alone.
    QFETCH(QByteArray, commandLine);
    QFETCH(QByteArray, active);
    QFETCH(bool, console);

    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("proc")));
    QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("sys/class/tty/console")));
    QVERIFY(QDir(tree.path()).mkpath(QStringLiteral("dev/serial/by-id")));
    // Takes a path relative to the tree. A short write counts as a failure, so a row never runs on
    // half a file.
    const auto write = [&](const QString &path, const QByteArray &bytes) {
        QFile file(tree.filePath(path));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    if (!commandLine.isEmpty())
        QVERIFY(write(QStringLiteral("proc/cmdline"), commandLine));
    if (!active.isEmpty())
        QVERIFY(write(QStringLiteral("sys/class/tty/console/active"), active));
    const QString device = tree.filePath(QStringLiteral("dev/ttyCON"));
    QVERIFY(makeFile(device, QFile::ReadOwner | QFile::WriteOwner));
    // Its stable name leads to it too.
    const QString link = tree.filePath(QStringLiteral("dev/serial/by-id/usb-console"));
    QVERIFY(QFile::link(device, link));

    cli::Environment env;
    // Points the lookup at the tree, so the result does not depend on the consoles of the machine
    // that runs the test.
    env.accessPaths = devices::PortAccessPaths { tree.filePath(QStringLiteral("proc")),
        tree.filePath(QStringLiteral("dev")), tree.filePath(QStringLiteral("sys")) };
    // Only the link is listed, under a name without ttyCON in it. The console can be recognised
    // only by following the link to dev/ttyCON.
    env.otherPorts = [&] {
        return QList<devices::PortEntry> {
            { link, QStringLiteral("usb-console"), QStringLiteral("console adapter") },
        };
    };
    const CliRun run = runCli({ QStringLiteral("ports") }, env);
    QCOMPARE(run.code, 0);
    // value() gives an empty string when there are too few blocks, so the next check fails cleanly
    // instead of reading out of range.
    const QString block = blocksOf(run.out).value(4);
    QVERIFY2(block.startsWith(QStringLiteral("port: ") + link), qPrintable(block));
    // The leading line end makes the words count only at the start of a line, not inside a
    // description.
    QCOMPARE(block.contains(QLatin1String("\nconsole: the system console")), console);

    const CliRun json = runCli({ QStringLiteral("ports"), QStringLiteral("--json") }, env);
    const QJsonObject object
        = QJsonDocument::fromJson(json.out.trimmed().split('\n').value(4)).object();
    QCOMPARE(object.value(QLatin1String("console")), QJsonValue(console));
}

QTEST_GUILESS_MAIN(TestCliPorts)
#include "tst_cliports.moc"
