/*
 * Drives the register dialog and the main window together, end to end, through a window wired to a
 * simulated unit and to scripted dialogs instead of real ones. init() builds a new window for each
 * test, but the temporary folder with the register and the settings lasts for the whole run. The
 * tests therefore depend on their order: the first leaves three entries that the next two look up,
 * and a test that moves the register elsewhere puts it back at its end. Look-ups and exports
 * finish through the event loop, so each click on such a button is followed by a wait before the
 * result is checked. The last tests hold up a pipe, a connection or a database table and check
 * that the event loop keeps turning meanwhile.
 */
#include "app/registerwindow.h"
#include "app/rs232pr.h"
#include "devices/simulatedunit.h"
#include "devices/terminating.h"
#include "exchangeclick.h"
#include "maderegister.h"
#include "postgresserver.h"
#include "scripteddialogs.h"
#include "spreadsheetreaders.h"
#include "unitregister/outbox.h"
#include "unitregister/register.h"
#include "unitregister/stationregister.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

// The register in the window: the entries its exchanges add, and Tools -> Register...
// with its filter, Load into window, Compare with window, Save as file... and Export...
// (a workbook or CSV), on the window's simulated unit; and a register that waits, and a
// file that waits, which the window never waits for.

namespace {

// Limit for one read or write of the unit, and also the time after which the pipe test's reader
// starts by itself.
constexpr auto Patience = 20s;

// Gives an empty array both for an empty file and for one that cannot be opened, so a missing file
// shows up as a failed comparison in the caller.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots in the order they are declared here, with init() and cleanup()
// around each test and around each row of a test with data. Moving a slot can break the tests that
// read entries left by an earlier one.
class TstRegisterWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    // Has to stay ahead of the next two tests: it makes the entries that they select, compare,
    // filter and export.
    void keepsTheWindowsExchanges();
    void doesWithAnEntryWhatTheWindowDoesWithAFile();
    void filtersAndExports();
    // A slot with the _data suffix is not a test: it fills the table from which the slot of the
    // same name without the suffix is run once per row.
    void exportsEveryEntryItsFilterMatches_data();
    void exportsEveryEntryItsFilterMatches();
    void exportsAWorkbookAsReadersTakeIt_data();
    void exportsAWorkbookAsReadersTakeIt();
    void aFailedExportSaysWhyAndKeepsWhatTheNameHad_data();
    void aFailedExportSaysWhyAndKeepsWhatTheNameHad();
    void aFileThatWaitsNeverHoldsUpTheWindow();
    void noShortcutTwice();
    void usesTheStationsSetting();
    void anUnreachableRegisterDoesNotStopTheWindow();
    void aRegisterThatWaitsNeverHoldsUpTheWindow();

private:
    // Goes through the menu action, as a user does, and only then takes the dialog from the
    // window. The reference belongs to the current window, so it must not be used after cleanup().
    // Returns once the first look-up has ended, so callers can read the shown entries at once.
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
        // qWaitFor() runs the event loop, which lets the answer come in. A look-up that does not
        // end in 20 s only gives a warning, because a QVERIFY here would return from this helper
        // and not from the test; the caller goes on and its own checks decide.
        if (!QTest::qWaitFor([&dialog] { return !dialog.lookingUp(); }, 20000))
            qWarning("the look-up did not end");
    }
    // Clicking only starts the look-up; without the wait the caller would compare against the
    // entries of the previous one.
    void find(app::RegisterDialog &dialog)
    {
        QTest::mouseClick(dialog.findButton, Qt::LeftButton);
        found(dialog);
    }
    // A register made without a unit (makeRegister()), and the dialog open on it.
    app::RegisterDialog &openRegisterOf(
        int count, const std::function<void(int, unitregister::Entry &)> &change = {})
    {
        // The counter goes up before it is used, so the first register is made1.sqlite, and each
        // later call gets a file of its own in the folder the tests share.
        const QString path = m_dir.filePath(QStringLiteral("made%1.sqlite").arg(++m_made));
        makeRegister(path, count, change);
        app::RegisterDialog &dialog = openRegister();
        // The path is typed and applied as a user would do it, which also changes the stored
        // setting. That outlives this window, so a test that calls this ends with useThisPc().
        dialog.locationEdit->setText(path);
        QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
        found(dialog);
        return dialog;
    }
    // Back to the register on this PC, for whoever runs next.
    void useThisPc(app::RegisterDialog &dialog)
    {
        // An empty location stands for the register on this PC. The click is needed for it to take
        // effect, and the wait keeps the test from ending in the middle of the look-up.
        dialog.locationEdit->clear();
        QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
        found(dialog);
    }

    // Shared by all tests of the run. The data and configuration folders lie in it, which is why
    // entries and the register's location carry over from one window to the next.
    QTemporaryDir m_dir;
    std::unique_ptr<app::TRS232Pr> m_window;
    // Not owned: init() hands the object over to the window and keeps this pointer to script
    // answers and to read which boxes were shown. It is replaced with each window, so the counts
    // of boxes and file dialogs start again in each test.
    ScriptedDialogs *m_dialogs = nullptr;
    // Never reset, since the files it numbers stay in the folder until the run ends.
    int m_made = 0;
};

