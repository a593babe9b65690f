#include "filebytes.h"
#include "setup/setupfile.h"
#include "setup/setupfile_native.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <future>
#include <optional>
#include <thread>
#include <vector>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_LINUX
#include <sched.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#endif

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(setup::native::SystemError::Kind)

namespace {

// Makes a copy of its own, so the result stays valid after the block is gone. The cases compare it
// as spaced hex, so a failed comparison shows readable bytes.
QByteArray bytesOf(const setup::SetupBlock &block)
{
    return QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size()));
}

// Takes as many bytes as the block holds from the front. The copy checks no length, so the caller
// must pass at least a whole block; longer input is cut.
setup::SetupBlock toBlock(const QByteArray &bytes)
{
    setup::SetupBlock block {};
    std::copy_n(bytes.begin(), block.size(), block.begin());
    return block;
}

// Lists everything a save could leave behind. Hidden covers names with a leading dot, and System
// covers pipes and dangling links, which Qt otherwise leaves out on Unix. The list is sorted by
// name, so expected lists must be in that order too.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Write protection as both systems know it: no write bits, or Windows' read-only flag.
bool setWriteProtected(const QString &path, bool writeProtected)
{
    // setPermissions() replaces the whole set and adds nothing to the old one. Lifting the
    // protection therefore also gives back read access, which writeProtectedFileStays() needs
    // after a mode of 0000.
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::ReadUser
        | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    return QFile::setPermissions(path,
        writeProtected ? readable : readable | QFileDevice::WriteOwner | QFileDevice::WriteUser);
}

#ifndef Q_OS_WIN
// Follows links and drops the file type bits. A file with mode 0000 and a path that cannot be
// examined both give 0, so a caller expecting 0 must check separately that the file is there.
mode_t modeOf(const QString &path)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// What the name itself is (a link is not followed); zeroed when there is nothing.
struct stat entryOf(const QString &path)
{
    // The zeroes matter when lstat() fails: a mode of 0 matches no file type, so a check for a
    // pipe or a device then fails as it should.
    struct stat status { };
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

// Gives the target exactly as stored in the link, relative or not. The marker for a failed call
// differs from the targets used here, so a link replaced by a plain file shows up in the
// comparison.
QByteArray linkTargetOf(const QString &path)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    // readlink() writes no terminating zero, so the returned length alone says where the target
    // ends in the uninitialized buffer.
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), PATH_MAX);
    return length < 0 ? QByteArray("<not a link>") : target.left(length);
}
#endif

// The code and message an operation throws; nullopt when it throws nothing.
template <typename F> std::optional<std::pair<int, QString>> failureOf(F &&operation)
{
    // Only setup::InOutError is caught. Another exception passes through and fails the case
    // instead of being taken for an expected error.
    try {
        operation();
    } catch (const setup::InOutError &e) {
        // The text is copied into a QString here because the exception, and what what() points to,
        // ends with the handler.
        return std::pair { e.errorCode(), QString::fromUtf8(e.what()) };
    }
    return std::nullopt;
}

// Two different blocks. In the cases that save over a block, the file holds StartBlock first and
// OtherBlock is what is saved, so the content alone tells whether the save took effect.
const QByteArray StartBlock = blockBytes("10202020FE0204400F");
const QByteArray OtherBlock = blockBytes("10414243C002FF40C8");

} // namespace

// File modes do not stop root. As root, a case that needs them runs again in a child
// process as nobody; everywhere else it runs in place. Windows' read-only flag stops
// everyone.
#ifdef Q_OS_WIN
#define RUN_WITHOUT_ROOT()                                                                         \
    do {                                                                                           \
    } while (false)
#else
// This has to be a macro: its return must leave the test function itself, which a helper function
// could not do. Use it before anything is set up, since the child repeats the case from its start.
// The child is not root, so it skips the branch and cannot start another child. The do/while makes
// it one statement that can follow an if.
#define RUN_WITHOUT_ROOT()                                                                         \
    do {                                                                                           \
        if (::geteuid() == 0) {                                                                    \
            runAsNobody();                                                                         \
            return;                                                                                \
        }                                                                                          \
    } while (false)
#endif

class TestSetupFile : public QObject {
    Q_OBJECT
private slots:
    void messages_data();
    void messages();
    void readFixture_data();
    void readFixture();
    void pathFailure_data();
    void pathFailure();
    void readWriteProtectedFile();
    void writeNewFile();
    void writeReplaces_data();
    void writeReplaces();
    void writeProtectedFileStays_data();
    void writeProtectedFileStays();
    void systemErrors_data();
    void systemErrors();
#ifdef Q_OS_WIN
    void writeKeepsTheFilesAttributes();
    void writeWaitsForAProgramHoldingTheFile();
    void replaceRefused_data();
    void replaceRefused();
#endif
#ifndef Q_OS_WIN
    // Named pipes, links, modes and owners, descriptor and size limits: POSIX only.
    void readNamedPipeDoesNotWait();
    void readWithoutPermission();
    void writeThroughLink_data();
    void writeThroughLink();
    void writeNotAFile_data();
    void writeNotAFile();
    void writeInPlace_data();
    void writeInPlace();
    void writeLongPath_data();
    void writeLongPath();
    void writeStoppedPartWay_data();
    void writeStoppedPartWay();
    void tooManyOpenFiles();
#endif

private:
    // Kept out of the slots section, or Qt Test would run it as a case of its own.
    void runAsNobody();
};

