/*
 * Starts the built program as a separate process, mostly through a shell, and checks its exit code
 * and its exact error text. The shell lines set up the pipes, closed descriptors and full devices
 * that a call inside the test could not give it. Data functions supply most of these lines with
 * placeholder words, which the test replaces just before the start. Two tests also call the
 * command code in this process, one for a reference output and one for a name passed as raw bytes.
 */
#include "clirun.h"
#include "filebytes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

// The program itself, where what matters lies between it and the system: pipes that
// deliver late, standard output that cannot be written, names that are not text.

namespace {

// The build defines CLI_PROGRAM as the path of the program under test.
const QString Program = QStringLiteral(CLI_PROGRAM);

QString data(const QString &file)
{
    return QStringLiteral(TEST_DATA_DIR "/") + file;
}

struct Finished {
    // Stays -1 when the shell does not finish in time or ends abnormally, a value that no test
    // expects.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a shell line in which PROGRAM stands for the program.
Finished shell(const QString &line)
{
    QProcess process;
    // The replacement is case-sensitive, so the `program` subcommand in a line stays as it is. It
    // works on a copy because the caller's line is const.
    process.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QString(line).replace(QLatin1String("PROGRAM"), Program) });
    Finished finished;
    // After 20 seconds the result goes back with empty output, and the QProcess destructor kills
    // the shell.
    if (!process.waitForFinished(20'000))
        return finished;
    finished.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

} // namespace

class TestCliProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void slowPipes_data();
    void slowPipes();
    void lostOutput_data();
    void lostOutput();
    void closedInput_data();
    void closedInput();
    void fifoWithoutWriter_data();
    void fifoWithoutWriter();
    void brokenPipeWithSigpipeIgnored();
    void namesThatAreNotText();

private:
    // Holds the FIFOs and is also the folder where namesThatAreNotText() looks for stray files.
    QTemporaryDir m_dir;
};

void TestCliProgram::slowPipes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("code");

    // The writer comes after the program has started reading.
    QTest::newRow("show /dev/stdin, late") << "(sleep .3; cat FILE) | PROGRAM show /dev/stdin" << 0;
    QTest::newRow("show -, late") << "(sleep .3; cat FILE) | PROGRAM show -" << 0;
    // head gives bytes 1 to 50 and tail starts at byte 51, so the two pieces join without a gap or
    // an overlap. The pause between them makes a single read come up short.
    QTest::newRow("show <(...), in pieces")
        << "PROGRAM show <(head -c 50 FILE; sleep .3; tail -c +51 FILE)" << 0;
    QTest::newRow("diff - FILE") << "(sleep .2; cat FILE) | PROGRAM diff - FILE" << 0;
    // A pipe that ends early is still short.
    QTest::newRow("short pipe") << "(sleep .2; head -c 127 FILE) | PROGRAM show -" << 3;
}

