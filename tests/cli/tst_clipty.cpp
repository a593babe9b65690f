#include "clirun.h"
#include "filebytes.h"
#include "modemlines.h"
#include "ptyunit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>

using namespace std::chrono_literals;

// The command line through the real QSerialPort code on a pseudo-terminal: in this
// process, whose ioctl() modemlines.cpp replaces, and as a program of its own, which
// the same replacement reaches through LD_PRELOAD.

namespace {

QStringList linesOf(const QByteArray &text)
{
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// The power prompt names the port.
QByteArray promptFor(const QString &port)
{
    return (port + QStringLiteral(": switch the unit off, then on again\n")).toUtf8();
}

// The lines after the result block's first blank line: the differences of verify.
QStringList differenceLines(const QByteArray &out)
{
    const QStringList lines = linesOf(out);
    const qsizetype blank = lines.indexOf(QString());
    return blank < 0 ? QStringList {} : lines.mid(blank + 1);
}

} // namespace

class TestCliPty : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { modemlines::reset(); }
    void readProgramVerify();
    void program_data();
    void program();
    void silentUnit_data();
    void silentUnit();

private:
    QTemporaryDir m_dir;
};

void TestCliPty::readProgramVerify()
{
    Pty pty;
    QVERIFY(pty.isValid());
    PtyUnit unit(pty, { modemlines::rts, modemlines::setCts });
    const QString file = m_dir.filePath(QStringLiteral("pty.eep"));

    const CliRun read = runCli({ QStringLiteral("read"), pty.path(), QStringLiteral("-o"), file });
    QCOMPARE(read.code, 0);
    QCOMPARE(read.err, promptFor(pty.path()));
    QCOMPARE(unit.received, QByteArray("\x31"));
    // The tool cleared RTS for the power cycle and set it again after it.
    QVERIFY(modemlines::rts());
    QByteArray saved = QByteArray::fromHex("10414243f0022e402a");
    saved.append(119, char(0xFF));
    QCOMPARE(readBytes(file).toHex(), saved.toHex());

    unit.received.clear();
    const CliRun verify = runCli({ QStringLiteral("verify"), pty.path(), file });
    QCOMPARE(verify.code, 0);
    QCOMPARE(differenceLines(verify.out), QStringList());
    QCOMPARE(unit.received, QByteArray("\x31"));

    unit.setup = QByteArray::fromHex("10414243ff022e402a");
    const CliRun differs = runCli({ QStringLiteral("verify"), pty.path(), file });
    QCOMPARE(differs.code, 1);
    QCOMPARE(differenceLines(differs.out), QStringList { "RS232 baud rate: 1200 -> 19200" });
}

void TestCliPty::program_data()
{
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("2.1: eight setup bytes")
        << QByteArray("Kestrova HF RS232 ver 2.1\r\n") << QByteArray("32202020fe0204400f");
    QTest::newRow("1.0: seven") << QByteArray("Kestrova HF RS232 ver 1.0\n")
                                << QByteArray("32202020fe020440");
}

void TestCliPty::program()
{
    QFETCH(QByteArray, banner);
    QFETCH(QByteArray, sent);

    Pty pty;
    QVERIFY(pty.isValid());
    PtyUnit unit(pty, { modemlines::rts, modemlines::setCts });
    unit.banner = banner;
    const CliRun run = runCli(
        { QStringLiteral("program"), pty.path(), QStringLiteral(TEST_DATA_DIR "/default.eep") });
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, promptFor(pty.path()));
    // The unit reads the last bytes from the line after the program has ended.
    QTRY_COMPARE(unit.received.toHex(), sent);
}

void TestCliPty::silentUnit_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("signal"); // sent while the program waits; 0 for none
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error"); // after the prompt; PORT stands for the port
    QTest::addColumn<QStringList>("lastEvents"); // of the trace

    QTest::newRow("Ctrl+C while waiting for the unit: the port is closed first")
        << QStringList { "--timeout", "0" } << int(SIGINT) << 130 << QString()
        << QStringList { "CTS on", "interrupted", "port closed", "exchange over",
               "result: interrupted, exit code 130" };
    // A closed terminal or a stop by the system must not leave the port locked.
    QTest::newRow("SIGTERM as Ctrl+C")
        << QStringList { "--timeout", "0" } << int(SIGTERM) << 143 << QString()
        << QStringList { "CTS on", "interrupted", "port closed", "exchange over",
               "result: interrupted, exit code 143" };
    QTest::newRow("SIGHUP as Ctrl+C")
        << QStringList { "--timeout", "0" } << int(SIGHUP) << 129 << QString()
        << QStringList { "CTS on", "interrupted", "port closed", "exchange over",
               "result: interrupted, exit code 129" };
    QTest::newRow("a time limit of one second")
        << QStringList { "--timeout", "1" } << 0 << 6
        << "PORT: The unit was not switched off within 1 s\n"
        << QStringList { "CTS on", "timed out: The unit was not switched off within 1 s",
               "port closed", "result: timed-out, exit code 6" };
}

// The program itself on a unit that never switches off: its CTS stays on. The modem
// lines of the pty are given to the program by modemlines.cpp, loaded with LD_PRELOAD.
void TestCliPty::silentUnit()
{
    QFETCH(QStringList, options);
    QFETCH(int, signal);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(QStringList, lastEvents);

    Pty pty;
    QVERIFY(pty.isValid());
    PtyUnit unit(pty, { modemlines::rts, modemlines::setCts }, PtyUnit::Start::Silent);
    const QString trace = m_dir.filePath(QStringLiteral("silent-trace.txt"));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MODEMLINES_PRELOAD));
    // A build with AddressSanitizer wants its own library loaded first.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    program.setProcessEnvironment(env);
    program.setReadChannel(QProcess::StandardError);
    program.start(QStringLiteral(CLI_PROGRAM),
        QStringList { QStringLiteral("read"), pty.path(), QStringLiteral("--trace"), trace }
            + options);
    QVERIFY(program.waitForStarted());

    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    const QByteArray prompt = promptFor(pty.path());
    while (!err.contains(prompt) && waited.elapsed() < 10'000) {
        program.waitForReadyRead(100);
        err += program.readAllStandardError();
    }
    QCOMPARE(err, prompt);
    if (signal) {
        // Past the one-second pause: the program waits for CTS to go off.
        QTest::qWait(1300);
        QCOMPARE(program.state(), QProcess::Running);
        QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    }
    QVERIFY(program.waitForFinished(10'000));
    err += program.readAllStandardError();

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), code);
    QCOMPARE(QString::fromUtf8(err),
        QString::fromUtf8(prompt) + QString(error).replace(QLatin1String("PORT"), pty.path()));
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    QCOMPARE(unit.drain(), QByteArray());
    QStringList events;
    for (const QString &line : linesOf(readBytes(trace)))
        events << line.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty);
    QVERIFY(events.size() >= lastEvents.size());
    QCOMPARE(events.mid(events.size() - lastEvents.size()), lastEvents);
}

QTEST_GUILESS_MAIN(TestCliPty)
#include "tst_clipty.moc"
