#include "clirun.h"
#include "postgresserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The register on the command line: the entries that read, program and verify add on
// the simulated units, the register command's look-ups, and exchanges whose register
// cannot be reached.
class TstRegisterCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyExchangeAddsAnEntry();
    void looksUpAndShowsEntries();
    void refusesWhatItCannotUse_data();
    void refusesWhatItCannotUse();
    void anUnreachableRegisterChangesNoExchange();
    void aSharedRegisterGetsWhatWaited();
    void aFleetAddsAnEntryPerAttempt();

private:
    CliRun cli(const QStringList &arguments)
    {
        cli::Environment environment;
        environment.registerFolder = m_folder;
        return runCli(arguments, environment);
    }
    QList<QJsonObject> entries(const QStringList &more = {})
    {
        const CliRun run
            = cli(QStringList { QStringLiteral("register"), QStringLiteral("--json") } + more);
        QList<QJsonObject> objects;
        for (const QByteArray &line : run.out.split('\n'))
            if (!line.isEmpty())
                objects.append(QJsonDocument::fromJson(line).object());
        return objects;
    }
    QByteArray bytesOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_file;
};

void TstRegisterCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_folder = m_dir.filePath(QStringLiteral("data"));
    m_file = m_dir.filePath(QStringLiteral("unit.eep"));
}

void TstRegisterCli::everyExchangeAddsAnEntry()
{
    // The simulated unit: HF RS232, firmware 2.1, ID "001".
    CliRun run = cli(
        { QStringLiteral("read"), QStringLiteral("simulated"), QStringLiteral("-o"), m_file });
    QCOMPARE(run.code, 0);
    QCOMPARE(run.err, QByteArray("simulated: switch the unit off, then on again\n"));
    QList<QJsonObject> found = entries();
    QCOMPARE(found.size(), 1);
    const QJsonObject read = found.front();
    QCOMPARE(read.value("result").toString(), QStringLiteral("read"));
    QCOMPARE(read.value("port").toString(), QStringLiteral("simulated"));
    QCOMPARE(read.value("kind").toString(), QStringLiteral("hf"));
    QCOMPARE(read.value("firmware").toString(), QStringLiteral("2.1"));
    QCOMPARE(read.value("banner").toString(), QStringLiteral("Kestrova HF RS232 ver 2.1\\x0a"));
    QCOMPARE(read.value("id").toString(), QStringLiteral("001"));
    QCOMPARE(read.value("file").toString(), m_file);
    QCOMPARE(read.value("setup").toString().toLatin1(), bytesOf(m_file).toHex());
    QVERIFY(read.value("milliseconds").toInteger() > 0);
    QCOMPARE(read.value("entry").toString().size(), 36);

    QCOMPARE(cli({ QStringLiteral("verify"), QStringLiteral("simulated"), m_file }).code, 0);
    QCOMPARE(cli({ QStringLiteral("verify"), QStringLiteral("simulated"),
                     QStringLiteral(TEST_DATA_DIR "/default.eep") })
                 .code,
        1);
    run = cli({ QStringLiteral("program"), QStringLiteral("simulated"), m_file,
        QStringLiteral("--kind"), QStringLiteral("comli") });
    QCOMPARE(run.code, 5);
    // Left out on request.
    QCOMPARE(cli({ QStringLiteral("read"), QStringLiteral("simulated"),
                     QStringLiteral("--no-register") })
                 .code,
        0);

    found = entries();
    QCOMPARE(found.size(), 4);
    QCOMPARE(found[0].value("result").toString(), QStringLiteral("wrong-kind"));
    QVERIFY(found[0].value("setup").isNull()); // nothing was read or sent
    QCOMPARE(found[0].value("kind").toString(), QStringLiteral("hf")); // as the banner named it
    QCOMPARE(found[1].value("result").toString(), QStringLiteral("differs"));
    QCOMPARE(found[2].value("result").toString(), QStringLiteral("verified"));
    QCOMPARE(found[2].value("file").toString(), m_file);
}