// Runs the current case, and only its current row, in a child process and takes over the result:
// failed, skipped or passed. The checks in here return only from this function, so the calling
// macro must return from the case afterwards.
void TestSetupFile::runAsNobody()
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("Running as root, which file modes do not stop, and setpriv is not there to run "
              "this case as nobody");
    // Qt Test accepts "function:row" on the command line. The row "read-only, as nobody" becomes
    // "writeProtectedFileStays:read-only, as nobody"; a case without rows, such as
    // readWriteProtectedFile, has no tag and is passed by name alone.
    QString testCase = QString::fromLatin1(QTest::currentTestFunction());
    if (const char *tag = QTest::currentDataTag())
        testCase += QLatin1Char(':') + QString::fromLatin1(tag);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The arguments go to the program without a shell, so spaces and commas in a row's name need
    // no quoting. Clearing the groups matters as well: a supplementary group kept from root could
    // still grant access that the case expects to be refused.
    child.start(setpriv,
        { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
            QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(), testCase });
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    if (!child.waitForFinished(60'000)) {
        // The second wait collects the killed process before the QProcess object is destroyed.
        child.kill();
        child.waitForFinished();
        QFAIL("the unprivileged run did not finish");
    }
    const QByteArray output = child.readAll();
    // The exit code of a Qt Test program counts its failed cases, so 0 means that none failed. A
    // skipped case also ends with 0, which is why the output is searched next. On failure the
    // child's whole output becomes the message.
    QVERIFY2(
        child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    // A child that skipped has nothing to show: say so rather than pass silently.
    if (output.contains("SKIP"))
        QSKIP(output.constData());
}

void TestSetupFile::messages_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("file not found") << 2 << "File not found";
    QTest::newRow("invalid filename") << 3 << "Invalid filename";
    QTest::newRow("too many open files") << 4 << "Too many open files";
    QTest::newRow("access denied") << 5 << "File access denied";
    QTest::newRow("read beyond end") << 100 << "Read beyond end of file";
    QTest::newRow("disk full") << 101 << "Disk full";
    // A code without a text of its own is reported by number. Later cases rely on this form for 6
    // and 40.
    QTest::newRow("other code") << 32 << "I/O error 32";
}

// Builds the error directly, so wrong wording shows here apart from any mistake in choosing the
// code for a failed file operation.
void TestSetupFile::messages()
{
    QFETCH(int, code);
    QFETCH(QString, message);

    const setup::InOutError error(code);
    QCOMPARE(QString::fromUtf8(error.what()), message);
    QCOMPARE(error.errorCode(), code);
}

// An empty error column means that the load must succeed. Rows with an error leave the block
// empty, and it is then not compared.
void TestSetupFile::readFixture_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("error");

    QTest::newRow("128 bytes") << "default.eep" << StartBlock << QString();
    QTest::newRow("200 bytes, the first 128 taken") << "long200.eep" << OtherBlock << QString();
    // 8 given bytes and 120 zeroes make up the 128 bytes of a block.
    QTest::newRow("lead byte 0 loads like any other")
        << "oddlead.eep" << (QByteArray::fromHex("00E6F8E577071100") + QByteArray(120, '\0'))
        << QString();
    QTest::newRow("0 bytes") << "empty.eep" << QByteArray() << "Read beyond end of file";
    // One byte short of a block is the boundary: 127 bytes fail, while 128 load.
    QTest::newRow("127 bytes") << "short127.eep" << QByteArray() << "Read beyond end of file";
}

void TestSetupFile::readFixture()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, block);
    QFETCH(QString, error);

    const QString path = QStringLiteral(TEST_DATA_DIR "/") + file;
    // Checked first so that a misplaced test data folder is reported with its path and not as a
    // load error.
    QVERIFY2(QFile::exists(path), qPrintable(path));
    setup::SetupBlock read {};
    const auto failure = failureOf([&] { read = setup::readSetupFile(path); });
    if (error.isEmpty()) {
        // The conditional avoids reading an empty optional if the macro builds its message
        // although the check holds.
        QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
        QCOMPARE(bytesOf(read).toHex(' '), block.toHex(' '));
    } else {
        QVERIFY(failure);
        QCOMPARE(failure->second, error);
        // Both failing rows are files that are too short, so one code serves for all errors here.
        QCOMPARE(failure->first, 100);
    }
}

// Loading a missing file is the only row without a counterpart for saving, because a save creates
// the file, as writeNewFile() checks.
void TestSetupFile::pathFailure_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // The folder holds a file "plain.eep" and a folder "sub".
    QTest::newRow("load missing file") << false << "missing.eep" << 2 << "File not found";
    // Loading and saving must report the same code for the same bad path. A folder missing or
    // unusable on the way gives 3, while a path that itself names a folder gives 5.
    for (const bool save : { false, true }) {
        const char *op = save ? "save" : "load";
        QTest::addRow("%s missing folder", op)
            << save << "nofolder/x.eep" << 3 << "Invalid filename";
        QTest::addRow("%s file used as folder", op)
            << save << "plain.eep/x.eep" << 3 << "Invalid filename";
        QTest::addRow("%s directory", op) << save << "sub" << 5 << "File access denied";
    }
}

void TestSetupFile::pathFailure()
{
    QFETCH(bool, save);
    QFETCH(QString, relativePath);
    QFETCH(int, code);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("plain.eep")), StartBlock));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));

    const QString path = dir.filePath(relativePath);
    // A save uses OtherBlock, while plain.eep holds StartBlock, so a save that reached the wrong
    // file would show in the content check at the end.
    const auto failure = save ? failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); })
                              : failureOf([&] { setup::readSetupFile(path); });
    QVERIFY(failure);
    QCOMPARE(failure->second, message);
    QCOMPARE(failure->first, code);
    // Nothing was made, left behind or changed.
    QCOMPARE(entriesOf(dir.path()),
        (QStringList { QStringLiteral("plain.eep"), QStringLiteral("sub") }));
    // The listing above does not descend into folders, so "sub" is looked at separately.
    QCOMPARE(entriesOf(dir.filePath(QStringLiteral("sub"))), QStringList());
    QCOMPARE(readBytes(dir.filePath(QStringLiteral("plain.eep"))), StartBlock);
}

#ifndef Q_OS_WIN
// A plain open of a pipe for reading blocks until a writer appears. The load must instead end at
// once and, having got no bytes, report the same error as for a file that is too short.
void TestSetupFile::readNamedPipeDoesNotWait()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("pipe.eep"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // The load runs in its own thread so that this one can notice a hang. The lambda refers to
    // local variables, so the thread has to finish before the function returns.
    auto reading = std::async(
        std::launch::async, [&] { return failureOf([&] { setup::readSetupFile(fifo); }); });
    if (reading.wait_for(10s) != std::future_status::ready) {
        // Free the stuck reader with a writer and a whole block before failing.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK the open fails if nothing has the pipe open for reading; then there is
        // no one to write to.
        if (fd >= 0) {
            [[maybe_unused]] auto n = ::write(fd, StartBlock.constData(), 128);
            ::close(fd);
        }
        // The future from std::async would wait in its destructor anyway, so the reader must be
        // freed first or the failure would never be reported.
        reading.wait();
        QFAIL("reading a named pipe without a writer waited");
    }
    const auto failure = reading.get();
    QVERIFY(failure);
    QCOMPARE(failure->second, QStringLiteral("Read beyond end of file"));
}
#endif

