/*
 * Commands run through runCli() with an environment the test builds, and the checks read back the
 * exit code, standard output, standard error and the entries that `register --json` lists
 * afterwards. State lives under one temporary directory. The early tests share m_folder and
 * m_file: everyExchangeAddsAnEntry() fills both, looksUpAndShowsEntries() counts what it left, and
 * aFleetAddsAnEntryPerAttempt() programs from m_file, so their order matters. The tests between
 * make registers of their own with registerOf(), or pass a folder of their own, so that their
 * entries do not disturb those counts. The signal test starts the real program as a process, and
 * it and the shared register test need PostgreSQL binaries.
 */
#include "clirun.h"
#include "maderegister.h"
#include "postgresserver.h"
#include "spreadsheetreaders.h"
#include "unitregister/outbox.h"
#include "unitregister/register.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>

// The register on the command line: the entries that read, program and verify add on
// the simulated units, the register command's look-ups and exports, which register a
// station uses, and exchanges whose register cannot be reached or does not answer.
class TstRegisterCli : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the slots in the order they are declared here, and a slot whose name ends in
    // _data supplies the rows for its namesake. A test added between the next two that records
    // into m_folder would change the counts looksUpAndShowsEntries() expects.
    void initTestCase();
    void everyExchangeAddsAnEntry();
    void looksUpAndShowsEntries();
    void refusesWhatItCannotUse_data();
    void refusesWhatItCannotUse();
    void exportsEveryEntryAndSaysWhatItLeftOut();
    void writesTheFormTheNameSays_data();
    void writesTheFormTheNameSays();
    void exportsAWorkbookAsReadersTakeIt_data();
    void exportsAWorkbookAsReadersTakeIt();
    void aFailedExportKeepsWhatTheNameHad_data();
    void aFailedExportKeepsWhatTheNameHad();
    void showSavesTheFormTheNameSays();
    void printsEveryFieldEscaped();
    void oneSettingForTheStation_data();
    void oneSettingForTheStation();
    void anUnreachableRegisterChangesNoExchange();
    void aSharedRegisterGetsWhatWaited();
    void showsWhatTheRegisterRefused();
    void aSignalEndsTheCommandWhateverTheRegisterDoes();
    void aFleetAddsAnEntryPerAttempt();

private:
    // An empty `folder` stands for m_folder. The environment carries neither a register variable
    // nor a setting, so a command uses the folder's default register unless its arguments hold
    // --register. The folder matters even then, because the outbox is kept in it.
    CliRun cli(const QStringList &arguments, const QString &folder = QString())
    {
        cli::Environment environment;
        environment.registerFolder = folder.isEmpty() ? m_folder : folder;
        return runCli(arguments, environment);
    }
    // Runs `register --json` and parses its output line by line, newest entry first, as the
    // callers' indexes rely on. The output ends in a newline, so split() leaves an empty last
    // piece, which is skipped. The exit code is not looked at: a command that fails without output
    // gives an empty list, so callers check the size before they index.
    QList<QJsonObject> entries(const QStringList &more = {}, const QString &folder = QString())
    {
        const CliRun run = cli(
            QStringList { QStringLiteral("register"), QStringLiteral("--json") } + more, folder);
        QList<QJsonObject> objects;
        for (const QByteArray &line : run.out.split('\n'))
            if (!line.isEmpty())
                objects.append(QJsonDocument::fromJson(line).object());
        return objects;
    }
    // A file that cannot be opened gives the same empty array as an empty file. Where that would
    // hide a missing file, check the size or a known beginning as well, as
    // showSavesTheFormTheNameSays() does with its 128 bytes.
    QByteArray bytesOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A register of `count` entries made without the unit (makeRegister()).
    QString registerOf(int count, const std::function<void(unitregister::Entry &)> &change = {})
    {
        // The counter gives a new name on each call (made1.sqlite, made2.sqlite), so the rows of a
        // data-driven test do not add to one another's register.
        const QString path = m_dir.filePath(QStringLiteral("made%1.sqlite").arg(++m_made));
        makeRegister(path, count, [&change](int, unitregister::Entry &entry) {
            // `change` is empty by default, and calling an empty std::function throws, hence the
            // test before the call.
            if (change)
                change(entry);
        });
        return path;
    }

    // Removed with its contents when the test object goes, so registers, exports and outboxes
    // placed in it need no clean-up of their own.
    QTemporaryDir m_dir;
    // The folder commands use when a test names no other. Its register holds the four entries that
    // the look-up test counts.
    QString m_folder;
    // The setup file that the first `read` writes. Later tests verify against it, compare a saved
    // copy with it and program a fleet from it, so they depend on that read having run.
    QString m_file;
    // Numbers the made registers and also the station folders of oneSettingForTheStation(), so
    // names from either stay distinct.
    int m_made = 0;
};

void TstRegisterCli::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so none of them runs with paths in a
    // directory that does not exist.
    QVERIFY(m_dir.isValid());
    // Only the paths are set here. Neither the folder nor the file is created, so the first test
    // starts with no register.
    m_folder = m_dir.filePath(QStringLiteral("data"));
    m_file = m_dir.filePath(QStringLiteral("unit.eep"));
}