// The exit code of a pipeline is that of its last command, which is the program in every piped
// row.
void TestCliProgram::slowPipes()
{
    QFETCH(QString, line);
    QFETCH(int, code);
    if (!QFile::exists(QStringLiteral("/bin/bash")))
        QSKIP("needs bash for <(...)");
    const QString file = data(QStringLiteral("default.eep"));
    QProcess process;
    process.start(QStringLiteral("/bin/bash"),
        { QStringLiteral("-c"),
            QString(line)
                .replace(QLatin1String("PROGRAM"), Program)
                .replace(QLatin1String("FILE"), file) });
    QVERIFY(process.waitForFinished(20'000));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitCode(), code);
    if (code == 0) {
        QCOMPARE(err, QByteArray());
        const CliRun direct = runCli({ QStringLiteral("show"), file });
        // The first line is left out on both sides because it carries the name the file was opened
        // by. The diff row has no such output to compare and is checked by its exit code and empty
        // error text.
        const QByteArray out = process.readAllStandardOutput();
        // The same setup as the file itself, whatever the name it came by.
        if (line.contains(QLatin1String(" show ")))
            QCOMPARE(out.mid(out.indexOf('\n')), direct.out.mid(direct.out.indexOf('\n')));
    } else {
        QVERIFY2(err.endsWith(": Read beyond end of file\n"), err.constData());
    }
}

// Writing to /dev/full fails with ENOSPC and writing to a closed descriptor with EBADF. The help
// row shows that even output without any file behind it must not be lost silently.
void TestCliProgram::lostOutput_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");

    QTest::newRow("disk full") << "PROGRAM show --json FILE >/dev/full"
                               << "standard output: No space left on device";
    QTest::newRow("closed") << "PROGRAM show FILE >&-"
                            << "standard output: Bad file descriptor";
    QTest::newRow("help, disk full") << "PROGRAM --help >/dev/full"
                                     << "standard output: No space left on device";
}

void TestCliProgram::lostOutput()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    const Finished run
        = shell(line.replace(QLatin1String("FILE"), data(QStringLiteral("default.eep"))));
    // The whole error text is compared, so the failure must be reported once and with nothing else
    // around it.
    QCOMPARE(run.code, 3);
    QCOMPARE(
        run.err, (QStringLiteral("kestrova-setup-cli: ") + error + QLatin1Char('\n')).toUtf8());
}

// `<&-` starts the program without a descriptor 0, while /dev/null gives one that ends at once.
// The two must lead to different messages.
void TestCliProgram::closedInput_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");

    QTest::newRow("show, closed") << "PROGRAM show - <&-"
                                  << "-: Standard input is closed";
    QTest::newRow("program, closed") << "PROGRAM program simulated - --no-register <&-"
                                     << "-: Standard input is closed";
    // An empty one is a short file, as before.
    QTest::newRow("show, empty") << "PROGRAM show - </dev/null"
                                 << "-: Read beyond end of file";
}

void TestCliProgram::closedInput()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    const Finished run = shell(line);
    QCOMPARE(run.code, 3);
    // The message starts with the name of the input, here `-`, and not with the program's name as
    // it does for lost output.
    QCOMPARE(run.err, (error + QLatin1Char('\n')).toUtf8());
}

void TestCliProgram::fifoWithoutWriter_data()
{
    QTest::addColumn<QStringList>("arguments"); // FIFO stands for the FIFO
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("code");

    // The codes follow the shell's custom of 128 plus the signal number: SIGINT is 2 and gives
    // 130, SIGTERM is 15 and gives 143.
    QTest::newRow("show, Ctrl+C") << QStringList { "show", "FIFO" } << SIGINT << 130;
    QTest::newRow("program, SIGTERM")
        << QStringList { "program", "simulated", "FIFO", "--no-register" } << SIGTERM << 143;
}

