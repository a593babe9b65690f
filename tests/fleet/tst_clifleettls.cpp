#include "clirun.h"
#include "fleet/records.h"
#include "recordsfile.h"
#include "remoteservers.h"
#include "testpki.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// A fleet on a port served inside TLS by ser2net: the fleet takes the TLS options that
// read and program take.

class tst_CliFleetTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pinnedServer();
    void verifiedOnANewConnection();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestPki> m_pki;
};

void tst_CliFleetTls::initTestCase()
{
    // The trusted store goes to a scratch folder, never to the user's.
    QVERIFY(m_dir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    m_pki = std::make_unique<TestPki>();
    QVERIFY2(m_pki->error.isEmpty(), qPrintable(m_pki->error));
}

void tst_CliFleetTls::pinnedServer()
{
    remote::RemoteServer::Options options;
    options.tlsKey = m_pki->path(QStringLiteral("self.key"));
    options.tlsCertificate = m_pki->path(QStringLiteral("self.pem"));
    remote::ServedPty served(remote::Server::Ser2net, options);
    if (served.error.contains(QLatin1String("not installed")))
        QSKIP(qPrintable(served.error));
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    remote::ServedUnit unit(served.pty, served.server->lines());
    const QString setup = QStringLiteral(TEST_DATA_DIR "/default.eep");

    // A server the fleet has no reason to trust: the port fails, no unit is touched.
    const QString refusedRecords = m_dir.filePath(QStringLiteral("refused.csv"));
    const CliRun refused = runCli({ QStringLiteral("fleet"), setup, QStringLiteral("--port"),
        served.server->url(), QStringLiteral("--ids"), QStringLiteral("001-001"),
        QStringLiteral("--record"), refusedRecords, QStringLiteral("--no-verify") });
    QCOMPARE(refused.code, 4);
    QVERIFY(unit.received.isEmpty());

    // Pinned as read pins it, with a time limit that also caps the connection's.
    const QString records = m_dir.filePath(QStringLiteral("tls.csv"));
    const CliRun run = runCli({ QStringLiteral("fleet"), setup, QStringLiteral("--port"),
        served.server->url(), QStringLiteral("--fingerprint"),
        m_pki->fingerprint(QStringLiteral("self")), QStringLiteral("--timeout"),
        QStringLiteral("20"), QStringLiteral("--ids"), QStringLiteral("K01-K01"),
        QStringLiteral("--record"), records, QStringLiteral("--no-verify") });
    QVERIFY2(run.code == 0, run.err.constData());
    const QList<fleet::Record> written = recordsIn(records);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].result, fleet::Result::Programmed);
    QCOMPARE(written[0].id, QByteArray("K01"));
    QTRY_COMPARE(unit.received.toHex(), QByteArray("32") + written[0].sent.toHex());
}

void tst_CliFleetTls::verifiedOnANewConnection()
{
    // Programming ends the connection in order once the server has taken every byte; the
    // read-back's power cycle and read come on a connection of their own.
    remote::RemoteServer::Options options;
    options.tlsKey = m_pki->path(QStringLiteral("self.key"));
    options.tlsCertificate = m_pki->path(QStringLiteral("self.pem"));
    remote::ServedPty served(remote::Server::Ser2net, options);
    if (served.error.contains(QLatin1String("not installed")))
        QSKIP(qPrintable(served.error));
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    remote::ServedUnit unit(served.pty, served.server->lines());
    unit.keepsProgrammedSetup = true;

    const QString records = m_dir.filePath(QStringLiteral("verified.csv"));
    const CliRun run
        = runCli({ QStringLiteral("fleet"), QStringLiteral(TEST_DATA_DIR "/default.eep"),
            QStringLiteral("--port"), served.server->url(), QStringLiteral("--fingerprint"),
            m_pki->fingerprint(QStringLiteral("self")), QStringLiteral("--timeout"),
            QStringLiteral("20"), QStringLiteral("--ids"), QStringLiteral("K02-K02"),
            QStringLiteral("--record"), records });
    QVERIFY2(run.code == 0, run.err.constData());
    const QList<fleet::Record> written = recordsIn(records);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].result, fleet::Result::Verified);
    QCOMPARE(written[0].id, QByteArray("K02"));
    QCOMPARE(unit.received.toHex(), (QByteArray("2") + written[0].sent + "1").toHex());
}

QTEST_GUILESS_MAIN(tst_CliFleetTls)
#include "tst_clifleettls.moc"