void TstRegisterCli::everyExchangeAddsAnEntry()
{
    // The simulated unit: HF RS232, firmware 2.1, ID "001".
    CliRun run = cli(
        { QStringLiteral("read"), QStringLiteral("simulated"), QStringLiteral("-o"), m_file });
    QCOMPARE(run.code, 0);
    // The whole of standard error is compared, not a part of it: recording an entry that succeeds
    // must add no message of its own.
    QCOMPARE(run.err, QByteArray("simulated: switch the unit off, then on again\n"));
    QList<QJsonObject> found = entries();
    QCOMPARE(found.size(), 1);
    const QJsonObject read = found.front();
    QCOMPARE(read.value("result").toString(), QStringLiteral("read"));
    QCOMPARE(read.value("command").toString(), QStringLiteral("read"));
    QCOMPARE(read.value("port").toString(), QStringLiteral("simulated"));
    QCOMPARE(read.value("kind").toString(), QStringLiteral("hf"));
    QCOMPARE(read.value("firmware").toString(), QStringLiteral("2.1"));
    // As a fleet keeps it: one firmware's banner is one text, whatever ended its line.
    QCOMPARE(read.value("banner").toString(), QStringLiteral("Kestrova HF RS232 ver 2.1"));
    QCOMPARE(read.value("id").toString(), QStringLiteral("001"));
    QCOMPARE(read.value("file").toString(), m_file);
    // The entry gives the setup as hex text while the file holds the raw bytes, so the file's
    // bytes are turned into hex before the two are compared.
    QCOMPARE(read.value("setup").toString().toLatin1(), bytesOf(m_file).toHex());
    QVERIFY(read.value("milliseconds").toInteger() > 0);
    // 36 characters is the length of a UUID written without braces: 32 hex digits and four
    // hyphens.
    QCOMPARE(read.value("entry").toString().size(), 36);
    QVERIFY(!read.value("recordedAt").isNull());

    // The exit codes from here on pair with the results read back below: 0 with "verified", 1 with
    // "differs" and 5 with "wrong-kind". An exchange that fails its purpose is recorded like one
    // that succeeds.
    QCOMPARE(cli({ QStringLiteral("verify"), QStringLiteral("simulated"), m_file }).code, 0);
    QCOMPARE(cli({ QStringLiteral("verify"), QStringLiteral("simulated"),
                     QStringLiteral(TEST_DATA_DIR "/default.eep") })
                 .code,
        1);
    // The simulated unit names itself HF in its banner, so asking for comli stops the command
    // before it programs anything.
    run = cli({ QStringLiteral("program"), QStringLiteral("simulated"), m_file,
        QStringLiteral("--kind"), QStringLiteral("comli") });
    QCOMPARE(run.code, 5);
    // Left out on request.
    QCOMPARE(cli({ QStringLiteral("read"), QStringLiteral("simulated"),
                     QStringLiteral("--no-register") })
                 .code,
        0);

    found = entries();
    // Five commands ran: two reads, two verifies and one program. The read with --no-register left
    // nothing, so four entries remain. They come newest first: found[0] is the program, found[1]
    // and found[2] are the verifies in reverse order, and found[3] is the first read.
    QCOMPARE(found.size(), 4);
    QCOMPARE(found[0].value("result").toString(), QStringLiteral("wrong-kind"));
    // isNull() is false for a key that is absent, so this asks for the key to be written with a
    // null value.
    QVERIFY(found[0].value("setup").isNull()); // nothing was read or sent
    QCOMPARE(found[0].value("id").toString(), QString()); // and no ID went to the unit
    QCOMPARE(found[0].value("kind").toString(), QStringLiteral("hf")); // as the banner named it
    QCOMPARE(found[0].value("command").toString(), QStringLiteral("program"));
    QCOMPARE(found[1].value("result").toString(), QStringLiteral("differs"));
    QCOMPARE(found[2].value("result").toString(), QStringLiteral("verified"));
    QCOMPARE(found[2].value("file").toString(), m_file);
}

void TstRegisterCli::looksUpAndShowsEntries()
{
    // The counts below are those of the previous test's four entries. When this function is run by
    // itself from the command line there are none, and it skips rather than fails.
    if (entries().isEmpty())
        QSKIP("needs the entries of everyExchangeAddsAnEntry");
    QList<QJsonObject> found = entries({ QStringLiteral("--result"), QStringLiteral("verified") });
    QCOMPARE(found.size(), 1);
    QCOMPARE(entries({ QStringLiteral("--limit"), QStringLiteral("2") }).size(), 2);
    // Three of the four: the wrong-kind entry has an empty ID, so the filter passes it over.
    QCOMPARE(entries({ QStringLiteral("--id"), QStringLiteral("001") }).size(), 3);
    // The file in the entry is named default.eep, so the search must disregard case. It matches
    // the one verify against the test data file.
    QCOMPARE(entries({ QStringLiteral("--text"), QStringLiteral("DEFAULT.EEP") }).size(), 1);
    QCOMPARE(entries({ QStringLiteral("--until"), QStringLiteral("2000-01-01") }).size(), 0);
    // The time carries an offset, which the command must accept beside plain dates. Every entry
    // was made long after it, so the four all match.
    QCOMPARE(
        entries({ QStringLiteral("--since"), QStringLiteral("2000-01-01T02:00:00+02:00") }).size(),
        4);
    // Given in capitals while the entries hold "hf". The wrong-kind entry counts too, since it
    // keeps the kind the banner named and not the kind that was asked for.
    QCOMPARE(entries({ QStringLiteral("--kind"), QStringLiteral("HF") }).size(), 4);
    // A shared pool's events are results of the same list.
    const CliRun pool
        = cli({ QStringLiteral("register"), QStringLiteral("--result"), QStringLiteral("taken") });
    // A look-up that matches nothing is a success with empty output, not an error.
    QCOMPARE(pool.code, 0);
    QVERIFY(pool.out.isEmpty());

    const CliRun table = cli({ QStringLiteral("register") });
    QCOMPARE(table.code, 0);
    const QList<QByteArray> rows = table.out.trimmed().split('\n');
    // One title line and four entries. trimmed() takes off the last newline first, which would
    // otherwise add an empty sixth piece.
    QCOMPARE(rows.size(), 5);
    QVERIFY(rows[0].startsWith("ENTRY"));
    QVERIFY2(rows[1].contains("wrong-kind"), rows[1].constData());

    const CliRun csv = cli({ QStringLiteral("register"), QStringLiteral("--csv") });
    QVERIFY(csv.out.startsWith("entry,start,duration_ms,user,host,version,port,kind,firmware,"
                               "banner,result,id,setup,file,batch,command,recorded_at,"
                               "recorded_by\r\n"));
    QCOMPARE(csv.out.count("\r\n"), 5);

    // The read's setup, saved from its entry, is the file the read saved.
    const QString entry = found.front().value("entry").toString();
    const QString copy = m_dir.filePath(QStringLiteral("copy.eep"));
    // The first 8 characters of the ID are enough to name the entry. The command takes a beginning
    // of 4 or more, as a refused row further down shows.
    const CliRun show = cli({ QStringLiteral("register"), QStringLiteral("show"), entry.left(8),
        QStringLiteral("-o"), copy });
    QCOMPARE(show.code, 0);
    QVERIFY2(show.out.contains("result: verified\n"), show.out.constData());
    QVERIFY(show.out.contains("command: verify\n"));
    QVERIFY(show.out.contains("character delay: 20 ms\n"));
    QCOMPARE(bytesOf(copy), bytesOf(m_file));

    // Long enough to be accepted as an ID but matching no entry, so the command ends with 3. An
    // argument it cannot use ends with 2 instead.
    const CliRun none
        = cli({ QStringLiteral("register"), QStringLiteral("show"), QStringLiteral("ffffffff") });
    QCOMPARE(none.code, 3);
    QVERIFY(none.err.contains("no entry"));
}