void TstRegisterWindow::initTestCase()
{
    // Everything below builds paths in this folder, and a failure in initTestCase() keeps the
    // tests from running.
    QVERIFY(m_dir.isValid());
    // The register in a data folder, and the window's settings, of this test alone.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    // The variable goes before the stored setting, so one inherited from the shell would send the
    // tests to a register outside the temporary folder.
    qunsetenv("KESTROVA_REGISTER");
}

void TstRegisterWindow::init()
{
    devices::clearTermination();
    auto dialogs = std::make_unique<ScriptedDialogs>();
    // The raw pointer has to be taken before the move in the next statement, which leaves the
    // unique_ptr empty.
    m_dialogs = dialogs.get();
    m_window = std::make_unique<app::TRS232Pr>(std::move(dialogs), nullptr);
    m_window->portMenu().simulatedUnitItem()->trigger();
    devices::SimulatedUnit &unit = m_window->portMenu().simulatedUnit();
    // This is the version that keepsTheWindowsExchanges() expects back, both as the entry's
    // firmware and at the end of its banner.
    unit.setFirmwareVersion("2.1");
    unit.setPowerCycleTiming(1100ms, 50ms);
    unit.setByteTime(0ns);
}

void TstRegisterWindow::cleanup()
{
    m_window.reset();
    devices::clearTermination();
}

// Makes a read of unit 001, a write that gives the unit the ID 042, and a second read. The entries
// are shown newest first, so while two exist, index 0 is the write and index 1 the first read.
void TstRegisterWindow::keepsTheWindowsExchanges()
{
    QVERIFY(clickWithin(m_window->ReadUnit, Patience));
    QCOMPARE(m_window->IDnavn->text(), QStringLiteral("001"));
    // A program names the file the window's setup came from.
    const QString file = m_dir.filePath(QStringLiteral("pump.eep"));
    QFile::copy(QStringLiteral(TEST_DATA_DIR "/default.eep"), file);
    QVERIFY(m_window->openSetupFile(file, QFile::encodeName(file)));
    // Changed after the file is opened, so the entry has to hold the file's name together with the
    // ID that was written from the window.
    m_window->IDnavn->setText(QStringLiteral("042"));
    QVERIFY(clickWithin(m_window->WriteUnit, Patience));

    app::RegisterDialog &dialog = openRegister();
    QVERIFY(dialog.isVisible());
    const QList<unitregister::Entry> &entries = dialog.shownEntries();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(dialog.entryList->topLevelItemCount(), 2);
    QCOMPARE(entries[0].result, QStringLiteral("programmed"));
    QCOMPARE(entries[0].command, QStringLiteral("window program"));
    // The ID recorded is the new one the unit was given, not the 001 it had before the write.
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
    // No Find is clicked here: the third entry has to appear by itself. It says 042 because the
    // simulated unit kept what the write gave it.
    QCOMPARE(dialog.shownEntries().size(), 3);
    QCOMPARE(dialog.shownEntries()[0].unitId, QByteArray("042"));
}

