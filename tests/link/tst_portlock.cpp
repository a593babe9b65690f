#include "devices/portlock.h"
#include "devices/qserialdevice.h"
#include "pseudoterminal.h"
#include "unitlink/ecommerror.h"
#include "unitlink/tcomm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using devices::PortLock;
using devices::PortLockPaths;

namespace {

// The ID of a process that has ended: a child that exits at once, reaped.
qint64 endedPid()
{
    // The child leaves by _exit(), which skips the exit handlers and buffered output it inherited
    // from the test. Waiting for it is essential: until it is reaped, its ID still belongs to an
    // existing process.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// Gives the four bytes of the number in the machine's own byte order, the binary form of a lock
// file.
QByteArray binaryPid(qint64 pid)
{
    const qint32 value = qint32(pid);
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// What the folder QSerialPort uses holds; its lock file is removed again at the end.
struct SystemLock {
    QString path;
    explicit SystemLock(const QString &location)
    {
        for (const QString &folder : PortLockPaths().folders) {
            const QFileInfo info(folder);
            if (info.isDir() && info.isWritable()) {
                path = QDir(folder).filePath(devices::portLockName(location));
                break;
            }
        }
    }
    ~SystemLock()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

} // namespace

class TestPortLock : public QObject {
    Q_OBJECT
private slots:
    void lockName_data();
    void lockName();
    void found_data();
    void found();
    void onlyAStaleLockIsRemoved();
    void lockChangedMeanwhileStays();
    void explained();
    void openingTakesOverAStaleLock_data();
    void openingTakesOverAStaleLock();
};

void TestPortLock::lockName_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("name");
    QTest::newRow("USB adapter") << "/dev/ttyUSB0"
                                 << "LCK..ttyUSB0";
    // "/dev/" is dropped and each remaining slash becomes an underscore, since a file name cannot
    // hold one: "pts/3" gives "pts_3".
    QTest::newRow("pseudo-terminal") << "/dev/pts/3"
                                     << "LCK..pts_3";
    QTest::newRow("link by id") << "/dev/serial/by-id/usb-FTDI-if00"
                                << "LCK..serial_by-id_usb-FTDI-if00";
    // Outside /dev the whole path is used, so the leading slash turns into an underscore as well.
    QTest::newRow("outside /dev") << "/tmp/line"
                                  << "LCK.._tmp_line";
}

void TestPortLock::lockName()
{
    QFETCH(QString, location);
    QFETCH(QString, name);
    QCOMPARE(devices::portLockName(location), name);
}

void TestPortLock::found_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<bool>("stale");

    const qint64 ended = endedPid();
    const qint64 running = getpid();
    // The number stands on the first line, with the program and the host below it.
    QTest::newRow("Qt's form, ended") << QByteArray::number(ended) + "\nprog\nhost\n"
                                      << ended << true;
    // The number is padded with blanks on the left: 4321 would become six blanks and four digits.
    QTest::newRow("ten digits, ended") << QByteArray::number(ended).rightJustified(10, ' ') + "\n"
                                       << ended << true;
    QTest::newRow("binary, ended") << binaryPid(ended) << ended << true;
    QTest::newRow("Qt's form, running") << QByteArray::number(running) + "\nprog\nhost\n"
                                        << running << false;
    QTest::newRow("binary, running") << binaryPid(running) << running << false;
    // Content that names no process gives ID 0 and is not stale. A lock whose holder is unknown
    // counts as in use, so it will not be removed.
    QTest::newRow("no number") << QByteArray("in use\n") << qint64(0) << false;
    QTest::newRow("empty") << QByteArray() << qint64(0) << false;
    // Zero and negative numbers are no single process; kill() would take them for process groups.
    // They are treated like unreadable content.
    QTest::newRow("zero") << QByteArray("0\n") << qint64(0) << false;
    QTest::newRow("negative") << QByteArray("-5\n") << qint64(0) << false;
}

void TestPortLock::found()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, pid);
    QFETCH(bool, stale);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const PortLockPaths paths { { folder.filePath("missing"), folder.path() } };
    QVERIFY(!devices::findPortLock("/dev/ttyUSB0", paths));
    QVERIFY(writeFile(folder.filePath("LCK..ttyUSB0"), content));

    const std::optional<PortLock> lock = devices::findPortLock("/dev/ttyUSB0", paths);
    QVERIFY(lock);
    QCOMPARE(lock->path, folder.filePath("LCK..ttyUSB0"));
    QCOMPARE(lock->pid, pid);
    QCOMPARE(lock->stale, stale);
    QVERIFY(!lock->owner.isEmpty());
    // Only the first folder that can be written counts, as QSerialPort uses only it.
    QTemporaryDir first;
    QVERIFY(!devices::findPortLock("/dev/ttyUSB0", { { first.path(), folder.path() } }));
}

