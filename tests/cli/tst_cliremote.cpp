/*
 * Runs read and then program against a pseudo-terminal unit served over the network, once for each
 * server in the table. Both commands use the same server and unit, and the test checks the exit
 * codes, the bytes the unit received and the file saved.
 */
#include "clirun.h"
#include "remoteservers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using remote::Server;

// Lets the enum travel through the test table as a column type.
Q_DECLARE_METATYPE(remote::Server)

// The command line on a unit behind a real RFC 2217 server, named by its URL as PORT.
class TestCliRemote : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void readAndProgram_data();
    void readAndProgram();

private:
    QTemporaryDir m_dir;
};

void TestCliRemote::readAndProgram_data()
{
    QTest::addColumn<Server>("server");
    QTest::newRow("ser2net") << Server::Ser2net;
    QTest::newRow("pyserial's PortManager") << Server::PortManager;
}

void TestCliRemote::readAndProgram()
{
    QFETCH(Server, server);
    remote::ServedPty served(server);
    // A server that did not start fails the row here with its own message.
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    remote::ServedUnit unit(served.pty, served.server->lines());
    const QString url = served.server->url();
    const QString file = m_dir.filePath(QStringLiteral("remote.eep"));

    const CliRun read = runCli({ QStringLiteral("read"), url, QStringLiteral("-o"), file });
    QCOMPARE(read.code, 0);
    QVERIFY(read.err.endsWith(": switch the unit off, then on again\n"));
    QCOMPARE(unit.received, QByteArray("\x31"));
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QByteArray expected = QByteArray::fromHex("10414243f0022e402a");
    // 9 bytes from the hex text and 119 of filling make the 128-byte block.
    expected.append(119, char(0xFF));
    QCOMPARE(saved.readAll().toHex(), expected.toHex());

    // Otherwise the 0x31 of the read would stand before the bytes compared below.
    unit.received.clear();
    const CliRun program
        = runCli({ QStringLiteral("program"), url, QStringLiteral(TEST_DATA_DIR "/default.eep") });
    QCOMPARE(program.code, 0);
    // The server hands the last bytes on after the program has ended.
    QTRY_COMPARE(unit.received.toHex(), QByteArray("32202020fe0204400f"));
}

QTEST_GUILESS_MAIN(TestCliRemote)
#include "tst_cliremote.moc"