void TstRegisterWindow::doesWithAnEntryWhatTheWindowDoesWithAFile()
{
    // Uses the entries left by keepsTheWindowsExchanges(): row 0 is the read of 042, row 1 the
    // write, row 2 the read of 001. Run alone, this test meets an empty register and fails at the
    // next check.
    app::RegisterDialog &dialog = openRegister();
    QVERIFY(dialog.shownEntries().size() >= 2);
    // The read of unit 001.
    dialog.entryList->setCurrentItem(dialog.entryList->topLevelItem(2));
    QCOMPARE(dialog.currentEntry()->unitId, QByteArray("001"));

    // An ID that no entry has, so the comparison must report a difference. Compare has to come
    // before Load, which puts 001 back in the window and so removes the difference.
    m_window->IDnavn->setText(QStringLiteral("777"));
    QTest::mouseClick(dialog.compareButton, Qt::LeftButton);
    QCOMPARE(m_dialogs->boxes.size(), 1);
    QCOMPARE(m_dialogs->boxes[0].caption, QStringLiteral("Compare with window"));
    QVERIFY2(m_dialogs->boxes[0].text.contains(QLatin1String("ID: window \"777\", entry \"001\"")),
        qPrintable(m_dialogs->boxes[0].text));

    QTest::mouseClick(dialog.loadButton, Qt::LeftButton);
    QCOMPARE(m_window->IDnavn->text(), QStringLiteral("001"));

    const QString saved = m_dir.filePath(QStringLiteral("kept.eep"));
    // The answer must be in place before the click, because the file dialog is asked for while the
    // click is handled.
    m_dialogs->fileAnswers = { saved };
    QTest::mouseClick(dialog.saveButton, Qt::LeftButton);
    QCOMPARE(m_dialogs->fileDialogs.size(), 1);
    QVERIFY(m_dialogs->fileDialogs[0].save);
    // The file must be the entry's 128 bytes unchanged. The check below covers all after the first
    // 9 of them, and 128 - 9 = 119.
    QCOMPARE(bytesOf(saved), dialog.currentEntry()->setup);
    // What Write to file saves after that read: the bytes no field holds are 0xFF.
    QCOMPARE(bytesOf(saved).mid(9), QByteArray(119, char(0xFF)));
}