void TestPortLock::onlyAStaleLockIsRemoved()
{
    QTemporaryDir folder;
    const PortLockPaths paths { { folder.path() } };
    const QString path = folder.filePath("LCK..ttyUSB9");
    for (const qint64 pid : { qint64(getpid()), endedPid() }) {
        QVERIFY(writeFile(path, QByteArray::number(pid) + "\n"));
        const std::optional<PortLock> lock = devices::findPortLock("/dev/ttyUSB9", paths);
        QVERIFY(lock);
        const bool ended = pid != getpid();
        QCOMPARE(devices::removeStaleLock(*lock), ended);
        QCOMPARE(QFile::exists(path), !ended);
    }
}

void TestPortLock::lockChangedMeanwhileStays()
{
    // Another program took the device between the look and the removal.
    QTemporaryDir folder;
    const QString path = folder.filePath("LCK..ttyUSB9");
    QVERIFY(writeFile(path, QByteArray::number(endedPid()) + "\n"));
    const std::optional<PortLock> lock
        = devices::findPortLock("/dev/ttyUSB9", { { folder.path() } });
    QVERIFY(lock && lock->stale);
    QVERIFY(writeFile(path, QByteArray::number(getpid()) + "\n"));
    QVERIFY(!devices::removeStaleLock(*lock));
    QVERIFY(QFile::exists(path));
}

void TestPortLock::explained()
{
    PortLock lock;
    lock.path = "/run/lock/LCK..ttyUSB0";
    lock.pid = 4321;
    lock.stale = true;
    lock.owner = "ana";
    QCOMPARE(devices::explainPortLock(lock),
        QStringLiteral("The lock file /run/lock/LCK..ttyUSB0 was left by process 4321, which has "
                       "ended. It belongs to the user ana, and only that user or an administrator "
                       "may remove it."));
    lock.stale = false;
    lock.pid = getpid();
    QCOMPARE(devices::explainPortLock(lock),
        QStringLiteral("The lock file /run/lock/LCK..ttyUSB0 says tst_portlock (process %1) is "
                       "using the port.")
            .arg(getpid()));
}

void TestPortLock::openingTakesOverAStaleLock_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("lockStays");

    const QByteArray ended = QByteArray::number(endedPid());
    // QSerialPort takes over its own kind's lock of this machine by itself.
    QTest::newRow("written on another host name, ended") << ended + "\nkestrova-setup\nother-host\n"
                                                         << QString() << false;
    QTest::newRow("binary, ended") << binaryPid(ended.toLongLong()) << QString() << false;
    // The parent process is sure to be running and is not the test itself, so the lock belongs to
    // somebody else. Opening fails with error 16, which is EBUSY on Linux, and the file must stay.
    QTest::newRow("another host name, running")
        << QByteArray::number(getppid()) + "\nkestrova-setup\nother-host\n"
        << "Error accessing specified device (Error: 16) " << true;
}

void TestPortLock::openingTakesOverAStaleLock()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(bool, lockStays);

    Pty pty;
    QVERIFY(pty.isValid());
    SystemLock lock(pty.path());
    QVERIFY2(!lock.path.isEmpty(), "no lock folder to write in");
    QVERIFY(writeFile(lock.path, content));

    unitlink::TComm comm(std::make_unique<devices::QSerialDevice>());
    comm.setDeviceName(pty.path());
    QString error;
    QString detail;
    try {
        comm.open();
    } catch (const unitlink::ECommError &e) {
        error = e.message();
        detail = e.detail();
    }
    QCOMPARE(error, message);
    QCOMPARE(comm.isOpen(), message.isEmpty());
    QFile file(lock.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray now = file.readAll();
    if (lockStays) {
        QCOMPARE(now, content);
        // The test holds the line open itself, which says more than the lock file.
        QVERIFY2(detail.contains(QStringLiteral("(process %1)").arg(getpid())), qPrintable(detail));
    } else {
        // Ours now.
        QVERIFY2(now.startsWith(QByteArray::number(getpid()) + "\n"), now.constData());
        comm.close();
        QVERIFY(!QFile::exists(lock.path));
    }
}

QTEST_GUILESS_MAIN(TestPortLock)
#include "tst_portlock.moc"
