#include "app/registerwindow.h"
#include "app/rs232pr.h"
#include "devices/simulatedunit.h"
#include "devices/terminating.h"
#include "exchangeclick.h"
#include "postgresserver.h"
#include "scripteddialogs.h"
#include "unitregister/outbox.h"
#include "unitregister/register.h"
#include "unitregister/stationregister.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUuid>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// The register in the window: the entries its exchanges add, and Tools -> Register...
// with its filter, Load into window, Compare with window, Save as file... and Export
// CSV..., on the window's simulated unit; and a register that waits, which the window
// never waits for.

namespace {

constexpr auto Patience = 20s;

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstRegisterWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void keepsTheWindowsExchanges();
    void doesWithAnEntryWhatTheWindowDoesWithAFile();
    void filtersAndExports();
    void exportsEveryEntryItsFilterMatches();
    void noShortcutTwice();
    void usesTheStationsSetting();
    void anUnreachableRegisterDoesNotStopTheWindow();
    void aRegisterThatWaitsNeverHoldsUpTheWindow();

private:
    app::RegisterDialog &openRegister()
    {
        m_window->findChild<QAction *>(QStringLiteral("registerItem"))->trigger();
        app::RegisterDialog &dialog = *m_window->tools().registerDialog();
        found(dialog);
        return dialog;
    }
    // Waits for the answer of the look-up under way.
    void found(app::RegisterDialog &dialog)
    {
        if (!QTest::qWaitFor([&dialog] { return !dialog.lookingUp(); }, 20000))
            qWarning("the look-up did not end");
    }
    void find(app::RegisterDialog &dialog)
    {
        QTest::mouseClick(dialog.findButton, Qt::LeftButton);
        found(dialog);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<app::TRS232Pr> m_window;
    ScriptedDialogs *m_dialogs = nullptr;
};

void TstRegisterWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The register in a data folder, and the window's settings, of this test alone.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    qunsetenv("KESTROVA_REGISTER");
}

void TstRegisterWindow::init()
{
    devices::clearTermination();
    auto dialogs = std::make_unique<ScriptedDialogs>();
    m_dialogs = dialogs.get();
    m_window = std::make_unique<app::TRS232Pr>(std::move(dialogs), nullptr);
    m_window->portMenu().simulatedUnitItem()->trigger();
    devices::SimulatedUnit &unit = m_window->portMenu().simulatedUnit();
    unit.setFirmwareVersion("2.1");
    unit.setPowerCycleTiming(1100ms, 50ms);
    unit.setByteTime(0ns);
}

void TstRegisterWindow::cleanup()
{
    m_window.reset();
    devices::clearTermination();
}

void TstRegisterWindow::keepsTheWindowsExchanges()
{
    QVERIFY(clickWithin(m_window->ReadUnit, Patience));
    QCOMPARE(m_window->IDnavn->text(), QStringLiteral("001"));
    // A program names the file the window's setup came from.
    const QString file = m_dir.filePath(QStringLiteral("pump.eep"));
    QFile::copy(QStringLiteral(TEST_DATA_DIR "/default.eep"), file);
    QVERIFY(m_window->openSetupFile(file, QFile::encodeName(file)));
    m_window->IDnavn->setText(QStringLiteral("042"));
    QVERIFY(clickWithin(m_window->WriteUnit, Patience));

    app::RegisterDialog &dialog = openRegister();
    QVERIFY(dialog.isVisible());
    const QList<unitregister::Entry> &entries = dialog.shownEntries();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(dialog.entryList->topLevelItemCount(), 2);
    QCOMPARE(entries[0].result, QStringLiteral("programmed"));
    QCOMPARE(entries[0].command, QStringLiteral("window program"));
    QCOMPARE(entries[0].unitId, QByteArray("042"));
    QCOMPARE(entries[0].file, file);
    QCOMPARE(entries[1].result, QStringLiteral("read"));
    QCOMPARE(entries[1].command, QStringLiteral("window read"));
    QCOMPARE(entries[1].unitId, QByteArray("001"));
    QCOMPARE(entries[1].kind, QStringLiteral("hf"));
    QCOMPARE(entries[1].firmware, QByteArray("2.1"));
    QCOMPARE(entries[1].banner, QByteArray("Kestrova HF RS232 ver 2.1"));
    QCOMPARE(entries[1].setup.size(), 128);
    // The newest is chosen, so the keys act on it at once.
    QCOMPARE(dialog.currentEntry()->entryId, entries[0].entryId);
    QVERIFY(m_dialogs->boxes.isEmpty());

    // The dialog follows the window's exchanges while it is open.
    QVERIFY(clickWithin(m_window->ReadUnit, Patience));
    found(dialog);
    QCOMPARE(dialog.shownEntries().size(), 3);
    QCOMPARE(dialog.shownEntries()[0].unitId, QByteArray("042"));
}