void TstRegisterWindow::filtersAndExports()
{
    app::RegisterDialog &dialog = openRegister();
    // The register holds two reads and one write, so "read" leaves 2 entries. Adding the ID 042
    // drops the read of 001 and leaves 1: the filters are combined, not used one at a time.
    dialog.resultFilter->setCurrentIndex(dialog.resultFilter->findData(QStringLiteral("read")));
    find(dialog);
    QCOMPARE(dialog.shownEntries().size(), 2);
    dialog.idFilter->setText(QStringLiteral("042"));
    find(dialog);
    QCOMPARE(dialog.shownEntries().size(), 1);
    // Text that is no date must not be passed over as if the field were empty: the list becomes
    // empty, the status shows a date in the accepted form, and there is nothing to export.
    dialog.sinceFilter->setText(QStringLiteral("yesterday"));
    find(dialog);
    QVERIFY(dialog.shownEntries().isEmpty());
    QVERIFY(dialog.statusLabel->text().contains(QLatin1String("2026-05-01")));
    QVERIFY(!dialog.exportButton->isEnabled());
    dialog.sinceFilter->setText(QStringLiteral("2000-01-01"));
    QTest::keyClick(dialog.sinceFilter, Qt::Key_Return); // Find is the default button
    found(dialog);
    QCOMPARE(dialog.shownEntries().size(), 1);
    // None of the entries was given a batch, so this filter matches nothing. It is cleared again
    // before the export, which follows the filters and would otherwise have no entry to write.
    dialog.batchFilter->setText(QStringLiteral("north"));
    find(dialog);
    QVERIFY(dialog.shownEntries().isEmpty());
    dialog.batchFilter->clear();
    find(dialog);

    const QString csv = m_dir.filePath(QStringLiteral("register.csv"));
    m_dialogs->fileAnswers = { csv };
    // The spy has to exist before the click, so that no signal can be missed. The click only
    // starts the export, and the file is read after the signal.
    QSignalSpy exported(&dialog, &app::RegisterDialog::exported);
    QTest::mouseClick(dialog.exportButton, Qt::LeftButton);
    QVERIFY(exported.wait(20000));
    // A workbook is offered first, for people; CSV beside it, for scripts.
    const app::Dialogs::FileRequest &offered = m_dialogs->fileDialogs.constLast().request;
    // The request is checked although the scripted answer named a .csv file: what the dialog
    // offers and what the user picks are separate.
    QCOMPARE(offered.filterPattern, QStringLiteral("*.xlsx"));
    QCOMPARE(offered.defaultSuffix, QStringLiteral("xlsx"));
    QCOMPARE(offered.otherForms.size(), 1);
    QCOMPARE(offered.otherForms[0].filterPattern, QStringLiteral("*.csv"));
    QCOMPARE(offered.otherForms[0].suffix, QStringLiteral("csv"));
    const QList<QByteArray> lines = bytesOf(csv).split('\n');
    // split() gives an empty last piece after the final line feed, hence 3 pieces for 2 lines.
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

void TstRegisterWindow::exportsEveryEntryItsFilterMatches_data()
{
    // The ending of the name alone selects the form of the file, since the scripted dialog answers
    // with nothing but a path.
    QTest::addColumn<QString>("name");
    QTest::newRow("CSV") << QStringLiteral("all.csv");
    QTest::newRow("a workbook") << QStringLiteral("all.xlsx");
}

void TstRegisterWindow::exportsEveryEntryItsFilterMatches()
{
    QFETCH(QString, name);
    // More entries than the list shows, and more than a page of the register's.
    app::RegisterDialog &dialog = openRegisterOf(2500);
    // The list stops at its limit of 1,000 while the status gives the full count. The export below
    // must write all 2,500, not just the rows on show.
    QCOMPARE(dialog.shownEntries().size(), app::RegisterDialog::ShownEntries);
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("1,000 of 2,500 entries shown")),
        qPrintable(dialog.statusLabel->text()));

    const QString path = m_dir.filePath(name);
    m_dialogs->fileAnswers = { path };
    QSignalSpy exported(&dialog, &app::RegisterDialog::exported);
    QTest::mouseClick(dialog.exportButton, Qt::LeftButton);
    // Looked at before exported.wait() runs the event loop: the click has returned, the export is
    // under way, and the button is off so that a second one cannot be started.
    QVERIFY(dialog.exporting());
    QVERIFY(!dialog.exportButton->isEnabled());
    QVERIFY(exported.wait(20000));
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("2,500 entries written to")),
        qPrintable(dialog.statusLabel->text()));
    QVERIFY(m_dialogs->boxes.isEmpty());
    if (name.endsWith(QLatin1String(".csv"))) {
        // One line for the header and 2,500 for the entries.
        QCOMPARE(bytesOf(path).count("\r\n"), 2501);
    } else {
        const ReadSheet read = readSheet(SheetReader::Openpyxl, path, m_dir.path());
        if (!read.available)
            QSKIP("openpyxl is not installed");
        QVERIFY2(read.problem.isEmpty(), qPrintable(read.problem));
        QCOMPARE(read.rows.size(), 2501);
        // Column 11 is the ID. Row 0 is the header and the newest entry comes next, so the last
        // one made, number 2499, is expected as "499" and the first, number 0, as "000" in row
        // 2500. The type "str" matters as much as the text: as a number, "000" would become 0.
        QCOMPARE(read.rows[1][11], (SheetCell { QStringLiteral("str"), QStringLiteral("499") }));
        QCOMPARE(read.rows[2500][11], (SheetCell { QStringLiteral("str"), QStringLiteral("000") }));
    }
    useThisPc(dialog);
}