// Loading must ask for read access only: an open for reading and writing would be refused here.
// Root would be let through either way, so the case needs an ordinary user.
void TestSetupFile::readWriteProtectedFile()
{
    RUN_WITHOUT_ROOT();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("protected.eep"));
    QVERIFY(writeBytes(path, OtherBlock));
    QVERIFY(setWriteProtected(path, true));

    setup::SetupBlock read {};
    const auto failure = failureOf([&] { read = setup::readSetupFile(path); });
    QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    QCOMPARE(bytesOf(read).toHex(' '), OtherBlock.toHex(' '));
}

#ifndef Q_OS_WIN
void TestSetupFile::readWithoutPermission()
{
    RUN_WITHOUT_ROOT();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("secret.eep"));
    QVERIFY(writeBytes(path, OtherBlock));
    // 0200 lets the owner write but not read, so the file is found and only the opening for
    // reading is refused.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0200), 0);

    const auto failure = failureOf([&] { setup::readSetupFile(path); });
    QVERIFY(failure);
    QCOMPARE(failure->second, QStringLiteral("File access denied"));
    QCOMPARE(failure->first, 5);
}
#endif

void TestSetupFile::writeNewFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("new.eep"));

    const auto failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    QCOMPARE(readBytes(path).toHex(' '), OtherBlock.toHex(' '));
    // The listing holds the new file alone, so a temporary file left by the save would be noticed.
    QCOMPARE(entriesOf(dir.path()), QStringList { QStringLiteral("new.eep") });

#ifndef Q_OS_WIN
    // A new file gets the modes any newly created file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // umask() can only be read by setting it, hence the pair of calls that puts it straight back.
    // With a mask of 022 the expected mode is 0666 & ~022 = 0644.
    QCOMPARE(modeOf(path), mode_t(0666 & ~mask));
#endif
}

// The old sizes lie above, at and below the 128 bytes of a block. After 200 bytes nothing of the
// old tail may remain, and after 10 the file must have grown.
void TestSetupFile::writeReplaces_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("oldSize");

    QTest::newRow("owner only, longer file") << 0600 << 200;
    QTest::newRow("group reads, same size") << 0640 << 128;
    // Under a common mask of 022 a newly created file would get 0644, so this row shows that the
    // old mode is carried over despite the mask.
    QTest::newRow("everyone writes, shorter file") << 0666 << 10;
}

void TestSetupFile::writeReplaces()
{
    QFETCH(int, mode);
    QFETCH(int, oldSize);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("old.eep"));
    QVERIFY(writeBytes(path, QByteArray(oldSize, 'x')));
#ifndef Q_OS_WIN
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
#else
    Q_UNUSED(mode); // Windows knows no such modes: only the content is the case there
#endif

    const auto failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    QCOMPARE(readBytes(path).toHex(' '), OtherBlock.toHex(' '));
#ifndef Q_OS_WIN
    // Replacing a file must not change who may use it: the mode set before the save has to be
    // there afterwards.
    QCOMPARE(modeOf(path), mode_t(mode));
#endif
    QCOMPARE(entriesOf(dir.path()), QStringList { QStringLiteral("old.eep") });
}

#ifndef Q_OS_WIN
// "existing" names a file made before the save, and "written" the file that must hold the block
// afterwards. Rows that must fail leave "written" empty and give the message instead.
void TestSetupFile::writeThroughLink_data()
{
    QTest::addColumn<QStringList>("links"); // name, target, name, target...: the first is saved
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("error");

    // The folder holds an empty folder "sub".
    QTest::newRow("link to a file") << QStringList { "link.eep", "target.eep" } << "target.eep"
                                    << "target.eep" << QString();
    QTest::newRow("dangling link: its target is made")
        << QStringList { "link.eep", "made.eep" } << QString() << "made.eep" << QString();
    QTest::newRow("dangling link into a folder")
        << QStringList { "link.eep", "sub/made.eep" } << QString() << "sub/made.eep" << QString();
    QTest::newRow("link to a dangling link")
        << QStringList { "link.eep", "middle.eep", "middle.eep", "made.eep" } << QString()
        << "made.eep" << QString();
    QTest::newRow("dangling link into a missing folder") << QStringList { "link.eep",
        "nofolder/made.eep" } << QString() << QString() << "Invalid filename";
    // On Linux 40 is ELOOP, the system's error for too many links; it has no wording of its own
    // and so appears by number.
    QTest::newRow("links in a loop") << QStringList { "a.eep", "b.eep", "b.eep", "a.eep" }
                                     << QString() << QString() << "I/O error 40";
}

// Saves through the first link of the row, then checks that the block arrived at the end of the
// chain and that the links themselves were not replaced by files.
void TestSetupFile::writeThroughLink()
{
    QFETCH(QStringList, links);
    QFETCH(QString, existing);
    QFETCH(QString, written);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    if (!existing.isEmpty())
        QVERIFY(writeBytes(dir.filePath(existing), StartBlock));
    QStringList expectedEntries { QStringLiteral("sub") };
    for (qsizetype i = 0; i + 1 < links.size(); i += 2) {
        // The target is stored as given, without the folder's path, so the system resolves it
        // relative to the folder the link is in.
        QCOMPARE(::symlink(QFile::encodeName(links[i + 1]).constData(),
                     QFile::encodeName(dir.filePath(links[i])).constData()),
            0);
        expectedEntries << links[i];
    }

    const QString saved = dir.filePath(links.first());
    const auto failure = failureOf([&] { setup::writeSetupFile(saved, toBlock(OtherBlock)); });
    if (error.isEmpty()) {
        QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
        QCOMPARE(readBytes(dir.filePath(written)).toHex(' '), OtherBlock.toHex(' '));
        // Only the first part of the path appears in the top folder: "sub/made.eep" adds "sub",
        // which is listed already, and "made.eep" adds itself.
        expectedEntries << written.section(QLatin1Char('/'), 0, 0);
    } else {
        QVERIFY(failure);
        QCOMPARE(failure->second, error);
    }
    // Every link stays the link it was; nothing else was made.
    for (qsizetype i = 0; i + 1 < links.size(); i += 2)
        QCOMPARE(linkTargetOf(dir.filePath(links[i])), QFile::encodeName(links[i + 1]));
    if (!existing.isEmpty())
        expectedEntries << existing;
    // An overwritten target is added both as written and as existing, and "sub" can come twice,
    // whereas a folder lists each name once. Sorting then gives the order of entriesOf().
    expectedEntries.removeDuplicates();
    expectedEntries.sort();
    QCOMPARE(entriesOf(dir.path()), expectedEntries);
    // Covers the one row that writes into "sub"; in the others the folder must still be empty.
    QCOMPARE(entriesOf(dir.filePath(QStringLiteral("sub"))),
        written.startsWith(QLatin1String("sub/")) ? QStringList { QStringLiteral("made.eep") }
                                                  : QStringList());
}
#endif