void TstRegisterWindow::doesWithAnEntryWhatTheWindowDoesWithAFile()
{
    app::RegisterDialog &dialog = openRegister();
    QVERIFY(dialog.shownEntries().size() >= 2);
    // The read of unit 001.
    dialog.entryList->setCurrentItem(dialog.entryList->topLevelItem(2));
    QCOMPARE(dialog.currentEntry()->unitId, QByteArray("001"));

    m_window->IDnavn->setText(QStringLiteral("777"));
    QTest::mouseClick(dialog.compareButton, Qt::LeftButton);
    QCOMPARE(m_dialogs->boxes.size(), 1);
    QCOMPARE(m_dialogs->boxes[0].caption, QStringLiteral("Compare with window"));
    QVERIFY2(m_dialogs->boxes[0].text.contains(QLatin1String("ID: window \"777\", entry \"001\"")),
        qPrintable(m_dialogs->boxes[0].text));

    QTest::mouseClick(dialog.loadButton, Qt::LeftButton);
    QCOMPARE(m_window->IDnavn->text(), QStringLiteral("001"));

    const QString saved = m_dir.filePath(QStringLiteral("kept.eep"));
    m_dialogs->fileAnswers = { saved };
    QTest::mouseClick(dialog.saveButton, Qt::LeftButton);
    QCOMPARE(m_dialogs->fileDialogs.size(), 1);
    QVERIFY(m_dialogs->fileDialogs[0].save);
    QCOMPARE(bytesOf(saved), dialog.currentEntry()->setup);
    // What Write to file saves after that read: the bytes no field holds are 0xFF.
    QCOMPARE(bytesOf(saved).mid(9), QByteArray(119, char(0xFF)));
}

void TstRegisterWindow::filtersAndExports()
{
    app::RegisterDialog &dialog = openRegister();
    dialog.resultFilter->setCurrentIndex(dialog.resultFilter->findData(QStringLiteral("read")));
    find(dialog);
    QCOMPARE(dialog.shownEntries().size(), 2);
    dialog.idFilter->setText(QStringLiteral("042"));
    find(dialog);
    QCOMPARE(dialog.shownEntries().size(), 1);
    dialog.sinceFilter->setText(QStringLiteral("yesterday"));
    find(dialog);
    QVERIFY(dialog.shownEntries().isEmpty());
    QVERIFY(dialog.statusLabel->text().contains(QLatin1String("2026-05-01")));
    QVERIFY(!dialog.exportButton->isEnabled());
    dialog.sinceFilter->setText(QStringLiteral("2000-01-01"));
    QTest::keyClick(dialog.sinceFilter, Qt::Key_Return); // Find is the default button
    found(dialog);
    QCOMPARE(dialog.shownEntries().size(), 1);
    dialog.batchFilter->setText(QStringLiteral("north"));
    find(dialog);
    QVERIFY(dialog.shownEntries().isEmpty());
    dialog.batchFilter->clear();
    find(dialog);

    const QString csv = m_dir.filePath(QStringLiteral("register.csv"));
    m_dialogs->fileAnswers = { csv };
    QSignalSpy exported(&dialog, &app::RegisterDialog::exported);
    QTest::mouseClick(dialog.exportButton, Qt::LeftButton);
    QVERIFY(exported.wait(20000));
    const QList<QByteArray> lines = bytesOf(csv).split('\n');
    QCOMPARE(lines.size(), 3); // header, one entry, and the end
    QVERIFY(lines[0].startsWith("entry,start,duration_ms,"));
    QVERIFY(lines[1].contains(",read,042,"));
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("1 entry written to")),
        qPrintable(dialog.statusLabel->text()));

    // Every filter and the list tell a screen reader what they are.
    for (QWidget *widget : std::initializer_list<QWidget *> { dialog.idFilter, dialog.portFilter,
             dialog.kindFilter, dialog.resultFilter, dialog.batchFilter, dialog.sinceFilter,
             dialog.untilFilter, dialog.textFilter, dialog.entryList, dialog.locationEdit })
        QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
}