void TstRegisterWindow::exportsAWorkbookAsReadersTakeIt_data()
{
    addReaderRows(SheetFile::Workbook);
}

// The dialog's workbook as people and scripts open it: IDs, firmware and banners as the
// units gave them, never numbers or formulas.
void TstRegisterWindow::exportsAWorkbookAsReadersTakeIt()
{
    QFETCH(SheetReader, reader);
    // Each of these would change if a reader took it for a number: "001" would become 1, "1E3"
    // 1000, "010" 10 and "0E1" 0. In the same way the banner "=1+1" would show 2 if it were stored
    // as a formula.
    const QList<QByteArray> ids { "001", "1E3", "010", "0E1" };
    app::RegisterDialog &dialog
        = openRegisterOf(int(ids.size()), [&ids](int n, unitregister::Entry &entry) {
              entry.unitId = ids[n];
              entry.firmware = "1.0";
              entry.banner = "=1+1";
          });
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("register.xlsx"));
    m_dialogs->fileAnswers = { path };
    QSignalSpy exported(&dialog, &app::RegisterDialog::exported);
    QTest::mouseClick(dialog.exportButton, Qt::LeftButton);
    QVERIFY(exported.wait(20000));
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("4 entries written to")),
        qPrintable(dialog.statusLabel->text()));
    // Done before the reader is tried, because the QSKIP below returns from the test, and the next
    // one should still start with the register on this PC.
    useThisPc(dialog);

    const ReadSheet read = readSheet(reader, path, scratch.path());
    if (!read.available)
        QSKIP("this reader is not installed");
    QVERIFY2(read.problem.isEmpty(), qPrintable(read.problem));
    QCOMPARE(read.rows.size(), ids.size() + 1);
    QCOMPARE(read.rows[0][11].text, QStringLiteral("id"));
    // The reader for LibreOffice reports its cells as "shown"; for the others the cell's type must
    // be "str".
    const QString text
        = reader == SheetReader::LibreOffice ? QStringLiteral("shown") : QStringLiteral("str");
    for (qsizetype row = 1; row < read.rows.size(); ++row) {
        const QList<SheetCell> &cells = read.rows[row];
        // The export runs from the newest entry to the oldest, so the IDs come in reverse: row 1
        // holds ids[4 - 1], "0E1", and row 4 holds ids[0], "001".
        QCOMPARE(cells[11], (SheetCell { text, QString::fromLatin1(ids[ids.size() - row]) }));
        QCOMPARE(cells[8], (SheetCell { text, QStringLiteral("1.0") }));
        QCOMPARE(cells[9], (SheetCell { text, QStringLiteral("=1+1") }));
    }
}

void TstRegisterWindow::aFailedExportSaysWhyAndKeepsWhatTheNameHad_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fileLength"); // of the entries' setup file's name
    QTest::addColumn<QString>("box");
    // The three rows fail for different reasons: an ending that names no form, a folder that does
    // not exist, and a text of 40,000 characters where a cell takes 32,767. The box must give the
    // reason that applies.
    QTest::newRow("a name of no form")
        << QStringLiteral("register.txt") << 10 << QStringLiteral("ends in .xlsx, .csv or .jsonl");
    QTest::newRow("a folder that is not there")
        << QStringLiteral("gone/register.xlsx") << 10 << QStringLiteral("could not be written");
    QTest::newRow("a cell longer than a sheet's") << QStringLiteral("register.xlsx") << 40'000
                                                  << QStringLiteral("a cell holds 32767 at most");
}