void TestSetupFile::writeProtectedFileStays_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("asNobody");

    // When run as root, the system itself would let this save through, so the save has to heed the
    // missing write permission on its own.
    QTest::newRow("read-only, as this user") << 0444 << false;
#ifndef Q_OS_WIN
    // Root, which CI runs as, passes every permission check but this one.
    QTest::newRow("read-only, as nobody") << 0444 << true;
    QTest::newRow("no permission at all, as this user") << 0000 << false;
    QTest::newRow("read and execute, as this user") << 0555 << false;
#endif
}

// A write-protected file must not be changed, nor replaced by a new one, even though its folder
// can be written and would allow a replacement.
void TestSetupFile::writeProtectedFileStays()
{
    QFETCH(int, mode);
    QFETCH(bool, asNobody);
    if (asNobody)
        RUN_WITHOUT_ROOT();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("protected.eep"));
    QVERIFY(writeBytes(path, StartBlock));
#ifdef Q_OS_WIN
    Q_UNUSED(mode); // the read-only flag is the one protection there
    QVERIFY(setWriteProtected(path, true));
#else
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
#endif

    // The refusal must come as access denied, whichever bits other than the write bits are set.
    const auto failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    QVERIFY(failure);
    QCOMPARE(failure->second, QStringLiteral("File access denied"));
    QCOMPARE(failure->first, 5);
#ifndef Q_OS_WIN
    // Compared before the protection is lifted below, since lifting it changes the mode.
    QCOMPARE(modeOf(path), mode_t(mode));
#endif
    QCOMPARE(entriesOf(dir.path()), QStringList { QStringLiteral("protected.eep") });
    // With mode 0000 the owner could not read the file back, so read access has to be restored
    // before the content is compared.
    QVERIFY(setWriteProtected(path, false));
    QCOMPARE(readBytes(path), StartBlock);
}

#ifndef Q_OS_WIN
// Targets that take the bytes but must not be swapped for a regular file. In the rows without a
// reader, 6 is ENXIO, which the system gives when a pipe is opened for writing without waiting and
// no one has it open for reading.
void TestSetupFile::writeNotAFile_data()
{
    QTest::addColumn<QString>("target"); // a named pipe made for the case, or a device
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("withReader");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<QString>("error");

    const QString pipe = QStringLiteral("pipe");
    QTest::newRow("named pipe with a reader") << pipe << false << true << false << QString();
    QTest::newRow("link to a named pipe with a reader")
        << pipe << true << true << false << QString();
    // Fails at once: no wait for a reader that may never come.
    QTest::newRow("named pipe without a reader")
        << pipe << false << false << false << QStringLiteral("I/O error 6");
    QTest::newRow("link to a named pipe without a reader")
        << pipe << true << false << false << QStringLiteral("I/O error 6");
    // The machine's own /dev/null, only as nobody, who may write it but can replace
    // nothing in /dev: a save that tried could not harm the machine.
    const QString device = QStringLiteral("/dev/null");
    QTest::newRow("device") << device << false << false << true << QString();
    QTest::newRow("link to a device") << device << true << false << true << QString();
}