void TstRegisterCli::looksUpAndShowsEntries()
{
    if (entries().isEmpty())
        QSKIP("needs the entries of everyExchangeAddsAnEntry");
    QList<QJsonObject> found = entries({ QStringLiteral("--result"), QStringLiteral("verified") });
    QCOMPARE(found.size(), 1);
    // "same" is what verify reports; the register words it as the fleet's records do.
    QCOMPARE(entries({ QStringLiteral("--result"), QStringLiteral("same") }).size(), 1);
    QCOMPARE(entries({ QStringLiteral("--limit"), QStringLiteral("2") }).size(), 2);
    QCOMPARE(entries({ QStringLiteral("--id"), QStringLiteral("001") }).size(), 3);
    QCOMPARE(entries({ QStringLiteral("--text"), QStringLiteral("DEFAULT.EEP") }).size(), 1);
    QCOMPARE(entries({ QStringLiteral("--until"), QStringLiteral("2000-01-01") }).size(), 0);
    QCOMPARE(entries({ QStringLiteral("--since"), QStringLiteral("2000-01-01") }).size(), 4);

    const CliRun table = cli({ QStringLiteral("register") });
    QCOMPARE(table.code, 0);
    const QList<QByteArray> rows = table.out.trimmed().split('\n');
    QCOMPARE(rows.size(), 5);
    QVERIFY(rows[0].startsWith("ENTRY"));
    QVERIFY2(rows[1].contains("wrong-kind"), rows[1].constData());

    const CliRun csv = cli({ QStringLiteral("register"), QStringLiteral("--csv") });
    QVERIFY(csv.out.startsWith("entry,start,duration_ms,user,host,version,port,kind,firmware,"
                               "banner,result,id,setup,file,batch\r\n"));
    QCOMPARE(csv.out.count("\r\n"), 5);

    // The read's setup, saved from its entry, is the file the read saved.
    const QString entry = found.front().value("entry").toString();
    const QString copy = m_dir.filePath(QStringLiteral("copy.eep"));
    const CliRun show = cli({ QStringLiteral("register"), QStringLiteral("show"), entry.left(8),
        QStringLiteral("-o"), copy });
    QCOMPARE(show.code, 0);
    QVERIFY2(show.out.contains("result: verified\n"), show.out.constData());
    QVERIFY(show.out.contains("character delay: 20 ms\n"));
    QCOMPARE(bytesOf(copy), bytesOf(m_file));

    const CliRun none
        = cli({ QStringLiteral("register"), QStringLiteral("show"), QStringLiteral("ffffffff") });
    QCOMPARE(none.code, 3);
    QVERIFY(none.err.contains("no entry"));
}

void TstRegisterCli::refusesWhatItCannotUse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("both register options")
        << QStringList { "read", "simulated", "--register", "r.sqlite", "--no-register" }
        << QByteArray("--register and --no-register cannot be given together");
    QTest::newRow("a password in the URL") << QStringList { "read", "simulated", "--register",
        "postgresql://u:pw@h/d" } << QByteArray("pgpass");
    QTest::newRow("another database") << QStringList { "verify", "simulated", "x.eep", "--register",
        "mysql://h/d" } << QByteArray("neither");
    QTest::newRow("show without entry")
        << QStringList { "register", "show" } << QByteArray("show ENTRY");
    QTest::newRow("json and csv") << QStringList { "register", "--json", "--csv" }
                                  << QByteArray("cannot be given together");
    QTest::newRow("bad time") << QStringList { "register", "--since", "yesterday" }
                              << QByteArray("--since needs a time");
}

void TstRegisterCli::refusesWhatItCannotUse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, error);
    const CliRun run = cli(arguments);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(error), run.err.constData());
    // Refused before any unit is asked for a power cycle.
    QVERIFY(!run.err.contains("switch the unit off"));
    QVERIFY(!run.err.contains("pw@"));
}

void TstRegisterCli::anUnreachableRegisterChangesNoExchange()
{
    const QString unreachable = QStringLiteral("postgresql://postgres@127.0.0.1:1/none");
    const CliRun plain = cli(
        { QStringLiteral("read"), QStringLiteral("simulated:2"), QStringLiteral("--no-register") });
    const CliRun run = cli({ QStringLiteral("read"), QStringLiteral("simulated:2"),
        QStringLiteral("--register"), unreachable });
    QCOMPARE(run.code, plain.code);
    // The same report, but for the time the exchange took.
    const auto withoutTime = [](const QByteArray &text) {
        return QString::fromUtf8(text).replace(
            QRegularExpression(QStringLiteral("time: [^\n]*")), QStringLiteral("time"));
    };
    QCOMPARE(withoutTime(run.out), withoutTime(plain.out));
    const QList<QByteArray> errors = run.err.trimmed().split('\n');
    QCOMPARE(errors.size(), 2); // the power prompt, and one warning
    QVERIFY2(errors[1].contains("waits in") && errors[1].contains("with 1 in all"),
        errors[1].constData());
    QVERIFY(QFile::exists(m_folder + QStringLiteral("/outbox.sqlite")));
}