void TstRegisterWindow::aFailedExportSaysWhyAndKeepsWhatTheNameHad()
{
    QFETCH(QString, name);
    QFETCH(int, fileLength);
    QFETCH(QString, box);
    app::RegisterDialog &dialog = openRegisterOf(3,
        [fileLength](int, unitregister::Entry &entry) { entry.file = QString(fileLength, u'f'); });
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    QFile old(path);
    // Puts a file of 14 bytes under the name to be exported to. In the row with the missing folder
    // this open fails, so there is no old file and the list of files taken below is empty.
    if (old.open(QIODevice::WriteOnly))
        QVERIFY(old.write("what was there") == 14);
    old.close();
    const QStringList before = QDir(folder.path()).entryList(QDir::Files);

    m_dialogs->fileAnswers = { path };
    QSignalSpy exported(&dialog, &app::RegisterDialog::exported);
    QTest::mouseClick(dialog.exportButton, Qt::LeftButton);
    // A failure may already be reported by the time the click returns. wait() only counts a signal
    // that comes after it is called, so waiting in that case would run into the time limit.
    if (dialog.exporting())
        QVERIFY(exported.wait(20000));
    QCOMPARE(m_dialogs->boxes.size(), 1);
    QVERIFY2(m_dialogs->boxes[0].text.contains(box), qPrintable(m_dialogs->boxes[0].text));
    QCOMPARE(m_dialogs->boxes[0].icon, app::Dialogs::Icon::Error);
    QVERIFY(!dialog.exporting());
    QVERIFY(dialog.exportButton->isEnabled());
    QVERIFY2(!dialog.statusLabel->text().contains(QLatin1String("written to")),
        qPrintable(dialog.statusLabel->text()));
    // The same list of files as before means that the failed export left no partial or temporary
    // file beside the old one.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), before);
    if (!before.isEmpty())
        QCOMPARE(bytesOf(path), QByteArray("what was there"));

    // At once again: what the failed export had asked the register for goes nowhere.
    const QString again = folder.filePath(QStringLiteral("again.csv"));
    // CSV has no limit on the length of a cell, so even the entries with the long file name can be
    // written. The 4 line ends are the header and 3 entries; more would mean that rows of the
    // failed export got in.
    m_dialogs->fileAnswers = { again };
    QTest::mouseClick(dialog.exportButton, Qt::LeftButton);
    QVERIFY(exported.wait(20000));
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("3 entries written to")),
        qPrintable(dialog.statusLabel->text()));
    QCOMPARE(bytesOf(again).count("\r\n"), 4);
    useThisPc(dialog);
}

