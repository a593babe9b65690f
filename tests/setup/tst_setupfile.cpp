#include "setupfile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

QByteArray blockBytes(const char *head)
{
    QByteArray bytes = QByteArray::fromHex(head);
    bytes.append(128 - bytes.size(), char(0xFF));
    return bytes;
}

QByteArray bytesOf(const setup::SetupBlock &block)
{
    return QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size()));
}

setup::SetupBlock toBlock(const QByteArray &bytes)
{
    setup::SetupBlock block {};
    std::copy_n(bytes.begin(), block.size(), block.begin());
    return block;
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t modeOf(const QString &path)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// The code and message an operation throws; nullopt when it throws nothing.
template <typename F> std::optional<std::pair<int, QString>> failureOf(F &&operation)
{
    try {
        operation();
    } catch (const setup::InOutError &e) {
        return std::pair { e.errorCode(), QString::fromUtf8(e.what()) };
    }
    return std::nullopt;
}

const QByteArray StartBlock = blockBytes("10202020FE0204400F");
const QByteArray OtherBlock = blockBytes("10414243C002FF40C8");

} // namespace

// File modes do not stop root. As root, a case that needs them runs again in a child
// process as nobody; everywhere else it runs in place.
#define RUN_WITHOUT_ROOT()                                                                         \
    do {                                                                                           \
        if (::geteuid() == 0) {                                                                    \
            runAsNobody();                                                                         \
            return;                                                                                \
        }                                                                                          \
    } while (false)

class TestSetupFile : public QObject {
    Q_OBJECT
private slots:
    void messages_data();
    void messages();
    void readFixture_data();
    void readFixture();
    void pathFailure_data();
    void pathFailure();
    void readNamedPipeDoesNotWait();
    void readWriteProtectedFile();
    void readWithoutPermission();
    void writeNewFile();
    void writeReplaces_data();
    void writeReplaces();
    void writeThroughLink();
    void writeProtectedFileStays();
    void writeInProtectedFolder();
    void writeStoppedPartWay();
    void tooManyOpenFiles();

private:
    void runAsNobody();
};

void TestSetupFile::runAsNobody()
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("Running as root, which file modes do not stop, and setpriv is not there to run "
              "this case as nobody");
    QString testCase = QString::fromLatin1(QTest::currentTestFunction());
    if (const char *tag = QTest::currentDataTag())
        testCase += QLatin1Char(':') + QString::fromLatin1(tag);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(setpriv,
        { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
            QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(), testCase });
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    if (!child.waitForFinished(60'000)) {
        child.kill();
        child.waitForFinished();
        QFAIL("the unprivileged run did not finish");
    }
    const QByteArray output = child.readAll();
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
    QTest::newRow("other code") << 32 << "I/O error 32";
}

void TestSetupFile::messages()
{
    QFETCH(int, code);
    QFETCH(QString, message);

    const setup::InOutError error(code);
    QCOMPARE(QString::fromUtf8(error.what()), message);
    QCOMPARE(error.errorCode(), code);
}

void TestSetupFile::readFixture_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("error");

    QTest::newRow("128 bytes") << "default.eep" << StartBlock << QString();
    QTest::newRow("200 bytes, the first 128 taken") << "long200.eep" << OtherBlock << QString();
    QTest::newRow("lead byte 0 loads like any other")
        << "oddlead.eep" << (QByteArray::fromHex("00E6F8E577071100") + QByteArray(120, '\0'))
        << QString();
    QTest::newRow("0 bytes") << "empty.eep" << QByteArray() << "Read beyond end of file";
    QTest::newRow("127 bytes") << "short127.eep" << QByteArray() << "Read beyond end of file";
}

void TestSetupFile::readFixture()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, block);
    QFETCH(QString, error);

    const QString path = QStringLiteral(TEST_DATA_DIR "/") + file;
    QVERIFY2(QFile::exists(path), qPrintable(path));
    setup::SetupBlock read {};
    const auto failure = failureOf([&] { read = setup::readSetupFile(path); });
    if (error.isEmpty()) {
        QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
        QCOMPARE(bytesOf(read).toHex(' '), block.toHex(' '));
    } else {
        QVERIFY(failure);
        QCOMPARE(failure->second, error);
        QCOMPARE(failure->first, 100);
    }
}

void TestSetupFile::pathFailure_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // The folder holds a file "plain.eep" and a folder "sub".
    QTest::newRow("load missing file") << false << "missing.eep" << 2 << "File not found";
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
    const auto failure = save ? failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); })
                              : failureOf([&] { setup::readSetupFile(path); });
    QVERIFY(failure);
    QCOMPARE(failure->second, message);
    QCOMPARE(failure->first, code);
    // Nothing was made, left behind or changed.
    QCOMPARE(entriesOf(dir.path()),
        (QStringList { QStringLiteral("plain.eep"), QStringLiteral("sub") }));
    QCOMPARE(entriesOf(dir.filePath(QStringLiteral("sub"))), QStringList());
    QCOMPARE(readBytes(dir.filePath(QStringLiteral("plain.eep"))), StartBlock);
}

void TestSetupFile::readNamedPipeDoesNotWait()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("pipe.eep"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    auto reading = std::async(
        std::launch::async, [&] { return failureOf([&] { setup::readSetupFile(fifo); }); });
    if (reading.wait_for(10s) != std::future_status::ready) {
        // Free the stuck reader with a writer and a whole block before failing.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            [[maybe_unused]] auto n = ::write(fd, StartBlock.constData(), 128);
            ::close(fd);
        }
        reading.wait();
        QFAIL("reading a named pipe without a writer waited");
    }
    const auto failure = reading.get();
    QVERIFY(failure);
    QCOMPARE(failure->second, QStringLiteral("Read beyond end of file"));
}