void TstRegisterCli::refusesWhatItCannotUse_data()
{
    // Each row is a command line and a piece of the message it must cause. The exit code is 2 for
    // every row, so it has no column.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("both register options")
        << QStringList { "read", "simulated", "--register", "r.sqlite", "--no-register" }
        << QByteArray("--register and --no-register cannot be given together");
    QTest::newRow("a password in the URL") << QStringList { "read", "simulated", "--register",
        "postgresql://u:secret@h/d" } << QByteArray("pgpass");
    // The password itself holds an @, which makes the URL unparsable. The message must still find
    // where the password ends, at the last @ before the host: "tech:p@secret@db/units" is shown as
    // "tech:***@db/units". Cutting at the first @ would print the rest of the password.
    QTest::newRow("a URL with a password that does not parse") << QStringList { "read", "simulated",
        "--register", "postgresql://tech:p@secret@db/units" } << QByteArray("tech:***@db/units");
    // A secret can also stand in the query part of a URL, where masking the text between user and
    // host would not reach it.
    QTest::newRow("a key's passphrase in the URL") << QStringList { "fleet", "x.eep", "--port",
        "simulated", "--ids", "001-002", "--record", "r.csv", "--register",
        "postgresql://h/d?sslpassword=secret" } << QByteArray("sslpassword");
    QTest::newRow("another database") << QStringList { "verify", "simulated", "x.eep", "--register",
        "mysql://h/d" } << QByteArray("neither");
    QTest::newRow("show without entry")
        << QStringList { "register", "show" } << QByteArray("show ENTRY");
    // Three characters, one short of the shortest beginning that `show` takes.
    QTest::newRow("show with too short an ID")
        << QStringList { "register", "show", "027" } << QByteArray("at least its first 4");
    QTest::newRow("json and csv") << QStringList { "register", "--json", "--csv" }
                                  << QByteArray("cannot be given together");
    QTest::newRow("a word for no time")
        << QStringList { "register", "--since", "yesterday" } << QByteArray("--since needs a time");
    QTest::newRow("a zone by its name") << QStringList { "register", "--since",
        "2026-05-01T22:00:00 CEST" } << QByteArray("--since needs a time");
    QTest::newRow("a time that is none") << QStringList { "register", "--until",
        "2026-05-01T99:99:99Z" } << QByteArray("--until needs a time");
    // The hour of an offset needs two digits: +02:00 is accepted in the look-up test, +1:00 is
    // not.
    QTest::newRow("an offset of one digit") << QStringList { "register", "--since",
        "2026-05-01T08:00:00+1:00" } << QByteArray("--since needs a time");
    // Right in shape but absent from the calendar, so checking the pattern of the digits alone
    // would let it pass.
    QTest::newRow("a day that is none") << QStringList { "register", "--since", "2026-02-30" }
                                        << QByteArray("--since needs a time");
    QTest::newRow("the word verify reports no more")
        << QStringList { "register", "--result", "same" } << QByteArray("--result is read, ");
    QTest::newRow("a kind that is none") << QStringList { "register", "--kind", "hf2" }
                                         << QByteArray("--kind is comli, modbus or hf");
    // A list of entries in a .json file would be no JSON: the name says the form.
    QTest::newRow("an export named for no form")
        << QStringList { "register", "-o", "all.json" }
        << QByteArray("-o FILE ends in .xlsx, .csv or .jsonl, which says its form, not "
                      "\"all.json\"");
    QTest::newRow("an export with a form of standard output") << QStringList { "register", "-o",
        "all.xlsx", "--csv" } << QByteArray("--json and --csv write to standard output");
    QTest::newRow("an export with --where") << QStringList { "register", "--where", "-o",
        "all.csv" } << QByteArray("--where goes without -o");
}

void TstRegisterCli::refusesWhatItCannotUse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, error);
    // Several rows name files that nothing here creates, such as x.eep. The complaint about the
    // option must come all the same, so a message about the missing file would fail the row.
    const CliRun run = cli(arguments);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(error), run.err.constData());
    // Refused before any unit is asked for a power cycle.
    QVERIFY(!run.err.contains("switch the unit off"));
    // Three rows carry this word in their URL as a password or passphrase. A message that quotes
    // the URL must leave it out.
    QVERIFY2(!run.err.contains("secret"), run.err.constData());
}

void TstRegisterCli::exportsEveryEntryAndSaysWhatItLeftOut()
{
    const QString kept = registerOf(120);
    const QStringList in { QStringLiteral("--register"), kept };
    // An export is every entry the filter matches.
    CliRun run = cli(QStringList { QStringLiteral("register"), QStringLiteral("--csv") } + in);
    QCOMPARE(run.code, 0);
    // One title line and 120 entries: the default limit of the table does not apply to --csv or
    // --json.
    QCOMPARE(run.out.count("\r\n"), 121);
    QVERIFY(run.err.isEmpty());
    // The made entries start one minute apart from 08:00, with IDs counting up from 000. Entry 060
    // therefore starts at exactly 09:00 and 119 at 09:59, which makes 60. Finding 060 shows that
    // --since includes the time it names. JSON has no title line, so lines equal entries.
    run = cli(QStringList { QStringLiteral("register"), QStringLiteral("--json"),
                  QStringLiteral("--since"), QStringLiteral("2026-05-01T09:00Z") }
        + in);
    QCOMPARE(run.out.count('\n'), 60);
    QVERIFY(run.out.contains("\"id\":\"119\""));
    QVERIFY(run.out.contains("\"id\":\"060\""));
    // The list, cut at 50, says so, and how many there are.
    run = cli(QStringList { QStringLiteral("register") } + in);
    // 50 entries and the title line. The note about the cut goes to standard error, so that
    // standard output holds nothing but the list.
    QCOMPARE(run.out.trimmed().split('\n').size(), 51);
    QCOMPARE(
        run.err, QByteArray("50 of 120 entries shown, the newest; --limit 0 shows every one\n"));
    run = cli(QStringList { QStringLiteral("register"), QStringLiteral("--csv"),
                  QStringLiteral("--limit"), QStringLiteral("7") }
        + in);
    // A limit that is given does apply to --csv, with the title line on top of its 7 entries, and
    // the note about the cut comes here as well.
    QCOMPARE(run.out.count("\r\n"), 8);
    QVERIFY(run.err.contains("7 of 120 entries shown"));
    // A limit of 0 means no limit, so nothing is cut and there is no note.
    run = cli(
        QStringList { QStringLiteral("register"), QStringLiteral("--limit"), QStringLiteral("0") }
        + in);
    QCOMPARE(run.out.trimmed().split('\n').size(), 121);
    QVERIFY(run.err.isEmpty());
}