// A file that takes its time (here a pipe that nobody reads yet) is the export's thread's
// to wait for: the window goes on answering meanwhile.
void TstRegisterWindow::aFileThatWaitsNeverHoldsUpTheWindow()
{
    app::RegisterDialog &dialog = openRegisterOf(2100);
    const QString path = m_dir.filePath(QStringLiteral("pipe.csv"));
    // Opening a pipe for writing blocks until someone opens it for reading, which makes it a file
    // that waits for as long as the test likes.
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);

    // The reader comes when the test says, or (should the window wait for the pipe) when
    // the watchdog lets it, so that a failure fails rather than hangs.
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex. The flag makes the wake-up hold even if letReaderGo() runs before the
    // reader has begun to wait, since wait_for() tests it first.
    bool go = false;
    std::atomic<bool> opened { false };
    const auto readAll = [&path, &opened](QByteArray &into) {
        // This open blocks in turn until the export has the pipe open. The loop then reads until
        // read() gives 0, which happens when the writer has closed its end.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        opened = true;
        char buffer[65536];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            into.append(buffer, n);
        if (fd >= 0)
            ::close(fd);
    };
    QByteArray got;
    // The lock is held only while waiting for the go, not while reading, so letReaderGo() is never
    // kept waiting by a slow pipe.
    std::thread reader([&] {
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, Patience, [&go] { return go; });
        }
        readAll(got);
    });
    const auto letReaderGo = [&] {
        {
            const std::lock_guard lock(mutex);
            go = true;
        }
        wake.notify_one();
    };

    m_dialogs->fileAnswers = { path };
    QSignalSpy exported(&dialog, &app::RegisterDialog::exported);
    QTest::mouseClick(dialog.exportButton, Qt::LeftButton);
    // Had the click waited for the pipe, it could have returned only after the reader came by
    // itself at the end of Patience. The result is kept and checked after the join, because a
    // failing QVERIFY returns, and destroying a std::thread that is still joinable ends the
    // program.
    const bool clickReturnedFirst = !opened;
    int turns = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&turns] { ++turns; });
    tick.start(20);
    // Five ticks of 20 ms need about 100 ms of a running event loop. They are counted while nobody
    // reads the pipe, so they show that the window is free during the wait itself.
    QTRY_VERIFY_WITH_TIMEOUT(turns >= 5, 5000);
    const bool stillExporting = dialog.exporting();
    letReaderGo();
    // wait() keeps the event loop running while the other thread empties the pipe. Joining the
    // reader first would block this thread instead.
    const bool ended = exported.wait(20000);
    reader.join();
    // An export that opened the pipe again after its reader left would wait for ever.
    QByteArray more;
    // Gives a second opening of the pipe a reader as well, so that the test can come to its end
    // and fail at the check of ended.
    if (dialog.exporting()) {
        std::thread drain([&] { readAll(more); });
        exported.wait(20000);
        drain.join();
    }
    QVERIFY2(clickReturnedFirst, "the window waited for the pipe");
    QVERIFY(stillExporting);
    QVERIFY(ended);
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("2,100 entries written to")),
        qPrintable(dialog.statusLabel->text()));
    // The header and 2,100 entries, all received by the one reader. The next check makes sure that
    // the path was not replaced by a regular file, as renaming a finished file onto it would do.
    QCOMPARE(got.count("\r\n"), 2101);
    QVERIFY(QFileInfo(path).isSymLink() || !QFileInfo(path).isFile());
    useThisPc(dialog);
}

void TstRegisterWindow::noShortcutTwice()
{
    app::RegisterDialog &dialog = openRegister();
    // Alt+K was Kind and Keep, Alt+S Since and Use.
    QMap<QChar, QString> taken;
    // Takes the character after a single ampersand, which Qt shows as the Alt key of a label or
    // button. Texts without one are passed over.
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
        // Compared in lower case, since the shortcut is the same whichever case the text uses:
        // "&Kind" and "&keep" would both take Alt+K.
        const QChar key = match.captured(1).front().toLower();
        QVERIFY2(!taken.contains(key),
            qPrintable(QStringLiteral("Alt+%1: %2 and %3").arg(key).arg(taken.value(key), text)));
        taken.insert(key, text);
    }
    // Keeps the test from passing because no shortcuts were found at all.
    QVERIFY(taken.size() >= 15);
}

void TstRegisterWindow::usesTheStationsSetting()
{
    app::RegisterDialog &dialog = openRegister();
    // A file that no other test uses, so the single read below is its only entry.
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
    // A second window is made by hand, so that it starts with the variable set. This destroys the
    // first window with its dialog, so from here on only the reference named again may be used. Qt
    // Test calls cleanup() once more at the end, for the new window.
    cleanup();
    init();
    app::RegisterDialog &again = openRegister();
    QCOMPARE(m_window->unitRegister().location().path, named);
    QVERIFY2(again.statusLabel->text().contains(QLatin1String("KESTROVA_REGISTER")),
        qPrintable(again.statusLabel->text()));
    // Removed before the location is reset, because the variable goes before whatever the dialog
    // stores, and it would also carry over into the tests that follow.
    qunsetenv("KESTROVA_REGISTER");
    again.locationEdit->clear();
    QTest::mouseClick(again.useLocationButton, Qt::LeftButton);
    found(again);
}