void TstRegisterWindow::exportsEveryEntryItsFilterMatches()
{
    // A register of more entries than the list shows, made without a unit.
    const QString path = m_dir.filePath(QStringLiteral("many.sqlite"));
    {
        unitregister::Location location;
        location.path = path;
        unitregister::Outbox outbox(m_dir.filePath(QStringLiteral("many-outbox.sqlite")));
        for (int n = 0; n < 1500; ++n) {
            unitregister::Entry entry;
            entry.entryId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            entry.start = QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC).addSecs(n);
            entry.result = QStringLiteral("read");
            entry.unitId = QByteArray::number(n % 1000).rightJustified(3, '0');
            QVERIFY(outbox.keep(entry, location.display()));
        }
        unitregister::Register target(location);
        QVERIFY(target.deliver(outbox).problem.isEmpty());
    }
    app::RegisterDialog &dialog = openRegister();
    dialog.locationEdit->setText(path);
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
    found(dialog);
    QCOMPARE(dialog.shownEntries().size(), app::RegisterDialog::ShownEntries);
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("1,000 of 1,500 entries shown")),
        qPrintable(dialog.statusLabel->text()));

    const QString csv = m_dir.filePath(QStringLiteral("all.csv"));
    m_dialogs->fileAnswers = { csv };
    QSignalSpy exported(&dialog, &app::RegisterDialog::exported);
    QTest::mouseClick(dialog.exportButton, Qt::LeftButton);
    QVERIFY(dialog.exporting());
    QVERIFY(exported.wait(20000));
    QCOMPARE(bytesOf(csv).count("\r\n"), 1501);
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("1,500 entries written to")),
        qPrintable(dialog.statusLabel->text()));

    dialog.locationEdit->clear();
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
    found(dialog);
}