// Saves to a pipe or device, directly or through a link, and checks that the bytes went into it
// and that it is still the same kind of thing. The save runs in its own thread, so that one which
// blocks can be noticed and released.
void TestSetupFile::writeNotAFile()
{
    QFETCH(QString, target);
    QFETCH(bool, throughLink);
    QFETCH(bool, withReader);
    QFETCH(bool, asNobody);
    QFETCH(QString, error);
    if (asNobody)
        RUN_WITHOUT_ROOT();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList expectedEntries;
    // "pipe" in the table is only a marker; here it becomes the path of a pipe made in the
    // temporary folder. Other targets are used as they are.
    if (target == QLatin1String("pipe")) {
        target = dir.filePath(QStringLiteral("pipe.eep"));
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0666), 0);
        expectedEntries << QStringLiteral("pipe.eep");
    }
    const QByteArray nativeTarget = QFile::encodeName(target);
    // Remembers the type before the save for the comparison at the end. Links are not followed, so
    // a link put in the target's place would count as a change.
    const auto kind = entryOf(target).st_mode & S_IFMT;
    // Stops before the save if the target is missing or is a regular file, which the save could
    // replace.
    QVERIFY(kind == S_IFIFO || kind == S_IFCHR);
    QString saved = target;
    if (throughLink) {
        saved = dir.filePath(QStringLiteral("link.eep"));
        QCOMPARE(::symlink(nativeTarget.constData(), QFile::encodeName(saved).constData()), 0);
        expectedEntries << QStringLiteral("link.eep");
    }
    // The reader must be open before the save starts. Without O_NONBLOCK this open would itself
    // wait for a writer, which comes only later.
    const int reader
        = withReader ? ::open(nativeTarget.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    // Set up before the first check that can return, so the descriptor is closed on every way out.
    auto closeReader = qScopeGuard([&] {
        if (reader >= 0)
            ::close(reader);
    });
    QVERIFY(!withReader || reader >= 0);

    auto saving = std::async(std::launch::async,
        [&] { return failureOf([&] { setup::writeSetupFile(saved, toBlock(OtherBlock)); }); });
    if (saving.wait_for(10s) != std::future_status::ready) {
        // Free a save stuck waiting for a reader before failing.
        const int late = ::open(nativeTarget.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The late reader stays open until the save has ended. Closed earlier, it would leave the
        // save writing to a pipe without a reader, which by default raises SIGPIPE and ends the
        // process.
        saving.wait();
        if (late >= 0)
            ::close(late);
        QFAIL("the save waited for a reader");
    }
    const auto failure = saving.get();
    if (error.isEmpty()) {
        QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    } else {
        QVERIFY(failure);
        QCOMPARE(failure->second, error);
    }
    if (withReader) {
        // The buffer is larger than a block, so surplus bytes would raise the count above 128 and
        // be noticed. The open reader keeps the data in the pipe after the writer has closed it.
        QByteArray got(256, '\0');
        const ssize_t n = ::read(reader, got.data(), got.size());
        QCOMPARE(n, ssize_t(128));
        QCOMPARE(got.left(128).toHex(' '), OtherBlock.toHex(' '));
    }
    // Still what it was, not a file in its place.
    QCOMPARE(entryOf(target).st_mode & S_IFMT, kind);
    if (throughLink)
        QCOMPARE(linkTargetOf(saved), nativeTarget);
    // The pipe is added before the link, so the list has to be sorted to match the folder's
    // listing.
    expectedEntries.sort();
    QCOMPARE(entriesOf(dir.path()), expectedEntries);
}

// Where replacing the file would harm it or is refused, the save writes into the file
// itself: the same file, with its names, owners and permissions, now holds the block.
void TestSetupFile::writeInPlace_data()
{
    // writeInPlace() compares these words literally. One that matches nothing there arranges
    // nothing, and the row would then test a plain file.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<int>("oldSize");

    // A temporary file cannot be created in such a folder, but the file itself may still be
    // written. Root could write the folder anyway, hence the run as nobody. The 200 old bytes must
    // also be cut to 128.
    QTest::newRow("folder the user may not write, longer file") << "locked folder" << true << 200;
    // Putting a new file under one name would leave the other name with the old content.
    QTest::newRow("second hard link, shorter file") << "hard link" << false << 10;
    // A file made anew would belong to the user who saves. The size of 128 keeps ownership the
    // only thing at stake in this row.
    QTest::newRow("another user's file") << "other owner" << false << 128;
    QTest::newRow("another group's file") << "other group" << false << 128;
#ifdef Q_OS_LINUX
    // What a file made anew in its place would lose: its access control list or, here,
    // an attribute of its user's.
    QTest::newRow("file with an extended attribute") << "attribute" << false << 128;
    // A file bound over another name, as containers and sandboxes give files: the name
    // cannot be replaced at all.
    QTest::newRow("bind-mounted file") << "bind mount" << false << 200;
#endif
}

// Arranges one situation, records the file's identity, saves, and requires the same inode, link
// count, owner, group and mode with the new content. A replacement would show as a different inode
// even if all else had been copied.
void TestSetupFile::writeInPlace()
{
    QFETCH(QString, situation);
    QFETCH(bool, asNobody);
    QFETCH(int, oldSize);
    if (asNobody)
        RUN_WITHOUT_ROOT();
    const bool otherOwner = situation == QLatin1String("other owner");
    const bool otherGroup = situation == QLatin1String("other group");
    if ((otherOwner || otherGroup) && ::geteuid() != 0)
        QSKIP("Giving a file to another user or group needs root");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder of its own inside the temporary one: it can be locked without touching its parent,
    // and the file bound in later lies outside the listing that is compared.
    const QString folder = dir.filePath(QStringLiteral("files"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("files")));
    const QString path = folder + QStringLiteral("/old.eep");
    const QString otherName = folder + QStringLiteral("/other.eep");
    QVERIFY(writeBytes(path, QByteArray(oldSize, 'x')));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0664), 0);
    if (situation == QLatin1String("hard link"))
        QCOMPARE(
            ::link(QFile::encodeName(path).constData(), QFile::encodeName(otherName).constData()),
            0);
    // nobody and nogroup, as the unprivileged runs use them.
    if (otherOwner)
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    // An owner of -1 tells chown() to leave the owner as it is, so only the group differs.
    if (otherGroup)
        QCOMPARE(::chown(QFile::encodeName(path).constData(), uid_t(-1), 65534), 0);
#ifdef Q_OS_LINUX
    const char *const attribute = "user.kestrova.note";
    // The length of 4 leaves out the terminating zero, so exactly the letters of "kept" are
    // stored.
    if (situation == QLatin1String("attribute")
        && ::setxattr(QFile::encodeName(path).constData(), attribute, "kept", 4, 0) != 0)
        QSKIP("This file system takes no user attributes");
    // Set only for the bind mount. It then tells both the clean-up and the last check that there
    // is a mount to undo.
    std::optional<QString> boundFile;
    // The new mount namespace is not left again, so cases that run later in this process stay in
    // it.
    if (situation == QLatin1String("bind mount")) {
        if (::geteuid() != 0)
            QSKIP("Binding a file into place needs root");
        // A mount namespace of this thread's own, private, so that nothing reaches the
        // machine's mounts; the file that is bound holds what the name shows.
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("No mount namespace of its own for this test");
        boundFile = dir.filePath(QStringLiteral("bound.eep"));
        // The filled file moves away and an empty one takes its name as the place to mount on.
        // Once bound, the name shows the 200 old bytes, and a save has to reach the file that was
        // moved.
        QVERIFY(QFile::rename(path, *boundFile));
        QVERIFY(writeBytes(path, QByteArray()));
        QCOMPARE(::mount(QFile::encodeName(*boundFile).constData(),
                     QFile::encodeName(path).constData(), nullptr, MS_BIND, nullptr),
            0);
    }
    // Covers a check that fails while the file is bound. It is declared after the temporary folder
    // and so runs before that is removed. MNT_DETACH works even if the file is still in use.
    auto unbind = qScopeGuard([&] {
        if (boundFile)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    });
#endif
    // Taken once the situation is arranged, so a second hard link counts among the expected
    // entries.
    const QStringList entriesBefore = entriesOf(folder);
    if (situation == QLatin1String("locked folder"))
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    // Like the mount, the lock has to be undone before the temporary folder is removed, because
    // files in a folder without write permission cannot be deleted by its owner. For the other
    // situations this changes nothing that is still checked.
    auto unlock = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0755); });
    // Recorded last, since linking, changing the owner and binding all alter what is compared.
    const struct stat before = entryOf(path);

    const auto failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    QCOMPARE(readBytes(path).toHex(' '), OtherBlock.toHex(' '));
    const struct stat after = entryOf(path);
    // The same inode number is the proof that the file was written and not replaced.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_nlink, before.st_nlink);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(entriesOf(folder), entriesBefore);
    // Both names lead to one file, so the block must be readable through the second as well.
    if (situation == QLatin1String("hard link"))
        QCOMPARE(readBytes(otherName).toHex(' '), OtherBlock.toHex(' '));
