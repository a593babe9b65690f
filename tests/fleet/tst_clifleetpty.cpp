/*
 * Runs the fleet command on one end of a pseudo-terminal while a PtyUnit plays the device on the
 * other, then compares the exit code, the records file and the bytes the unit got. The modem lines
 * are state shared by the tests, so init() resets them before each one.
 */
#include "clirun.h"
#include "fleet/records.h"
#include "modemlines.h"
#include "ptyunit.h"
#include "recordsfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A fleet through the real QSerialPort code on a pseudo-terminal, on a thread of its
// own, whose modem lines modemlines.cpp gives this process.

class tst_CliFleetPty : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { modemlines::reset(); }
    void recordsTheBanner();
    void nobodyComes();

private:
    QTemporaryDir m_dir;
};

void tst_CliFleetPty::recordsTheBanner()
{
    Pty pty;
    QVERIFY(pty.isValid());
    // The unit reads RTS and sets CTS through these two functions, as a pseudo-terminal carries no
    // modem lines itself.
    PtyUnit unit(pty, { modemlines::rts, modemlines::setCts });
    unit.banner = "Kestrova HF RS232 ver 1.0\r\n";
    const QString records = m_dir.filePath(QStringLiteral("pty.csv"));
    // K07-K07 is a range of one ID, so the run ends after one unit without --count.
    const CliRun run = runCli({ QStringLiteral("fleet"),
        QStringLiteral(TEST_DATA_DIR "/default.eep"), QStringLiteral("--port"), pty.path(),
        QStringLiteral("--ids"), QStringLiteral("K07-K07"), QStringLiteral("--record"), records,
        QStringLiteral("--no-verify") });
    QCOMPARE(run.code, 0);
    const QList<fleet::Record> written = recordsIn(records);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].banner, QByteArray("Kestrova HF RS232 ver 1.0"));
    QCOMPARE(written[0].firmware, QByteArray("1.0"));
    QCOMPARE(written[0].kind, QStringLiteral("hf"));
    QCOMPARE(written[0].result, fleet::Result::Programmed);
    // Firmware 1.0 takes seven setup bytes: the ID first.
    QCOMPARE(written[0].sent.toHex(), QByteArray("4b3037fe020440"));
    // The unit gets the character 2 (hex 32) and then the seven recorded bytes, where 4b3037 is
    // K07. It receives on its own side, so the last bytes may arrive after the run has returned,
    // hence the retry.
    QTRY_COMPARE(unit.received.toHex(), QByteArray("32") + QByteArray("4b3037fe020440"));
}

void tst_CliFleetPty::nobodyComes()
{
    Pty pty;
    QVERIFY(pty.isValid());
    PtyUnit unit(pty, { modemlines::rts, modemlines::setCts }, PtyUnit::Start::Silent);
    const QString records = m_dir.filePath(QStringLiteral("silent.csv"));
    const CliRun run = runCli({ QStringLiteral("fleet"),
        QStringLiteral(TEST_DATA_DIR "/default.eep"), QStringLiteral("--port"), pty.path(),
        QStringLiteral("--ids"), QStringLiteral("001-002"), QStringLiteral("--record"), records,
        QStringLiteral("--timeout"), QStringLiteral("1") });
    QCOMPARE(run.code, 6);
    QVERIFY2(run.err.contains("no unit came within 1 s"), run.err.constData());
    const QList<fleet::Record> written = recordsIn(records);
    // Two IDs were on offer, yet the silent port leaves one record, with nothing sent.
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].result, fleet::Result::TimedOut);
    QVERIFY(written[0].sent.isEmpty());
}

QTEST_GUILESS_MAIN(tst_CliFleetPty)
#include "tst_clifleetpty.moc"