void TstRegisterCli::writesTheFormTheNameSays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("begins");
    QTest::addColumn<QByteArray>("lineEnd"); // empty: a workbook
    QTest::addColumn<int>("entries");
    // An .xlsx file is a ZIP archive, and these four bytes begin one. The text forms are told
    // apart by their first characters and line ends.
    QTest::newRow("a workbook") << "all.xlsx" << QStringList() << QByteArray("PK\x03\x04")
                                << QByteArray() << 3;
    QTest::newRow("a workbook named in capitals")
        << "ALL.XLSX" << QStringList() << QByteArray("PK\x03\x04") << QByteArray() << 3;
    QTest::newRow("CSV") << "all.csv" << QStringList()
                         << QByteArray("entry,start,duration_ms,user,") << QByteArray("\r\n") << 3;
    QTest::newRow("JSON Lines") << "all.jsonl" << QStringList() << QByteArray("{\"format\":1,")
                                << QByteArray("\n") << 3;
    // The three made entries have the IDs 000, 001 and 002, so this filter leaves one.
    QTest::newRow("a filter") << "read.csv" << QStringList { "--id", "001" } << QByteArray("entry,")
                              << QByteArray("\r\n") << 1;
    QTest::newRow("a limit that leaves some out") << "two.jsonl" << QStringList { "--limit", "2" }
                                                  << QByteArray("{") << QByteArray("\n") << 2;
}

// -o FILE: every entry that matches, in the form the name ends in, the file replaced whole.
void TstRegisterCli::writesTheFormTheNameSays()
{
    QFETCH(QString, name);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, begins);
    QFETCH(QByteArray, lineEnd);
    // This local hides the member function entries() for the rest of the test.
    QFETCH(int, entries);
    const QString kept = registerOf(3);
    const QString path = m_dir.filePath(name);
    // An older, longer file of that name leaves nothing behind.
    QFile old(path);
    // 300,000 bytes is far more than an export of three entries takes. Writing over the old file
    // without cutting it to length would leave a tail of x, which the check for "xxxxxxxx" below
    // finds.
    QVERIFY(old.open(QIODevice::WriteOnly));
    QVERIFY(old.write(QByteArray(300'000, 'x')) == 300'000);
    old.close();

    const CliRun run = cli(QStringList { QStringLiteral("register"), QStringLiteral("-o"), path,
                               QStringLiteral("--register"), kept }
        + options);
    QCOMPARE(run.code, 0);
    QVERIFY(run.out.isEmpty());
    QByteArray said = QByteArray::number(entries) + " entries written to " + path.toUtf8() + '\n';
    // With --limit 2 the message has a second line, "2 of 3 entries written, the newest; ...", as
    // two entries were written and three matched.
    if (entries < 3)
        said += QByteArray::number(entries)
            + " of 3 entries written, the newest; --limit 0 "
              "writes every one\n";
    // The text built above takes fewer than 3 entries to mean a limit. With --id one entry matches
    // and that one is written, so nothing was cut and the text does not fit. That row is left out
    // of the comparison.
    if (options.isEmpty() || options.front() != QLatin1String("--id"))
        QCOMPARE(run.err, said);
    const QByteArray written = bytesOf(path);
    QVERIFY2(written.startsWith(begins), written.left(40).constData());
    QVERIFY(!written.contains("xxxxxxxx"));
    // CSV ends its title line with \r\n too, hence one more than the entries: 3 entries give 4
    // line ends. JSON Lines has no title line, so 2 entries give 2. A workbook is binary and is
    // not counted.
    if (!lineEnd.isEmpty())
        QCOMPARE(written.count(lineEnd), entries + (lineEnd == "\r\n" ? 1 : 0));

    // No register yet: the file holds no entry, and says so by its titles.
    const QString none = m_dir.filePath(QStringLiteral("none-") + name);
    const CliRun empty = cli({ QStringLiteral("register"), QStringLiteral("-o"), none,
        QStringLiteral("--register"), m_dir.filePath(QStringLiteral("never.sqlite")) });
    QCOMPARE(empty.code, 0);
    QCOMPARE(empty.err, "0 entries written to " + none.toUtf8() + '\n');
    QVERIFY(QFileInfo::exists(none));
    // Exporting must not create the register it looks for. The path is the same for every row, so
    // a register made by one row would also show up in the next.
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("never.sqlite"))));
}

void TstRegisterCli::exportsAWorkbookAsReadersTakeIt_data()
{
    // The rows and their `reader` column, which the test fetches, come from this shared helper.
    addReaderRows(SheetFile::Workbook);
}