#ifdef Q_OS_LINUX
    if (situation == QLatin1String("attribute")) {
        // 8 zeroed bytes for a value of 4 leave a terminating zero behind it, which building the
        // QByteArray below relies on.
        char value[8] {};
        QCOMPARE(::getxattr(QFile::encodeName(path).constData(), attribute, value, sizeof value),
            ssize_t(4));
        QCOMPARE(QByteArray(value), QByteArray("kept"));
    }
    if (boundFile) {
        // The mount is undone here by hand, so the guard must not do it a second time. With the
        // name free again, the moved file is read directly to show that the block reached it.
        unbind.dismiss();
        QCOMPARE(::umount2(QFile::encodeName(path).constData(), 0), 0);
        QCOMPARE(readBytes(*boundFile).toHex(' '), OtherBlock.toHex(' '));
    }
#endif
}

// A path so near the system's length limit that the temporary file's longer name does
// not fit: the save writes in place rather than calling the name invalid.
void TestSetupFile::writeLongPath_data()
{
    // Both rows are needed: a new file has to be created at the long path itself, while an
    // existing one has to be overwritten there.
    QTest::addColumn<bool>("existing");

    QTest::newRow("new file") << false;
    QTest::newRow("existing file") << true;
}

void TestSetupFile::writeLongPath()
{
    QFETCH(bool, existing);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 4096 bytes with the terminating zero is Linux's limit; the temporary name adds at
    // least 7 bytes.
    constexpr qsizetype pathLength = 4090;
    const QString name = QStringLiteral("long.eep");
    QString folder = dir.path();
    // Adds folders until the full path has exactly the wanted length. With 50 bytes left to add,
    // room is 49, and a slash with 49 letters makes 50. A part has at most 200 letters, below the
    // usual limit of 255 for one name.
    while (folder.size() + 1 + name.size() < pathLength) {
        const qsizetype room = pathLength - (folder.size() + 1 + name.size()) - 1;
        folder += QLatin1Char('/') + QString(std::min<qsizetype>(room, 200), QLatin1Char('d'));
        // Created level by level, since mkdir() makes only the last folder of a path.
        QCOMPARE(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    }
    const QString path = folder + QLatin1Char('/') + name;
    // The system's limit counts encoded bytes, while the loop counted characters. At 4090, the 7
    // extra bytes and the terminating zero would make 4098, over the limit of 4096.
    QCOMPARE(QFile::encodeName(path).size(), pathLength);
    if (existing)
        QVERIFY(writeBytes(path, StartBlock));

    const auto failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    QCOMPARE(readBytes(path).toHex(' '), OtherBlock.toHex(' '));
    QCOMPARE(entriesOf(folder), QStringList { name });
}

// A save that stops after part of the block (here at a file size limit, as on a full
// disk) reports it and leaves no temporary file behind. A replaced file keeps its old
// content whole; a file written in place was never emptied first, so it keeps its
// length.
void TestSetupFile::writeStoppedPartWay_data()
{
    QTest::addColumn<bool>("hardLink");
    QTest::addColumn<QByteArray>("left");

    QTest::newRow("replaced through a temporary file") << false << StartBlock;
    // The limit lets 100 bytes through, so the file ends up with 100 new bytes followed by the
    // last 28 old ones, 128 in all.
    QTest::newRow("written in place, second hard link")
        << true << (OtherBlock.left(100) + StartBlock.mid(100));
}

// Makes the system refuse to let a file grow past 100 bytes and saves a block of 128. The second
// hard link decides which way the save goes: without it through a temporary file, with it into the
// file itself.
void TestSetupFile::writeStoppedPartWay()
{
    QFETCH(bool, hardLink);
    QFETCH(QByteArray, left);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("kept.eep"));
    QVERIFY(writeBytes(path, StartBlock));
    QStringList expectedEntries { QStringLiteral("kept.eep") };
    if (hardLink) {
        QCOMPARE(::link(QFile::encodeName(path).constData(),
                     QFile::encodeName(dir.filePath(QStringLiteral("other.eep"))).constData()),
            0);
        expectedEntries << QStringLiteral("other.eep");
    }

    rlimit before {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going over the size limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored, the write fails with an error that the save can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without special rights.
    small.rlim_cur = 100;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::optional<std::pair<int, QString>> failure;
    {
        // The limit holds for every file the process writes, a test log included. The block
        // therefore ends, and the guard restores limit and signal handler, before the first check
        // can print anything.
        auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, oldHandler);
        });
        // The optional lives outside the block, so the result is still there once the limits are
        // restored.
        failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    }

    QVERIFY(failure);
    QCOMPARE(failure->second, QStringLiteral("Disk full"));
    QCOMPARE(failure->first, 101);
    QCOMPARE(readBytes(path).toHex(' '), left.toHex(' '));
    // In the replacing row the partly written temporary file must be gone again; in the other both
    // names must remain.
    QCOMPARE(entriesOf(dir.path()), expectedEntries);
}

// Uses up the process's file descriptors, then tries a load and a save. Both must name the
// shortage and not blame the path, and the save must leave no file behind.
void TestSetupFile::tooManyOpenFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString existing = QStringLiteral(TEST_DATA_DIR "/default.eep");
    const QString fresh = dir.filePath(QStringLiteral("fresh.eep"));

    rlimit before {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit small = before;
    // At most 64, so that few descriptors have to be taken; a limit that is already lower is kept.
    small.rlim_cur = std::min<rlim_t>(before.rlim_cur, 64);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &small), 0);
    std::vector<int> taken;
    std::optional<std::pair<int, QString>> readFailure;
    std::optional<std::pair<int, QString>> writeFailure;
    {
        // Gives the descriptors back and restores the limit before the checks, since listing the
        // folder needs a free descriptor itself.
        auto release = qScopeGuard([&] {
            for (int fd : taken)
                ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &before);
        });
        // Copies of the standard error descriptor fill the table until dup() returns -1, which
        // leaves none for the calls below.
        for (int fd = ::dup(2); fd >= 0; fd = ::dup(2))
            taken.push_back(fd);
        readFailure = failureOf([&] { setup::readSetupFile(existing); });
        // The save comes second on purpose of neither call depending on the other: a failed load
        // frees no descriptor that was taken here.
        writeFailure = failureOf([&] { setup::writeSetupFile(fresh, toBlock(OtherBlock)); });
    }

    QVERIFY(readFailure);
    QCOMPARE(readFailure->second, QStringLiteral("Too many open files"));
    QVERIFY(writeFailure);
    QCOMPARE(writeFailure->second, QStringLiteral("Too many open files"));
    QCOMPARE(entriesOf(dir.path()), QStringList());
}
#endif

