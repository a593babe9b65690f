#include "app/registerwindow.h"
#include "app/rs232pr.h"
#include "devices/simulatedunit.h"
#include "devices/terminating.h"
#include "exchangeclick.h"
#include "scripteddialogs.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// The register in the window: the entries its exchanges add, and Tools -> Register...
// with its filter, Load into window, Compare with window, Save as file... and Export
// CSV..., on the window's simulated unit.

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
    void anUnreachableRegisterDoesNotStopTheWindow();

private:
    app::RegisterDialog &openRegister()
    {
        m_window->registerItem->trigger();
        return *m_window->registerDialog();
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
}

void TstRegisterWindow::init()
{
    devices::clearTermination();
    auto dialogs = std::make_unique<ScriptedDialogs>();
    m_dialogs = dialogs.get();
    m_window = std::make_unique<app::TRS232Pr>(std::move(dialogs), nullptr);
    m_window->simulatedUnitItem->trigger();
    devices::SimulatedUnit &unit = m_window->simulatedUnit();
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
    m_window->IDnavn->setText(QStringLiteral("042"));
    QVERIFY(clickWithin(m_window->WriteUnit, Patience));

    app::RegisterDialog &dialog = openRegister();
    QVERIFY(dialog.isVisible());
    const QList<unitregister::Entry> &entries = dialog.shownEntries();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(dialog.entryList->topLevelItemCount(), 2);
    QCOMPARE(entries[0].result, QStringLiteral("programmed"));
    QCOMPARE(entries[0].unitId, QByteArray("042"));
    QCOMPARE(entries[1].result, QStringLiteral("read"));
    QCOMPARE(entries[1].unitId, QByteArray("001"));
    QCOMPARE(entries[1].kind, QStringLiteral("hf"));
    QCOMPARE(entries[1].firmware, QByteArray("2.1"));
    QVERIFY(entries[1].banner.startsWith("Kestrova HF RS232 ver 2.1"));
    QCOMPARE(entries[1].setup.size(), 128);
    // The newest is chosen, so the keys act on it at once.
    QCOMPARE(dialog.currentEntry()->entryId, entries[0].entryId);
    QVERIFY(m_dialogs->boxes.isEmpty());

    // The dialog follows the window's exchanges while it is open.
    QVERIFY(clickWithin(m_window->ReadUnit, Patience));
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
    QTest::mouseClick(dialog.findButton, Qt::LeftButton);
    QCOMPARE(dialog.shownEntries().size(), 2);
    dialog.idFilter->setText(QStringLiteral("042"));
    QTest::mouseClick(dialog.findButton, Qt::LeftButton);
    QCOMPARE(dialog.shownEntries().size(), 1);
    dialog.sinceFilter->setText(QStringLiteral("yesterday"));
    QTest::mouseClick(dialog.findButton, Qt::LeftButton);
    QVERIFY(dialog.shownEntries().isEmpty());
    QVERIFY(dialog.statusLabel->text().contains(QLatin1String("2026-05-01")));
    QVERIFY(!dialog.exportButton->isEnabled());
    dialog.sinceFilter->setText(QStringLiteral("2000-01-01"));
    QTest::keyClick(dialog.sinceFilter, Qt::Key_Return); // Find is the default button
    QCOMPARE(dialog.shownEntries().size(), 1);

    const QString csv = m_dir.filePath(QStringLiteral("register.csv"));
    m_dialogs->fileAnswers = { csv };
    QTest::mouseClick(dialog.exportButton, Qt::LeftButton);
    const QList<QByteArray> lines = bytesOf(csv).split('\n');
    QCOMPARE(lines.size(), 3); // header, one entry, and the end
    QVERIFY(lines[0].startsWith("entry,start,duration_ms,"));
    QVERIFY(lines[1].contains(",read,042,"));

    // Every filter and the list tell a screen reader what they are.
    for (QWidget *widget : std::initializer_list<QWidget *> { dialog.idFilter, dialog.portFilter,
             dialog.kindFilter, dialog.resultFilter, dialog.sinceFilter, dialog.untilFilter,
             dialog.textFilter, dialog.entryList, dialog.locationEdit })
        QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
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
    QCOMPARE(m_dialogs->boxes.size(), 1);
    QVERIFY(clickWithin(m_window->ReadUnit, Patience));
    // The read went as it goes without a register: no box, the setup shown.
    QCOMPARE(m_dialogs->boxes.size(), 1);
    QCOMPARE(m_window->IDnavn->text(), QStringLiteral("001"));
    QCOMPARE(m_window->unitRegister().waiting(), 1);
    QVERIFY2(dialog.statusLabel->text().contains(QLatin1String("1 waiting")),
        qPrintable(dialog.statusLabel->text()));

    // Back to this PC, for whoever runs next.
    dialog.locationEdit->clear();
    QTest::mouseClick(dialog.useLocationButton, Qt::LeftButton);
}

QTEST_MAIN(TstRegisterWindow)
#include "tst_registerwindow.moc"