// What a spreadsheet would take for a number, a date or a formula comes back as the
// register has it, from every reader: IDs such as 001 and 1E3, firmware 1.0, a setup
// whose hex reads as a number.
void TstRegisterCli::exportsAWorkbookAsReadersTakeIt()
{
    QFETCH(SheetReader, reader);
    // Each of these changes if a reader takes it for a number: 001 and 010 lose their zeros, 1E3
    // becomes 1000 and 0E1 becomes 0.
    const QList<QByteArray> ids { "001", "1E3", "010", "0E1" };
    int made = 0;
    const QString kept = registerOf(int(ids.size()), [&](unitregister::Entry &entry) {
        // Entries are made oldest first, so ids[0] goes to the oldest and ids[3] to the newest.
        // The loop over the rows below counts back accordingly.
        entry.unitId = ids[made++];
        entry.firmware = "1.0";
        entry.banner = "=HYPERLINK(\"x\")";
        entry.port = QStringLiteral("-1");
        entry.durationMs = 4321;
        // Two bytes and 126 zeros make the 128 bytes of a setup. In hex that is "1e50" and 252
        // zeros, 256 characters that a spreadsheet could read as a number with an exponent.
        entry.setup = QByteArray("\x1e\x50", 2) + QByteArray(126, '\0');
    });
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("register.xlsx"));
    const CliRun run = cli({ QStringLiteral("register"), QStringLiteral("-o"), path,
        QStringLiteral("--register"), kept });
    QCOMPARE(run.code, 0);

    const ReadSheet read = readSheet(reader, path, scratch.path());
    // Placed after the export's own check, so the export is still tested where the reader is
    // missing.
    if (!read.available)
        QSKIP("this reader is not installed");
    QVERIFY2(read.problem.isEmpty(), qPrintable(read.problem));
    QCOMPARE(read.rows.size(), ids.size() + 1);
    QStringList header;
    for (const SheetCell &cell : read.rows[0])
        header << cell.text;
    // The column names are compared in full before any are looked up. That is why indexOf() below
    // finds each one, and a changed order or name fails here first.
    QCOMPARE(header.join(QLatin1Char(',')),
        QStringLiteral("entry,start,duration_ms,user,host,version,port,kind,firmware,banner,"
                       "result,id,setup,file,batch,command,recorded_at,recorded_by"));
    // LibreOffice reports a cell by what it shows, the other readers by the cell's type, so the
    // tag expected for text depends on the reader.
    const QString text
        = reader == SheetReader::LibreOffice ? QStringLiteral("shown") : QStringLiteral("str");
    for (qsizetype row = 1; row < read.rows.size(); ++row) {
        const QList<SheetCell> &cells = read.rows[row];
        QCOMPARE(cells.size(), header.size());
        // Newest first.
        const QString id = QString::fromLatin1(ids[ids.size() - row]);
        QCOMPARE(cells[header.indexOf(QStringLiteral("id"))], (SheetCell { text, id }));
        QCOMPARE(cells[header.indexOf(QStringLiteral("firmware"))],
            (SheetCell { text, QStringLiteral("1.0") }));
        QCOMPARE(cells[header.indexOf(QStringLiteral("banner"))],
            (SheetCell { text, QStringLiteral("=HYPERLINK(\"x\")") }));
        QCOMPARE(cells[header.indexOf(QStringLiteral("port"))],
            (SheetCell { text, QStringLiteral("-1") }));
        QCOMPARE(cells[header.indexOf(QStringLiteral("setup"))],
            (SheetCell { text, QStringLiteral("1e50") + QString(252, u'0') }));
        QCOMPARE(cells[header.indexOf(QStringLiteral("start"))].text,
            QStringLiteral("2026-05-01T08:0%1:00.000Z").arg(ids.size() - row));
        // The duration is the one column checked here that is a number. Openpyxl gives its type as
        // int; for the other readers the tag is the same as for text, and the digits are what is
        // compared.
        const SheetCell duration = reader == SheetReader::Openpyxl
            ? SheetCell { QStringLiteral("int"), QStringLiteral("4321") }
            : SheetCell { text, QStringLiteral("4321") };
        QCOMPARE(cells[header.indexOf(QStringLiteral("duration_ms"))], duration);
    }
}

void TstRegisterCli::aFailedExportKeepsWhatTheNameHad_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("target"); // what the name stands for; empty: a file
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QByteArray>("error");
    // The entries' file name is 40,005 characters long, more than the 32,767 a worksheet cell can
    // hold.
    QTest::newRow("a cell longer than a sheet's")
        << "long.xlsx" << QString() << true << QByteArray("a cell holds 32767 at most");
    // Port 1 of the local machine, where no server is expected to listen, so the connection fails
    // at once without a network.
    QTest::newRow("a register that cannot be reached")
        << "away.csv" << QString() << false << QByteArray("127.0.0.1");
    // Writes to /dev/full fail for want of space, which gives a failure that comes while the file
    // is being written and not when it is opened.
    QTest::newRow("a device that takes nothing")
        << "full.csv"
        << "/dev/full" << true << QByteArray("No space left on device");
}

// A failure on the way leaves the name as it was, with nothing beside it, and exit 3.
void TstRegisterCli::aFailedExportKeepsWhatTheNameHad()
{
    QFETCH(QString, name);
    QFETCH(QString, target);
    QFETCH(bool, reachable);
    QFETCH(QByteArray, error);
    // Both rows with a reachable register get the long file name. CSV has no limit on a cell, so
    // full.csv passes that point and fails at the device as intended.
    const QString kept = reachable ? registerOf(3,
                             [](unitregister::Entry &entry) {
                                 entry.file = QStringLiteral("/srv/") + QString(40'000, u'f');
                             })
                                   : QStringLiteral("postgresql://postgres@127.0.0.1:1/none");
    // A directory of its own for each row, so the listing below can ask for exactly one name. A
    // temporary file left behind by the failed export would be a second.
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    if (target.isEmpty()) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        QVERIFY(old.write("what was there") == 14);
    } else {
        if (!QFileInfo::exists(target))
            QSKIP("this system has no such device");
        QVERIFY(QFile::link(target, path));
    }

    const CliRun run = cli({ QStringLiteral("register"), QStringLiteral("-o"), path,
        QStringLiteral("--register"), kept });
    QCOMPARE(run.code, 3);
    QVERIFY2(run.err.contains(error), run.err.constData());
    QVERIFY2(!run.err.contains("written to"), run.err.constData());
    // QDir::System is needed for the /dev/full row: a link to a device is neither a file nor a
    // directory to QDir, and without the flag it would be missing from the list.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList { name });
    if (target.isEmpty())
        QCOMPARE(bytesOf(path), QByteArray("what was there"));
    else
        QCOMPARE(QFileInfo(path).symLinkTarget(), target);
}