void TestSetupFile::readWriteProtectedFile()
{
    RUN_WITHOUT_ROOT();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("protected.eep"));
    QVERIFY(writeBytes(path, OtherBlock));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);

    setup::SetupBlock read {};
    const auto failure = failureOf([&] { read = setup::readSetupFile(path); });
    QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    QCOMPARE(bytesOf(read).toHex(' '), OtherBlock.toHex(' '));
}

void TestSetupFile::readWithoutPermission()
{
    RUN_WITHOUT_ROOT();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("secret.eep"));
    QVERIFY(writeBytes(path, OtherBlock));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0200), 0);

    const auto failure = failureOf([&] { setup::readSetupFile(path); });
    QVERIFY(failure);
    QCOMPARE(failure->second, QStringLiteral("File access denied"));
    QCOMPARE(failure->first, 5);
}

void TestSetupFile::writeNewFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("new.eep"));

    const auto failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    QCOMPARE(readBytes(path).toHex(' '), OtherBlock.toHex(' '));
    QCOMPARE(entriesOf(dir.path()), QStringList { QStringLiteral("new.eep") });

    // A new file gets the modes any newly created file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QCOMPARE(modeOf(path), mode_t(0666 & ~mask));
}

void TestSetupFile::writeReplaces_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("oldSize");

    QTest::newRow("owner only, longer file") << 0600 << 200;
    QTest::newRow("group reads, same size") << 0640 << 128;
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
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    const auto failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    QCOMPARE(readBytes(path).toHex(' '), OtherBlock.toHex(' '));
    QCOMPARE(modeOf(path), mode_t(mode));
    QCOMPARE(entriesOf(dir.path()), QStringList { QStringLiteral("old.eep") });
}

void TestSetupFile::writeThroughLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target.eep"));
    const QString link = dir.filePath(QStringLiteral("link.eep"));
    QVERIFY(writeBytes(target, StartBlock));
    QVERIFY(QFile::link(target, link));

    const auto failure = failureOf([&] { setup::writeSetupFile(link, toBlock(OtherBlock)); });
    QVERIFY2(!failure, failure ? qPrintable(failure->second) : "");
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readBytes(target).toHex(' '), OtherBlock.toHex(' '));
    QCOMPARE(entriesOf(dir.path()),
        (QStringList { QStringLiteral("link.eep"), QStringLiteral("target.eep") }));
}

void TestSetupFile::writeProtectedFileStays()
{
    RUN_WITHOUT_ROOT();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("protected.eep"));
    QVERIFY(writeBytes(path, StartBlock));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);

    const auto failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    QVERIFY(failure);
    QCOMPARE(failure->second, QStringLiteral("File access denied"));
    QCOMPARE(readBytes(path), StartBlock);
    QCOMPARE(modeOf(path), mode_t(0444));
    QCOMPARE(entriesOf(dir.path()), QStringList { QStringLiteral("protected.eep") });
}

void TestSetupFile::writeInProtectedFolder()
{
    RUN_WITHOUT_ROOT();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    const QString path = folder + QStringLiteral("/open.eep");
    QVERIFY(writeBytes(path, StartBlock));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    auto unlock = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0755); });

    const auto failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    QVERIFY(failure);
    QCOMPARE(failure->second, QStringLiteral("File access denied"));
    QCOMPARE(readBytes(path), StartBlock);
    QCOMPARE(entriesOf(folder), QStringList { QStringLiteral("open.eep") });
}

// A save that stops after part of the block (here at a file size limit, as on a full
// disk) reports it and leaves the old file whole and no temporary file behind.
void TestSetupFile::writeStoppedPartWay()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("kept.eep"));
    QVERIFY(writeBytes(path, StartBlock));

    rlimit before {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 100;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::optional<std::pair<int, QString>> failure;
    {
        auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, oldHandler);
        });
        failure = failureOf([&] { setup::writeSetupFile(path, toBlock(OtherBlock)); });
    }

    QVERIFY(failure);
    QCOMPARE(failure->second, QStringLiteral("Disk full"));
    QCOMPARE(failure->first, 101);
    QCOMPARE(readBytes(path), StartBlock);
    QCOMPARE(entriesOf(dir.path()), QStringList { QStringLiteral("kept.eep") });
}

void TestSetupFile::tooManyOpenFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString existing = QStringLiteral(TEST_DATA_DIR "/default.eep");
    const QString fresh = dir.filePath(QStringLiteral("fresh.eep"));

    rlimit before {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit small = before;
    small.rlim_cur = std::min<rlim_t>(before.rlim_cur, 64);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &small), 0);
    std::vector<int> taken;
    std::optional<std::pair<int, QString>> readFailure;
    std::optional<std::pair<int, QString>> writeFailure;
    {
        auto release = qScopeGuard([&] {
            for (int fd : taken)
                ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &before);
        });
        for (int fd = ::dup(2); fd >= 0; fd = ::dup(2))
            taken.push_back(fd);
        readFailure = failureOf([&] { setup::readSetupFile(existing); });
        writeFailure = failureOf([&] { setup::writeSetupFile(fresh, toBlock(OtherBlock)); });
    }

    QVERIFY(readFailure);
    QCOMPARE(readFailure->second, QStringLiteral("Too many open files"));
    QVERIFY(writeFailure);
    QCOMPARE(writeFailure->second, QStringLiteral("Too many open files"));
    QCOMPARE(entriesOf(dir.path()), QStringList());
}

QTEST_GUILESS_MAIN(TestSetupFile)
#include "tst_setupfile.moc"