void TestCliProgram::fifoWithoutWriter()
{
    // Nobody ever writes: the program waits until the signal, and then ends as it ends an
    // exchange, not by the signal's default action.
    QFETCH(QStringList, arguments);
    QFETCH(int, signal);
    QFETCH(int, code);
    // The signal number keeps the names of the two rows apart, since mkfifo() fails on a name that
    // exists.
    const QString fifo = m_dir.filePath(QStringLiteral("nobody-writes-%1").arg(signal));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    arguments.replaceInStrings(QStringLiteral("FIFO"), fifo);
    QProcess process;
    process.start(Program, arguments);
    QVERIFY(process.waitForStarted());
    const QString proc = QStringLiteral("/proc/%1/").arg(process.processId());
    // Waiting: the FIFO is open, and the signal is caught.
    const auto waiting = [&] {
        bool open = false;
        // Entries in /proc/PID/fd are links to the open files. A blocking open for reading would
        // not return without a writer, so finding the FIFO here shows that the program is past its
        // open.
        for (const QFileInfo &fd : QDir(proc + QStringLiteral("fd")).entryInfoList(QDir::System))
            open = open || fd.symLinkTarget() == fifo;
        QFile status(proc + QStringLiteral("status"));
        if (!open || !status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : status.readAll().split('\n')) {
            // SigCgt is a hexadecimal mask in which signal n has bit n - 1. With 4002, a shift by
            // 1 finds SIGINT and a shift by 14 finds SIGTERM.
            if (line.startsWith("SigCgt:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1) & 1) != 0;
        }
        return false;
    };
    // A signal sent before the handler is in place would end the program by default action and
    // fail the NormalExit check below. If the program ends early, its /proc entries vanish and
    // this times out.
    QTRY_VERIFY_WITH_TIMEOUT(waiting(), 10'000);
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(10'000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), code);
}

void TestCliProgram::brokenPipeWithSigpipeIgnored()
{
    // A reader that went away: with SIGPIPE ignored the write fails with EPIPE.
    QProcess process;
    // The program and the file go in as $0 and $1, so their paths need no quoting inside the
    // script. An ignored SIGPIPE is inherited by the children. The pause lets `true` end before
    // the program has anything to write, and pipefail passes on the program's code instead of the
    // 0 from `true`.
    process.start(QStringLiteral("/bin/bash"),
        { QStringLiteral("-c"),
            QStringLiteral("set -o pipefail; trap '' PIPE; (sleep .3; cat \"$1\") | \"$0\" show - "
                           "| true"),
            Program, data(QStringLiteral("default.eep")) });
    QVERIFY(process.waitForFinished(20'000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 3);
    QCOMPARE(process.readAllStandardError(),
        QByteArray("kestrova-setup-cli: standard output: Broken pipe\n"));
}

void TestCliProgram::namesThatAreNotText()
{
    // Opened as given or refused: never another file, never success.
    const QByteArray folder = QFile::encodeName(m_dir.path());
    const QByteArray badName = folder
        + "/n\xff"
          "u.eep";
    QProcess process;
    // A relative or altered name would then create its file in this folder, where the check on the
    // folder's contents finds it.
    process.setWorkingDirectory(m_dir.path());
    // printf makes the byte 0xff from octal 377 inside the shell, because QProcess takes its
    // arguments as text. exec puts the program in the shell's place, so the exit code is its own.
    process.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
            QStringLiteral("exec \"$0\" read simulated -o \"$(printf '%s/n\\377u.eep' \"$1\")\""),
            Program, m_dir.path() });
    QVERIFY(process.waitForFinished(20'000));
    QCOMPARE(process.exitCode(), 2);
    // Arguments count from 1 after the program name: read, simulated, -o, and then the path as
    // number 4. The bad byte is shown as the four characters \xff.
    QCOMPARE(process.readAllStandardError(),
        QByteArray("kestrova-setup-cli: argument 4 is not UTF-8 text (\"") + folder
            + "/n\\xffu.eep\"); file names must be UTF-8\n");
    // QDir::Files leaves out the FIFOs of the earlier test, so the list is empty unless an
    // ordinary file was made.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList());

    // Passes the raw bytes straight to cli::run(), with the program name as element 0. The
    // callbacks hold a reference to run, which is valid because env ends with the same scope.
    const CliRun show = [&] {
        CliRun run;
        cli::Environment env;
        env.out = [&run](QByteArrayView text) { run.out += text; };
        env.err = [&run](QByteArrayView text) { run.err += text; };
        run.code
            = cli::run(QList<QByteArray> { "kestrova-setup-cli", "show", "bad\xffname.eep" }, env);
        return run;
    }();
    QCOMPARE(show.code, 2);
    QCOMPARE(show.err,
        QByteArray("kestrova-setup-cli: argument 2 is not UTF-8 text (\"bad\\xffname.eep\"); file "
                   "names must be UTF-8\n"));
}

QTEST_GUILESS_MAIN(TestCliProgram)
#include "tst_cliprogram.moc"