// -o with show: the entry in an export's form, or its setup in the setup file's form
// that the name says, read back by every command as the unit held it.
void TstRegisterCli::showSavesTheFormTheNameSays()
{
    const QByteArray block = bytesOf(QStringLiteral(TEST_DATA_DIR "/default.eep"));
    // Also shows that the test data was found, since bytesOf() gives an empty array for a missing
    // file and the comparisons below would then mean little.
    QCOMPARE(block.size(), 128);
    const QString kept
        = registerOf(2, [&block](unitregister::Entry &entry) { entry.setup = block; });
    // value(0) gives an empty object for an empty list, so a failed look-up ends at the check
    // below and not in an index out of range.
    const QString entry
        = entries({ QStringLiteral("--register"), kept }).value(0).value("entry").toString();
    QVERIFY(!entry.isEmpty());
    // Saves the same entry under different names, so that the ending is the one thing that changes
    // between the calls.
    const auto show = [&](const QString &name) {
        return cli({ QStringLiteral("register"), QStringLiteral("show"), entry.left(8),
            QStringLiteral("-o"), m_dir.filePath(name), QStringLiteral("--register"), kept });
    };
    QCOMPARE(show(QStringLiteral("kept.eep")).code, 0);
    QCOMPARE(bytesOf(m_dir.filePath(QStringLiteral("kept.eep"))), block);
    QCOMPARE(show(QStringLiteral("kept.json")).code, 0);
    // One object over several lines, unlike a line of JSON Lines, which goes on after the brace.
    // For `show` a .json name means a setup file, while for a list of entries it is refused.
    QVERIFY(bytesOf(m_dir.filePath(QStringLiteral("kept.json"))).startsWith("{\n"));
    const QString again = m_dir.filePath(QStringLiteral("again.eep"));
    // Turning the JSON back into the raw form shows that it lost none of the 128 bytes.
    QCOMPARE(
        cli({ QStringLiteral("convert"), m_dir.filePath(QStringLiteral("kept.json")), again }).code,
        0);
    QCOMPARE(bytesOf(again), block);

    QCOMPARE(show(QStringLiteral("one.csv")).code, 0);
    const QList<QByteArray> lines = bytesOf(m_dir.filePath(QStringLiteral("one.csv"))).split('\n');
    QCOMPARE(lines.size(), 3); // the header, the entry, and the end
    QVERIFY(lines[1].startsWith(entry.toLatin1() + ','));
    QCOMPARE(show(QStringLiteral("one.xlsx")).code, 0);
    QVERIFY(bytesOf(m_dir.filePath(QStringLiteral("one.xlsx"))).startsWith("PK\x03\x04"));
}

void TstRegisterCli::printsEveryFieldEscaped()
{
    // Whatever a station wrote (a user or host name, a file, a batch) reaches the
    // terminal with its escape sequences as text.
    const QString steer = QStringLiteral("\x1b]0;owned\x07\x1b[2J");
    const QString kept = registerOf(1, [&steer](unitregister::Entry &entry) {
        entry.osUser = QStringLiteral("tech") + steer;
        entry.host += steer;
        entry.programVersion += steer;
        entry.file = QStringLiteral("/srv/") + steer + QStringLiteral(".eep");
        entry.batch = steer;
        entry.command += steer;
        entry.port += steer;
        entry.banner = "unit\x1b[31m";
    });
    const CliRun table = cli({ QStringLiteral("register"), QStringLiteral("--register"), kept });
    QCOMPARE(table.code, 0);
    // 0x1b begins both sequences and 0x07 ends the first, so with neither byte in the output no
    // sequence is left to act.
    QVERIFY2(!table.out.contains('\x1b') && !table.out.contains('\x07'), table.out.constData());
    const QString id = QString::fromLatin1(table.out.split('\n').value(1).left(8));
    const CliRun show = cli({ QStringLiteral("register"), QStringLiteral("show"), id,
        QStringLiteral("--register"), kept });
    QCOMPARE(show.code, 0);
    QVERIFY2(!show.out.contains('\x1b') && !show.out.contains('\x07'), show.out.constData());
    // In the source \\x1b is a backslash followed by x1b: the four visible characters that stand
    // for the escape byte.
    QVERIFY(show.out.contains("batch: \\x1b]0;owned"));
}

void TstRegisterCli::oneSettingForTheStation_data()
{
    // The first three columns hold a name where that source is set and are empty where it is not.
    // Each row adds one source to the row before, and the one added last must win: --register,
    // then the variable, then the setting, then the default.
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("used"); // "option", "variable", "setting" or "default"
    QTest::addColumn<QString>("from");
    QTest::newRow("nothing set") << ""
                                 << ""
                                 << ""
                                 << "default"
                                 << "the default";
    QTest::newRow("the window's setting") << ""
                                          << ""
                                          << "setting"
                                          << "setting"
                                          << "the station's setting";
    QTest::newRow("the variable over the setting") << ""
                                                   << "variable"
                                                   << "setting"
                                                   << "variable"
                                                   << "the environment variable KESTROVA_REGISTER";
    QTest::newRow("--register over both") << "option"
                                          << "variable"
                                          << "setting"
                                          << "option"
                                          << "--register";
}

void TstRegisterCli::oneSettingForTheStation()
{
    QFETCH(QString, option);
    QFETCH(QString, variable);
    QFETCH(QString, setting);
    QFETCH(QString, used);
    QFETCH(QString, from);
    const QString folder = m_dir.filePath(QStringLiteral("station%1").arg(++m_made));
    // Turns a name from the table into a path. "default" is register.sqlite, the name the program
    // itself uses in its folder; the others are files named after their source, so the file that
    // appears tells which source was used.
    const auto path = [&folder](const QString &name) {
        return name == QLatin1String("default")
            ? folder + QStringLiteral("/register.sqlite")
            : folder + QLatin1Char('/') + name + QStringLiteral(".sqlite");
    };
    cli::Environment environment;
    environment.registerFolder = folder;
    if (!variable.isEmpty())
        environment.registerVariable = path(variable);
    // The setting is a function and not a value. It refers to `path` and `setting` by reference,
    // which works because both outlive its use in this test.
    if (!setting.isEmpty())
        environment.registerSetting = [&] { return path(setting); };
    QStringList extra;
    if (!option.isEmpty())
        extra << QStringLiteral("--register") << path(option);

    CliRun where = runCli(
        QStringList { QStringLiteral("register"), QStringLiteral("--where") } + extra, environment);
    QCOMPARE(where.code, 0);
    QVERIFY2(where.out.contains("register: " + path(used).toUtf8() + '\n'), where.out.constData());
    QVERIFY2(where.out.contains("from: " + from.toUtf8()), where.out.constData());
    // The outbox stays in the station's folder whichever register is in use.
    QVERIFY(where.out.contains("outbox: " + folder.toUtf8() + "/outbox.sqlite\n"));

    // The exchange's entry goes where --where says.
    const CliRun read = runCli(
        QStringList { QStringLiteral("read"), QStringLiteral("simulated:5") } + extra, environment);
    QCOMPARE(read.code, 0);
    unitregister::Location location;
    location.path = path(used);
    unitregister::Filter all;
    // 0 lifts the limit, so the count covers the whole register.
    all.limit = 0;
    QCOMPARE(unitregister::Register(location).find(all)->size(), 1);
    // The sources that lost must not even have been opened for writing, since that would leave a
    // file at their path.
    for (const QString &other : { QStringLiteral("option"), QStringLiteral("variable"),
             QStringLiteral("setting"), QStringLiteral("default") })
        if (other != used)
            QVERIFY2(!QFile::exists(path(other)), qPrintable(other));

    // A variable that names no register is the command's mistake, named as such.
    environment.registerVariable = QStringLiteral("mysql://h/d");
    const CliRun bad
        = runCli({ QStringLiteral("read"), QStringLiteral("simulated:5") }, environment);
    QCOMPARE(bad.code, 2);
    QVERIFY2(bad.err.contains("KESTROVA_REGISTER"), bad.err.constData());
}