void TstRegisterWindow::anUnreachableRegisterDoesNotStopTheWindow()
{
    app::RegisterDialog &dialog = openRegister();
    // A kind of address that is not accepted: one box is shown at once and the location stays as
    // it was, that is, empty.
    dialog.locationEdit->setText(QStringLiteral("mysql://db/units"));
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
    QCOMPARE(m_dialogs->boxes.size(), 1);
    QCOMPARE(m_window->unitRegister().locationText(), QString());

    // Accepted, because the address is well formed, although no server is expected on port 1. That
    // is not worth a box: the count stays at the 1 from the address refused above.
    dialog.locationEdit->setText(QStringLiteral("postgresql://postgres@127.0.0.1:1/units"));
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
    found(dialog);
    QCOMPARE(m_dialogs->boxes.size(), 1);
    QVERIFY(clickWithin(m_window->ReadUnit, Patience));
    // The read went as it goes without a register: no box, the setup shown.
    QCOMPARE(m_dialogs->boxes.size(), 1);
    QCOMPARE(m_window->IDnavn->text(), QStringLiteral("001"));
    found(dialog);
    // The entry is not lost when the register cannot be reached but is kept and counted as
    // waiting. It gets there after the read has returned, so the count and the status line are
    // polled.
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
    // Without the server's programs there is nothing to wait for, so the test is skipped and says
    // why.
    if (PostgresServer::binaries().isEmpty())
        QSKIP(qPrintable(PostgresServer::whyAbsent()));
    PostgresServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY2(server.createDatabase(QStringLiteral("team")), qPrintable(server.error()));
    app::RegisterDialog &dialog = openRegister();
    dialog.locationEdit->setText(server.url(QStringLiteral("team")));
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
    found(dialog);
    // A status with a count of entries shows that the new database answers before it is blocked,
    // so the failure further down can only come from the lock.
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("entries.")),
        qPrintable(dialog.statusLabel->text()));

    // Someone's psql holds the entries' table for a while.
    QProcess holder;
    // The transaction keeps the lock for 12 s. ACCESS EXCLUSIVE conflicts with every other lock
    // mode, so even a plain SELECT on entries has to wait for it.
    holder.start(PostgresServer::binaries() + QStringLiteral("/psql"),
        { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"),
            QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(server.port()),
            QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"),
            QStringLiteral("team"), QStringLiteral("-c"),
            QStringLiteral("BEGIN; LOCK TABLE entries IN ACCESS EXCLUSIVE MODE; "
                           "SELECT pg_sleep(12); COMMIT;") });
    QVERIFY(holder.waitForStarted());
    // A started psql does not yet hold the lock. Only when pg_locks lists it does the test go on;
    // otherwise the read could slip in before the table is blocked.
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
    // Still looking up after the click has returned: the click itself did not wait for the answer.
    QVERIFY(dialog.lookingUp());
    int turns = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&turns] { ++turns; });
    // Counts turns of the event loop while found() waits. Five ticks of 50 ms take 250 ms, far
    // less than the lock lasts.
    tick.start(50);
    found(dialog);
    QVERIFY2(turns >= 5, "the window's event loop stood still while the register waited");
    // psql still running means that the look-up gave up by itself and did not simply last until
    // the lock was released.
    QVERIFY(holder.state() == QProcess::Running);
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("cannot be read")),
        qPrintable(dialog.statusLabel->text()));
    // The limit of 20 s leaves room for the 12 s of sleep and the start of psql.
    QVERIFY(holder.waitForFinished(20000));
    // Once the table is free, the entry that waited arrives.
    find(dialog);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->unitRegister().waiting(), 0, 10000);
    find(dialog);
    // Exactly one entry: the read made during the lock arrived once and was not stored twice. The
    // database was created for this test and holds nothing else.
    QCOMPARE(dialog.shownEntries().size(), 1);

    // Back to this PC while the server still runs; it is a local object and goes at the end of
    // this function.
    dialog.locationEdit->clear();
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
    found(dialog);
}

QTEST_MAIN(TstRegisterWindow)
#include "tst_registerwindow.moc"