void TstRegisterWindow::noShortcutTwice()
{
    app::RegisterDialog &dialog = openRegister();
    // Alt+K was Kind and Keep, Alt+S Since and Use.
    QMap<QChar, QString> taken;
    const QRegularExpression mnemonic(QStringLiteral("&([^&])"));
    QStringList texts;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        texts << label->text();
    for (const QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        texts << button->text();
    for (const QString &text : texts) {
        const QRegularExpressionMatch match = mnemonic.match(text);
        if (!match.hasMatch())
            continue;
        const QChar key = match.captured(1).front().toLower();
        QVERIFY2(!taken.contains(key),
            qPrintable(QStringLiteral("Alt+%1: %2 and %3").arg(key).arg(taken.value(key), text)));
        taken.insert(key, text);
    }
    QVERIFY(taken.size() >= 15);
}

void TstRegisterWindow::usesTheStationsSetting()
{
    app::RegisterDialog &dialog = openRegister();
    const QString other = m_dir.filePath(QStringLiteral("station.sqlite"));
    dialog.locationEdit->setText(other);
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
    found(dialog);
    // The setting the command line reads too.
    QCOMPARE(unitregister::readStationSetting().location, other);
    QVERIFY(clickWithin(m_window->ReadUnit, Patience));
    found(dialog);
    QCOMPARE(dialog.shownEntries().size(), 1);

    // KESTROVA_REGISTER goes first, for the window as for the command line, and the
    // dialog says so.
    const QString named = m_dir.filePath(QStringLiteral("named.sqlite"));
    qputenv("KESTROVA_REGISTER", QFile::encodeName(named));
    cleanup();
    init();
    app::RegisterDialog &again = openRegister();
    QCOMPARE(m_window->unitRegister().location().path, named);
    QVERIFY2(again.statusLabel->text().contains(QLatin1String("KESTROVA_REGISTER")),
        qPrintable(again.statusLabel->text()));
    qunsetenv("KESTROVA_REGISTER");
    again.locationEdit->clear();
    QTest::mouseClick(again.useLocationButton, Qt::LeftButton);
    found(again);
}

void TstRegisterWindow::anUnreachableRegisterDoesNotStopTheWindow()
{
    app::RegisterDialog &dialog = openRegister();
    dialog.locationEdit->setText(QStringLiteral("mysql://db/units"));
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
    QCOMPARE(m_dialogs->boxes.size(), 1);
    QCOMPARE(m_window->unitRegister().locationText(), QString());

    dialog.locationEdit->setText(QStringLiteral("postgresql://postgres@127.0.0.1:1/units"));
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
    found(dialog);
    QCOMPARE(m_dialogs->boxes.size(), 1);
    QVERIFY(clickWithin(m_window->ReadUnit, Patience));
    // The read went as it goes without a register: no box, the setup shown.
    QCOMPARE(m_dialogs->boxes.size(), 1);
    QCOMPARE(m_window->IDnavn->text(), QStringLiteral("001"));
    found(dialog);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->unitRegister().waiting(), 1, 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(dialog.statusLabel->text().contains(QLatin1String("1 waiting")),
        qPrintable(dialog.statusLabel->text()), 10000);

    // Back to this PC, for whoever runs next.
    dialog.locationEdit->clear();
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
    found(dialog);
}

void TstRegisterWindow::aRegisterThatWaitsNeverHoldsUpTheWindow()
{
    if (PostgresServer::binaries().isEmpty())
        QSKIP(qPrintable(PostgresServer::whyAbsent()));
    PostgresServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY2(server.createDatabase(QStringLiteral("team")), qPrintable(server.error()));
    app::RegisterDialog &dialog = openRegister();
    dialog.locationEdit->setText(server.url(QStringLiteral("team")));
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
    found(dialog);
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("entries.")),
        qPrintable(dialog.statusLabel->text()));

    // Someone's psql holds the entries' table for a while.
    QProcess holder;
    holder.start(PostgresServer::binaries() + QStringLiteral("/psql"),
        { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"),
            QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(server.port()),
            QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"),
            QStringLiteral("team"), QStringLiteral("-c"),
            QStringLiteral("BEGIN; LOCK TABLE entries IN ACCESS EXCLUSIVE MODE; "
                           "SELECT pg_sleep(12); COMMIT;") });
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server.psql(QStringLiteral("team"),
                                 QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE mode = "
                                                "'AccessExclusiveLock' AND relation = "
                                                "'entries'::regclass"))
            && server.output().trimmed() == QLatin1String("1"),
        10000);

    // The read ends as it ends without a register, and Find leaves the window free:
    // the window goes on answering while the register waits.
    QVERIFY(clickWithin(m_window->ReadUnit, Patience));
    QCOMPARE(m_window->IDnavn->text(), QStringLiteral("001"));
    QElapsedTimer held;
    held.start();
    QTest::mouseClick(dialog.findButton, Qt::LeftButton);
    QVERIFY(dialog.lookingUp());
    int turns = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&turns] { ++turns; });
    tick.start(50);
    found(dialog);
    QVERIFY2(turns >= 5, "the window's event loop stood still while the register waited");
    QVERIFY(holder.state() == QProcess::Running);
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("cannot be read")),
        qPrintable(dialog.statusLabel->text()));
    QVERIFY(holder.waitForFinished(20000));
    // Once the table is free, the entry that waited arrives.
    find(dialog);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->unitRegister().waiting(), 0, 10000);
    find(dialog);
    QCOMPARE(dialog.shownEntries().size(), 1);

    dialog.locationEdit->clear();
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
    found(dialog);
}

QTEST_MAIN(TstRegisterWindow)
#include "tst_registerwindow.moc"