void TestSetupFile::systemErrors_data()
{
    using Kind = setup::native::SystemError::Kind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QString denied = QStringLiteral("File access denied");
    QTest::newRow("EISDIR") << Kind::Errno << int(EISDIR) << true << 5 << denied;
    // Windows numbers its errors otherwise: 21 is ERROR_NOT_READY there, not EISDIR.
    QTest::newRow("ERROR_NOT_READY") << Kind::Win32 << 21 << true << 21 << "I/O error 21";
    QTest::newRow("EACCES") << Kind::Errno << int(EACCES) << true << 5 << denied;
    QTest::newRow("ERROR_INVALID_DATA, 13 too")
        << Kind::Win32 << 13 << true << 13 << "I/O error 13";
    QTest::newRow("ERROR_ACCESS_DENIED") << Kind::Win32 << 5 << true << 5 << denied;
    QTest::newRow("ERROR_SHARING_VIOLATION") << Kind::Win32 << 32 << true << 5 << denied;
    QTest::newRow("ERROR_UNABLE_TO_REMOVE_REPLACED") << Kind::Win32 << 1175 << true << 5 << denied;
    QTest::newRow("ERROR_FILE_NOT_FOUND") << Kind::Win32 << 2 << true << 2 << "File not found";
    QTest::newRow("ERROR_FILE_NOT_FOUND, no folder")
        << Kind::Win32 << 2 << false << 3 << "Invalid filename";
    QTest::newRow("ERROR_PATH_NOT_FOUND") << Kind::Win32 << 3 << true << 3 << "Invalid filename";
    QTest::newRow("ERROR_DISK_FULL") << Kind::Win32 << 112 << true << 101 << "Disk full";
    QTest::newRow("ENOSPC") << Kind::Errno << int(ENOSPC) << true << 101 << "Disk full";
    QTest::newRow("ERROR_TOO_MANY_OPEN_FILES")
        << Kind::Win32 << 4 << true << 4 << "Too many open files";
}

// The error numbers of the C library and of the Windows API are told apart: each goes
// to the run-time code by its own numbering.
void TestSetupFile::systemErrors()
{
    using setup::native::SystemError;
    QFETCH(SystemError::Kind, kind);
    QFETCH(int, number);
    QFETCH(bool, folderExists);
    QFETCH(int, code);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = folderExists ? dir.filePath(QStringLiteral("a.eep"))
                                      : dir.filePath(QStringLiteral("gone/a.eep"));
    const setup::InOutError error = setup::native::errorFor(SystemError { kind, number }, path);
    QCOMPARE(error.errorCode(), code);
    QCOMPARE(QString::fromUtf8(error.what()), message);
}

#ifdef Q_OS_WIN
bool runsUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A save replaces the content, not the file: what the user gave the file stays.
void TestSetupFile::writeKeepsTheFilesAttributes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("kept.eep"));
    if (runsUnderWine())
        QSKIP("Wine's ReplaceFileW gives the file the new one's attributes; Windows keeps them");
    QVERIFY(writeBytes(path, StartBlock));
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    QVERIFY(SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));

    const auto failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    QCOMPARE(readBytes(path), OtherBlock);
    QVERIFY(GetFileAttributesW(native.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

// Another program that holds the file without delete sharing, as editors and virus
// scanners do for a moment, delays the save instead of failing it.
void TestSetupFile::writeWaitsForAProgramHoldingTheFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("held.eep"));
    QVERIFY(writeBytes(path, StartBlock));
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE held = CreateFileW(native.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    std::thread other([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        CloseHandle(held);
    });
    const auto failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    other.join();
    QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    QCOMPARE(readBytes(path), OtherBlock);
    // Wine's ReplaceFileW leaves a copy of its own (rf*.tmp) behind at each refusal.
    if (!runsUnderWine())
        QCOMPARE(entriesOf(dir.path()), QStringList { QStringLiteral("held.eep") });
}

// A ReplaceFileW and a MoveFileExW that follow a script: one step per call, the last one
// for every call after it. "system" makes the real call; a number fails the call with
// that error after doing what Windows documents for it: 1176 takes the old file from
// its name, 1177 gives the old file a name of its own, any other number leaves both
// files as they are.
class ScriptedReplace {
public:
    ScriptedReplace(QStringList replaceSteps, QStringList moveSteps)
        : m_replaceSteps(std::move(replaceSteps))
        , m_moveSteps(std::move(moveSteps))
    {
        m_before = setup::native::useReplaceCalls({
            [this](const wchar_t *replaced, const wchar_t *replacement) {
                return replace(replaced, replacement);
            },
            [this](const wchar_t *from, const wchar_t *to) { return move(from, to); },
            [this](unsigned long ms) { pausedMs += ms; },
        });
    }
    ~ScriptedReplace() { setup::native::useReplaceCalls(m_before); }

    unsigned long pausedMs = 0;
    int replaces = 0;

private:
    static QString next(const QStringList &steps, int &taken)
    {
        return steps.value(std::min<qsizetype>(taken++, steps.size() - 1));
    }
    unsigned long replace(const wchar_t *replaced, const wchar_t *replacement)
    {
        ++replaces;
        const QString step = next(m_replaceSteps, m_replaceCalls);
        if (step == QLatin1String("system"))
            return ReplaceFileW(replaced, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                       nullptr, nullptr)
                ? ERROR_SUCCESS
                : GetLastError();
        const unsigned long error = step.toULong();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT)
            DeleteFileW(replaced);
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
            MoveFileW(replaced, (std::wstring(replaced) + L".old").c_str());
        return error;
    }
    unsigned long move(const wchar_t *from, const wchar_t *to)
    {
        const QString step = next(m_moveSteps, m_moveCalls);
        if (step == QLatin1String("system"))
            return MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS : GetLastError();
        return step.toULong();
    }

    QStringList m_replaceSteps;
    QStringList m_moveSteps;
    int m_replaceCalls = 0;
    int m_moveCalls = 0;
    setup::native::ReplaceCalls m_before;
};

