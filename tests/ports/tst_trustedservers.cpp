// SPDX-License-Identifier: GPL-3.0-or-later
#include "devices/trustedcertificates.h"
#include "filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using devices::TrustedCertificates;

namespace {

// Two SHA-256 fingerprints as openssl prints them.
const QString First = QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:"
                                     "23:45:67:89:AB:CD:EF:01:23:45:67:89");
const QString Second = QStringLiteral("10:32:54:76:98:BA:DC:FE:10:32:54:76:98:BA:DC:FE:10:32:54:76:"
                                      "98:BA:DC:FE:10:32:54:76:98:BA:DC:FE");

const QByteArray Heading
    = "# Servers whose certificates were trusted in kestrova-setup, one a line: host:port\n"
      "# and the certificate's SHA-256 fingerprint, as SSH keeps its known hosts. Remove a\n"
      "# server's line to forget it; the window then asks again.\n";

} // namespace

class tst_TrustedServers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void oneLinePerServer();
    void editedByHand();
    void firstFormReadOnce();
    void refusedToStore_data();
    void refusedToStore();
    void diskFull();

private:
    QString storePath() const
    {
        return m_config.filePath(QStringLiteral("kestrova-setup/trusted-servers.ini"));
    }
    QByteArray store() const
    {
        QFile file(storePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool setStore(const QByteArray &content) const
    {
        QDir().mkpath(QFileInfo(storePath()).path());
        QFile file(storePath());
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    QTemporaryDir m_config;
};

void tst_TrustedServers::initTestCase()
{
    QVERIFY(m_config.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
}

void tst_TrustedServers::cleanup()
{
    QFile::remove(storePath());
}

// The file as the window leaves it: a heading, then "host:port fingerprint" a line, a
// server trusted anew in its own line's place.
void tst_TrustedServers::oneLinePerServer()
{
    QVERIFY(TrustedCertificates::trust(QStringLiteral("cabinet-7:3001"), First));
    QVERIFY(TrustedCertificates::trust(QStringLiteral("[2001:db8::20]:3001"), Second));
    QVERIFY(TrustedCertificates::trust(QStringLiteral("cabinet-7:3001"), Second));
    QCOMPARE(store(),
        Heading + "cabinet-7:3001 " + Second.toLatin1() + "\n[2001:db8::20]:3001 "
            + Second.toLatin1() + '\n');
    QCOMPARE(TrustedCertificates::fingerprintFor(QStringLiteral("cabinet-7:3001")),
        std::optional<QString>(Second));
    QCOMPARE(TrustedCertificates::fingerprintFor(QStringLiteral("cabinet-7:3002")), std::nullopt);

    TrustedCertificates::forget(QStringLiteral("cabinet-7:3001"));
    QCOMPARE(store(), Heading + "[2001:db8::20]:3001 " + Second.toLatin1() + '\n');
}

// What a person writes counts, and every line of theirs stays when the window trusts
// another server: comments, blank lines, a line saved with CR LF, a fingerprint as it
// was pasted, a line the program cannot read.
void tst_TrustedServers::editedByHand()
{
    const QByteArray pasted = "cabinet-7:3001   abcdef0123456789abcdef0123456789"
                              "abcdef0123456789abcdef0123456789  # the cabinet by the door\r\n";
    const QByteArray byHand = "# ours\n\n" + pasted + "cabinet-8:3001 AB:CD\n" + "cabinet-9:3001 "
        + Second.toLatin1() + "\ncabinet-9:3001 " + First.toLatin1() + '\n';
    QVERIFY(setStore(byHand));
    QCOMPARE(TrustedCertificates::fingerprintFor(QStringLiteral("cabinet-7:3001")),
        std::optional<QString>(First));
    // A fingerprint cut short trusts nothing.
    QCOMPARE(TrustedCertificates::fingerprintFor(QStringLiteral("cabinet-8:3001")), std::nullopt);
    // Of two lines for one server, the first counts.
    QCOMPARE(TrustedCertificates::fingerprintFor(QStringLiteral("cabinet-9:3001")),
        std::optional<QString>(Second));

    QVERIFY(TrustedCertificates::trust(QStringLiteral("cabinet-10:3001"), First));
    QCOMPARE(store(),
        QByteArray(byHand).replace("\r\n", "\n") + "cabinet-10:3001 " + First.toLatin1() + '\n');
    // Trusted anew, a server has the one line.
    QVERIFY(TrustedCertificates::trust(QStringLiteral("cabinet-9:3001"), First));
    QCOMPARE(store().count("cabinet-9:3001"), 1);
    QCOMPARE(TrustedCertificates::fingerprintFor(QStringLiteral("cabinet-9:3001")),
        std::optional<QString>(First));
}

// The store of earlier versions, QSettings' INI keyed by the hex of "host:port", is read
// and written anew in lines.
void tst_TrustedServers::firstFormReadOnce()
{
    {
        QSettings first(storePath(), QSettings::IniFormat);
        first.setValue(
            QStringLiteral("servers/") + QString::fromLatin1(QByteArray("cabinet-7:3001").toHex()),
            First);
        first.setValue(
            QStringLiteral("servers/") + QString::fromLatin1(QByteArray("[::1]:3001").toHex()),
            Second);
    }
    // QSettings ends its lines in CR LF on Windows.
    QVERIFY(store().startsWith("[servers]"));
    QVERIFY(store().contains("\n636162696e65742d373a33303031="));
    QCOMPARE(TrustedCertificates::fingerprintFor(QStringLiteral("cabinet-7:3001")),
        std::optional<QString>(First));
    const QByteArray now = store();
    QVERIFY2(now.startsWith(Heading), now.constData());
    QVERIFY2(now.contains("\ncabinet-7:3001 " + First.toLatin1() + '\n'), now.constData());
    QVERIFY2(now.contains("\n[::1]:3001 " + Second.toLatin1() + '\n'), now.constData());
    QVERIFY(!now.contains("[servers]"));
    QCOMPARE(TrustedCertificates::fingerprintFor(QStringLiteral("[::1]:3001")),
        std::optional<QString>(Second));
}

void tst_TrustedServers::refusedToStore_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("fingerprint");
    QTest::newRow("no fingerprint") << QStringLiteral("cabinet-7:3001") << QString();
    QTest::newRow("a fingerprint cut short")
        << QStringLiteral("cabinet-7:3001") << QStringLiteral("AB:CD");
    QTest::newRow("a server with a blank") << QStringLiteral("cabinet 7:3001") << First;
    QTest::newRow("no server") << QString() << First;
}

// Nothing is written that would read back as something else.
void tst_TrustedServers::refusedToStore()
{
    QFETCH(QString, server);
    QFETCH(QString, fingerprint);
    QVERIFY(!TrustedCertificates::trust(server, fingerprint));
    QVERIFY(!QFile::exists(storePath()));
}

// A disk that fills up as the store is written: the store stays as it was, and the
// system's words say why.
void tst_TrustedServers::diskFull()
{
    const QByteArray before = Heading + "cabinet-7:3001 " + First.toLatin1() + '\n';
    QVERIFY(setStore(before));
    bool stored = true;
    QString why;
    {
        // Room for the lock file and for the store as it was, not for one more line.
        const FileSizeLimit full(before.size());
        if (!full.isSet())
            QSKIP("no limit on the size of files here");
        stored = TrustedCertificates::trust(QStringLiteral("cabinet-8:3001"), Second, &why);
    }
    QVERIFY(!stored);
    QVERIFY2(why.contains(QDir::toNativeSeparators(storePath())), qPrintable(why));
    QVERIFY2(why.endsWith(QLatin1String("File too large")), qPrintable(why));
    QCOMPARE(store(), before);
    QCOMPARE(QDir(QFileInfo(storePath()).path()).entryList(QDir::Files),
        QStringList { QStringLiteral("trusted-servers.ini") });
}

QTEST_GUILESS_MAIN(tst_TrustedServers)
#include "tst_trustedservers.moc"