void TstRegisterCli::anUnreachableRegisterChangesNoExchange()
{
    // A folder of its own starts with an empty outbox, which makes "1 in all" below exact.
    const QString folder = m_dir.filePath(QStringLiteral("unreachable"));
    const QString unreachable = QStringLiteral("postgresql://postgres@127.0.0.1:1/none");
    // The same exchange without a register gives the exit code and the report to compare with. It
    // puts nothing in the outbox.
    const CliRun plain = cli(
        { QStringLiteral("read"), QStringLiteral("simulated:2"), QStringLiteral("--no-register") },
        folder);
    const CliRun run = cli({ QStringLiteral("read"), QStringLiteral("simulated:2"),
                               QStringLiteral("--register"), unreachable },
        folder);
    QCOMPARE(run.code, plain.code);
    // The same report, but for the time the exchange took.
    const auto withoutTime = [](const QByteArray &text) {
        return QString::fromUtf8(text).replace(
            QRegularExpression(QStringLiteral("time: [^\n]*")), QStringLiteral("time"));
    };
    QCOMPARE(withoutTime(run.out), withoutTime(plain.out));
    const QList<QByteArray> errors = run.err.trimmed().split('\n');
    // trimmed() drops the last newline, so each piece is one message.
    QCOMPARE(errors.size(), 2); // the power prompt, and one warning
    QVERIFY2(errors[1].contains("waits in") && errors[1].contains("with 1 in all"),
        errors[1].constData());
    QVERIFY(QFile::exists(folder + QStringLiteral("/outbox.sqlite")));

    // Another register is in use now: the station is told what still waits for the
    // first.
    const CliRun other
        = cli({ QStringLiteral("register"), QStringLiteral("--where"), QStringLiteral("--register"),
                  m_dir.filePath(QStringLiteral("other.sqlite")) },
            folder);
    QVERIFY2(other.out.contains("waiting for another register: 1 for " + unreachable.toUtf8()),
        other.out.constData());
    // And when an exchange starts.
    const CliRun elsewhere
        = cli({ QStringLiteral("read"), QStringLiteral("simulated:2"), QStringLiteral("--register"),
                  m_dir.filePath(QStringLiteral("other.sqlite")) },
            folder);
    QCOMPARE(elsewhere.code, 0);
    const QList<QByteArray> said = elsewhere.err.split('\n');
    // The notice about waiting entries comes before the power prompt, while the user is still
    // reading and not yet busy with the unit.
    QVERIFY2(said.value(0).contains("1 entries in") && said.value(0).contains(unreachable.toUtf8())
            && said.value(1).contains("switch the unit off"),
        elsewhere.err.constData());
}

void TstRegisterCli::aSharedRegisterGetsWhatWaited()
{
    if (PostgresServer::binaries().isEmpty())
        QSKIP(qPrintable(PostgresServer::whyAbsent()));
    // The outbox in this folder carries the waiting entry from the read made while the server is
    // down to the look-up after it is back.
    const QString folder = m_dir.filePath(QStringLiteral("shared"));
    PostgresServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY2(server.createDatabase(QStringLiteral("team")), qPrintable(server.error()));
    const QString url = server.url(QStringLiteral("team"));
    CliRun run = cli({ QStringLiteral("read"), QStringLiteral("simulated:3"),
                         QStringLiteral("--register"), url },
        folder);
    QCOMPARE(run.code, 0);
    QVERIFY2(!run.err.contains("register"), run.err.constData());

    // With the server stopped the read still ends with 0: the exchange with the unit succeeded,
    // and its entry is merely late.
    QVERIFY(server.stop());
    run = cli({ QStringLiteral("read"), QStringLiteral("simulated:4"), QStringLiteral("--register"),
                  url },
        folder);
    QCOMPARE(run.code, 0);
    QVERIFY(run.err.contains("waits in"));
    QVERIFY2(server.start(), qPrintable(server.error()));

    // The look-up delivers first, so it sees the entry that waited: the same register,
    // however its URL is spelt now.
    const QString spelt
        = server.url(QStringLiteral("team"), { QStringLiteral("connect_timeout=5") });
    const QList<QJsonObject> found = entries({ QStringLiteral("--register"), spelt }, folder);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].value("port").toString(), QStringLiteral("simulated:4"));
    QCOMPARE(found[1].value("port").toString(), QStringLiteral("simulated:3"));
    // Noted by the server, as the role the station logged in as.
    QCOMPARE(found[0].value("recordedBy").toString(), QStringLiteral("postgres"));
    // A second look-up, with the first spelling, still finds two: an entry that was delivered is
    // not delivered again.
    QCOMPARE(entries({ QStringLiteral("--register"), url }, folder).size(), 2);
}

void TstRegisterCli::showsWhatTheRegisterRefused()
{
    const QString kept = registerOf(1);
    const QString folder = m_dir.filePath(QStringLiteral("refused"));
    {
        unitregister::Location location;
        location.path = kept;
        unitregister::Connection connection(location, unitregister::Connection::Role::Register);
        QVERIFY(connection.open());
        // The register answers but turns down one entry by its port, which differs from being out
        // of reach: trying again would give the same answer. Entries from other ports are
        // accepted.
        QVERIFY(connection.exec(QStringLiteral(
            "CREATE TRIGGER no_simulated_5 BEFORE INSERT ON entries WHEN NEW.port = 'simulated:5' "
            "BEGIN SELECT RAISE(ABORT, 'not from bench 5'); END")));
    }
    const QStringList in { QStringLiteral("--register"), kept };
    CliRun run
        = cli(QStringList { QStringLiteral("read"), QStringLiteral("simulated:5") } + in, folder);
    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.contains("the register refused entry"), run.err.constData());
    // The next entry goes as ever, and the refused one is shown where it is kept.
    run = cli(QStringList { QStringLiteral("read"), QStringLiteral("simulated:6") } + in, folder);
    QCOMPARE(run.code, 0);
    QVERIFY2(!run.err.contains("refused"), run.err.constData());
    // The made entry and the one from simulated:6. Of three entries, the one from simulated:5 was
    // refused.
    QCOMPARE(entries(in, folder).size(), 3 - 1);
    run = cli(QStringList { QStringLiteral("register"), QStringLiteral("--where") } + in, folder);
    QVERIFY2(
        run.out.contains("refused: ") && run.out.contains("not from bench 5"), run.out.constData());
    // A refused entry is kept apart from those that wait, so it neither counts as waiting nor
    // holds up the entries after it.
    QVERIFY(run.out.contains("waiting: 0\n"));
    run = cli(QStringList { QStringLiteral("register") } + in, folder);
    QVERIFY2(run.err.contains("1 entries the register refused are kept in"), run.err.constData());
}