void TestSetupFile::replaceRefused_data()
{
    QTest::addColumn<bool>("oldFile");
    QTest::addColumn<QStringList>("replaceSteps");
    QTest::addColumn<QStringList>("moveSteps");
    QTest::addColumn<int>("code"); // 0: saved
    QTest::addColumn<QByteArray>("content"); // of the file saved to; empty: none there
    QTest::addColumn<QStringList>("others"); // what else the folder holds; "*.tmp": one
    QTest::addColumn<int>("pausedMs");

    const QStringList system { QStringLiteral("system") };
    // ERROR_ACCESS_DENIED: a scanner has the fresh temporary file open for a moment.
    QTest::newRow("access denied for a moment, then replaced")
        << true << QStringList { "5", "5", "5", "system" } << system << 0 << OtherBlock
        << QStringList() << 150;
    // Neither a scanner's moment nor a program's hold ends: the file may still be written.
    QTest::newRow("access denied throughout: written in place")
        << true << QStringList { "5" } << system << 0 << OtherBlock << QStringList() << 2000;
    QTest::newRow("ERROR_UNABLE_TO_REMOVE_REPLACED throughout: written in place")
        << true << QStringList { "1175" } << system << 0 << OtherBlock << QStringList() << 2000;
    QTest::newRow("ERROR_SHARING_VIOLATION throughout: written in place")
        << true << QStringList { "32" } << system << 0 << OtherBlock << QStringList() << 2000;
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT: the old file is gone, the new one has its
    // temporary name, which then becomes the file's.
    QTest::newRow("1176, then moved into the name")
        << true << QStringList { "1176" } << system << 0 << OtherBlock << QStringList() << 0;
    QTest::newRow("1176, the move refused a moment")
        << true << QStringList { "1176" } << QStringList { "5", "5", "system" } << 0 << OtherBlock
        << QStringList() << 100;
    // The only copy left is never removed, and the message names it.
    QTest::newRow("1176, the move refused throughout: the temporary file kept")
        << true << QStringList { "1176" } << QStringList { "5" } << 1176 << QByteArray()
        << QStringList { "*.tmp" } << 2000;
    QTest::newRow("1176, the move failing otherwise: the temporary file kept")
        << true << QStringList { "1176" } << QStringList { "87" } << 1176 << QByteArray()
        << QStringList { "*.tmp" } << 0;
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old file is under another name.
    QTest::newRow("1177, then moved into the name")
        << true << QStringList { "1177" } << system << 0 << OtherBlock
        << QStringList { "saved.eep.old" } << 0;
    QTest::newRow("1177, the move refused throughout: the temporary file kept")
        << true << QStringList { "1177" } << QStringList { "5" } << 1177 << QByteArray()
        << QStringList { "*.tmp", "saved.eep.old" } << 2000;
    // ERROR_INVALID_PARAMETER: both files stay as they were.
    QTest::newRow("another failure: the old file stays")
        << true << QStringList { "87" } << system << 87 << StartBlock << QStringList() << 0;
    QTest::newRow("a new file, its move refused throughout: written in place")
        << false << system << QStringList { "5" } << 0 << OtherBlock << QStringList() << 2000;
    QTest::newRow("a new file, its move failing otherwise")
        << false << system << QStringList { "87" } << 87 << QByteArray() << QStringList() << 0;
}

// What Windows documents of each refusal decides what the save does: wait, write in
// place, or keep the new content where it is. Nothing is ever lost from both names.
void TestSetupFile::replaceRefused()
{
    QFETCH(bool, oldFile);
    QFETCH(QStringList, replaceSteps);
    QFETCH(QStringList, moveSteps);
    QFETCH(int, code);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, others);
    QFETCH(int, pausedMs);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("saved.eep"));
    if (oldFile)
        QVERIFY(writeBytes(path, StartBlock));
    std::optional<std::pair<int, QString>> failure;
    unsigned long paused = 0;
    {
        ScriptedReplace script(replaceSteps, moveSteps);
        failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
        paused = script.pausedMs;
    }
    if (code == 0)
        QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    else
        QCOMPARE(failure ? failure->first : 0, code);
    QCOMPARE(QFileInfo::exists(path), !content.isEmpty());
    if (!content.isEmpty())
        QCOMPARE(readBytes(path).toHex(' '), content.toHex(' '));
    // The tries end: patience is a bounded number of pauses.
    QCOMPARE(int(paused), pausedMs);

    QStringList left = entriesOf(dir.path());
    left.removeOne(QStringLiteral("saved.eep"));
    const auto temporary = std::find_if(left.cbegin(), left.cend(),
        [](const QString &name) { return name.endsWith(QLatin1String(".tmp")); });
    const qsizetype kept = temporary == left.cend() ? -1 : temporary - left.cbegin();
    if (others.contains(QStringLiteral("*.tmp"))) {
        QVERIFY2(kept >= 0, qPrintable(left.join(QLatin1Char(' '))));
        const QString keptPath = dir.filePath(left.takeAt(kept));
        QCOMPARE(readBytes(keptPath).toHex(' '), OtherBlock.toHex(' '));
        // The box says where the new setup is and what to do with it.
        QVERIFY(failure);
        QVERIFY2(failure->second.contains(QDir::toNativeSeparators(keptPath)),
            qPrintable(failure->second));
        QVERIFY2(failure->second.contains(QStringLiteral("Rename it to \"saved.eep\"")),
            qPrintable(failure->second));
        others.removeOne(QStringLiteral("*.tmp"));
    }
    QCOMPARE(left, others);
}
#endif

// Creates an application object without a GUI, so no display is needed. runAsNobody() relies on it
// for the executable's path, and on this main function to accept the name of a single case as an
// argument.
QTEST_GUILESS_MAIN(TestSetupFile)
#include "tst_setupfile.moc"