void TstRegisterCli::aSharedRegisterGetsWhatWaited()
{
    if (PostgresServer::binaries().isEmpty())
        QSKIP(qPrintable(PostgresServer::whyAbsent()));
    PostgresServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY2(server.createDatabase(QStringLiteral("team")), qPrintable(server.error()));
    const QString url = server.url(QStringLiteral("team"));
    CliRun run = cli({ QStringLiteral("read"), QStringLiteral("simulated:3"),
        QStringLiteral("--register"), url });
    QCOMPARE(run.code, 0);
    QVERIFY2(!run.err.contains("register"), run.err.constData());

    QVERIFY(server.stop());
    run = cli({ QStringLiteral("read"), QStringLiteral("simulated:4"), QStringLiteral("--register"),
        url });
    QCOMPARE(run.code, 0);
    QVERIFY(run.err.contains("waits in"));
    QVERIFY2(server.start(), qPrintable(server.error()));

    // The look-up delivers first, so it sees the entry that waited.
    const QList<QJsonObject> found = entries({ QStringLiteral("--register"), url });
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].value("port").toString(), QStringLiteral("simulated:4"));
    QCOMPARE(found[1].value("port").toString(), QStringLiteral("simulated:3"));
    QCOMPARE(entries({ QStringLiteral("--register"), url }).size(), 2);
}

void TstRegisterCli::aFleetAddsAnEntryPerAttempt()
{
    const QString records = m_dir.filePath(QStringLiteral("fleet.csv"));
    const QString kept = m_dir.filePath(QStringLiteral("fleet.sqlite"));
    const CliRun run = cli({ QStringLiteral("fleet"), m_file, QStringLiteral("--port"),
        QStringLiteral("simulated:6"), QStringLiteral("--ids"), QStringLiteral("020-021"),
        QStringLiteral("--record"), records, QStringLiteral("--register"), kept });
    QCOMPARE(run.code, 0);
    const QList<QJsonObject> found = entries({ QStringLiteral("--register"), kept });
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].value("id").toString(), QStringLiteral("021"));
    QCOMPARE(found[1].value("id").toString(), QStringLiteral("020"));
    for (const QJsonObject &entry : found) {
        QCOMPARE(entry.value("result").toString(), QStringLiteral("verified"));
        QCOMPARE(entry.value("port").toString(), QStringLiteral("simulated:6"));
        QCOMPARE(entry.value("file").toString(), m_file);
        // The file's setup with the unit's ID in bytes 1 to 3.
        const QByteArray setup = QByteArray::fromHex(entry.value("setup").toString().toLatin1());
        QCOMPARE(setup.size(), 128);
        QCOMPARE(setup.mid(1, 3), entry.value("id").toString().toLatin1());
        QCOMPARE(setup.mid(4), bytesOf(m_file).mid(4));
    }

    // Left out on request; the records are written as ever.
    const CliRun without = cli(
        { QStringLiteral("fleet"), m_file, QStringLiteral("--port"), QStringLiteral("simulated:6"),
            QStringLiteral("--ids"), QStringLiteral("030-030"), QStringLiteral("--record"), records,
            QStringLiteral("--register"), kept, QStringLiteral("--no-register") });
    QCOMPARE(without.code, 2);
    const CliRun none = cli({ QStringLiteral("fleet"), m_file, QStringLiteral("--port"),
        QStringLiteral("simulated:6"), QStringLiteral("--ids"), QStringLiteral("030-030"),
        QStringLiteral("--record"), records, QStringLiteral("--no-register") });
    QCOMPARE(none.code, 0);
    QCOMPARE(entries({ QStringLiteral("--register"), kept }).size(), 2);
    QCOMPARE(bytesOf(records).count("\r\n"), 4); // the header and three attempts
}

QTEST_GUILESS_MAIN(TstRegisterCli)
#include "tst_registercli.moc"