void TstRegisterCli::aSignalEndsTheCommandWhateverTheRegisterDoes()
{
#ifdef Q_OS_WIN
    QSKIP("signals on POSIX");
#else
    if (PostgresServer::binaries().isEmpty())
        QSKIP(qPrintable(PostgresServer::whyAbsent()));
    PostgresServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY2(server.createDatabase(QStringLiteral("team")), qPrintable(server.error()));
    const QString url = server.url(QStringLiteral("team"));
    // The program's data folder, where the command's outbox is.
    const QString home = m_dir.filePath(QStringLiteral("signalled"));
    // The program started below gets `home` as XDG_DATA_HOME, and this is its folder under that.
    // The cli() calls use the same folder, so the last one finds the outbox the program left.
    const QString folder = home + QStringLiteral("/kestrova-setup");
    // The register exists, and the station knows it.
    QCOMPARE(
        cli({ QStringLiteral("register"), QStringLiteral("--register"), url }, folder).code, 0);

    // A process of its own, since the signal has to reach the command and not the test.
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home);
    // The environment is inherited from whoever runs the tests. Removing the variable and moving
    // the configuration folder keep that user's own register settings out of the command.
    environment.remove(QStringLiteral("KESTROVA_REGISTER"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(CLI_PROGRAM),
        { QStringLiteral("read"), QStringLiteral("simulated:7"), QStringLiteral("--register"),
            url });
    QVERIFY(command.waitForStarted());
    // Once it is connected, the server hangs: its kernel takes the packets, and nothing
    // answers them.
    QTRY_VERIFY_WITH_TIMEOUT(server.psql(QStringLiteral("team"),
                                 QStringLiteral("SELECT 1 FROM pg_stat_activity WHERE "
                                                "application_name = 'kestrova-setup'"))
            && server.output().trimmed() == QLatin1String("1"),
        10000);
    QVERIFY(server.hang(true));
    // Each read takes what has arrived since the last, so the pieces are joined; the text looked
    // for could otherwise be split between two reads.
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += command.readAllStandardOutput()).contains("result: read"), 20000);
    command.terminate(); // SIGTERM
    // Kept in a variable so that the server is released before the check. A failing QVERIFY2
    // returns at once and would leave it hanging.
    const bool ended = command.waitForFinished(1500);
    QVERIFY(server.hang(false));
    QVERIFY2(ended, "the command waited for the register");
    // A process killed by the signal would be reported as CrashExit. A normal exit with 143, which
    // is 128 + 15 for SIGTERM, means the program caught the signal and ended by itself.
    QCOMPARE(command.exitStatus(), QProcess::NormalExit);
    QCOMPARE(command.exitCode(), 143);
    // Its entry waits in the outbox, and goes with the next command.
    const CliRun next
        = cli({ QStringLiteral("register"), QStringLiteral("--register"), url }, folder);
    QVERIFY2(next.out.contains("simulated:7"), next.err.constData());
#endif
}

void TstRegisterCli::aFleetAddsAnEntryPerAttempt()
{
    const QString records = m_dir.filePath(QStringLiteral("fleet.csv"));
    const QString kept = m_dir.filePath(QStringLiteral("fleet.sqlite"));
    // The range 020-021 means two units one after the other, and m_file is the setup that the
    // first test read.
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
        QCOMPARE(entry.value("command").toString(), QStringLiteral("fleet"));
        QCOMPARE(entry.value("port").toString(), QStringLiteral("simulated:6"));
        QCOMPARE(entry.value("file").toString(), m_file);
        QCOMPARE(entry.value("banner").toString(), QStringLiteral("Kestrova HF RS232 ver 2.1"));
        // The file's setup with the unit's ID in bytes 1 to 3.
        const QByteArray setup = QByteArray::fromHex(entry.value("setup").toString().toLatin1());
        QCOMPARE(setup.size(), 128);
        QCOMPARE(setup.mid(1, 3), entry.value("id").toString().toLatin1());
        // Byte 0 is not compared. Bytes 1 to 3 must hold the ID, and the 124 bytes from 4 on must
        // equal those of the file.
        QCOMPARE(setup.mid(4), bytesOf(m_file).mid(4));
    }

    // Left out on request; the records are written as ever.
    const CliRun without = cli(
        { QStringLiteral("fleet"), m_file, QStringLiteral("--port"), QStringLiteral("simulated:6"),
            QStringLiteral("--ids"), QStringLiteral("030-030"), QStringLiteral("--record"), records,
            QStringLiteral("--register"), kept, QStringLiteral("--no-register") });
    // The two register options contradict each other, so this run is refused and adds nothing to
    // the records.
    QCOMPARE(without.code, 2);
    const CliRun none = cli({ QStringLiteral("fleet"), m_file, QStringLiteral("--port"),
        QStringLiteral("simulated:6"), QStringLiteral("--ids"), QStringLiteral("030-030"),
        QStringLiteral("--record"), records, QStringLiteral("--no-register") });
    QCOMPARE(none.code, 0);
    QCOMPARE(entries({ QStringLiteral("--register"), kept }).size(), 2);
    // The attempts are those for 020, 021 and 030. The last run added its line to the existing
    // file and wrote no second header.
    QCOMPARE(bytesOf(records).count("\r\n"), 4); // the header and three attempts
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file is included
// after it because a class with Q_OBJECT that is defined in a .cpp file needs its generated code
// in the same file.
QTEST_GUILESS_MAIN(TstRegisterCli)
#include "tst_registercli.moc"
