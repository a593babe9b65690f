/*
 * Drives the setup window through its own controls and checks both the 128-byte block it builds
 * and what it shows for a block it is given. Tests set controls or SetupBlock directly, then call
 * ApplySetupBlock to go from block to controls, or ValidateCharDelay and after it BuildSetupBlock
 * to go from controls to block. Clicks on SaveFile and ReadFile run the whole path, with
 * ScriptedDialogs giving queued answers and recording the requests and message boxes. The controls
 * are compared as one line of text and the blocks as hex. Each run has its own window and an empty
 * current folder.
 */
#include "app/rs232pr.h"
#include "filebytes.h"
#include "scripteddialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr char RangeMessage[] = "Range for time between characters 1-255 mS";

// The window takes ownership of the scripted dialogs, so tests get at them only through dialogsOf,
// and only while the window lives.
std::unique_ptr<app::TRS232Pr> makeWindow()
{
    auto w = std::make_unique<app::TRS232Pr>(std::make_unique<ScriptedDialogs>(), nullptr);
    w->show();
    return w;
}

ScriptedDialogs &dialogsOf(app::TRS232Pr &w)
{
    // The cast is unchecked and holds because makeWindow gives the window a ScriptedDialogs. A
    // window made with other dialogs must not be passed here.
    return static_cast<ScriptedDialogs &>(w.dialogs());
}

QByteArray bytesOf(const setup::SetupBlock &block)
{
    return QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size()));
}

void setBlock(app::TRS232Pr &w, const QByteArray &bytes)
{
    // Reads as many bytes as the block has, whatever the length of the array, so bytes must hold
    // at least 128. Only the block changes; the controls follow when ApplySetupBlock is called.
    std::copy_n(bytes.begin(), w.SetupBlock.size(), w.SetupBlock.begin());
}

// Every setup control, in one line that a failed comparison shows whole. The ID is
// given as hex, so that 8-bit and control characters can be read.
QString describe(const app::TRS232Pr &w)
{
    const auto flag = [](const QCheckBox *box) { return box->isChecked() ? "1" : "0"; };
    // The call of arg with several values fills the places in one pass, so a percent sign typed
    // into KarDelay is not taken for a place. The brackets make blanks and an empty delay visible.
    // isHidden asks whether the control itself was hidden, not whether its parent is on screen.
    return QStringLiteral("IDmode=%1 IDnavn=%2%3 Label3%4 Baudrate=%5 HFvalg=%6 AntKar=%7 "
                          "Paritetsbits=%8 KarDelay=[%9]")
               .arg(QLatin1String(flag(w.IDmode)),
                   QString::fromLatin1(w.IDnavn->text().toLatin1().toHex()),
                   w.IDnavn->isHidden() ? QStringLiteral(" hidden") : QStringLiteral(" shown"),
                   w.Label3->isHidden() ? QStringLiteral(" hidden") : QStringLiteral(" shown"),
                   QString::number(w.Baudrate->currentIndex()),
                   QString::number(w.HFvalg->currentIndex()),
                   QString::number(w.AntKar->currentIndex()),
                   QString::number(w.Paritetsbits->currentIndex()), w.KarDelay->text())
        + QStringLiteral(" CheckSum=%1 Complement=%2 RepeaterMode=%3 HardHand=%4")
              .arg(QLatin1String(flag(w.CheckSum)), QLatin1String(flag(w.Complement)),
                  QLatin1String(flag(w.RepeaterMode)), QLatin1String(flag(w.HardHand)));
}

// Label3 is shown although the ID field is hidden: it is hidden only when ID mode goes from on to
// off, and that has not happened yet. Index 5 of Baudrate stands for the code 0xFE.
const QString StartState = QStringLiteral(
    "IDmode=0 IDnavn= hidden Label3 shown Baudrate=5 HFvalg=0 AntKar=0 Paritetsbits=0 "
    "KarDelay=[15] CheckSum=1 Complement=0 RepeaterMode=0 HardHand=0");

} // namespace

// Qt Test calls init and cleanup around each test and each of its data rows, so no row sees the
// files or the current folder of another.
class TestSetupWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startBuild();
    void validation_data();
    void validation();
    void saveRejectedDelay();
    void idModeFollowsBlock();
    void applyThenBuild_data();
    void applyThenBuild();
    void hiddenControlsAreBuilt();
    void saveDialog_data();
    void saveDialog();
    void openDialogKeepsLastName();
    void saveThenLoad_data();
    void saveThenLoad();
    void loadFixture_data();
    void loadFixture();
    void loadFailure_data();
    void loadFailure();
    void saveFailure_data();
    void saveFailure();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // The current folder belongs to the whole process, so it is kept here and restored after each
    // run.
    QString m_previousDir;
};

// Every test runs in a fresh empty folder, so that "nothing was written" can be seen.
void TestSetupWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_previousDir = QDir::currentPath();
    // Relative names in the tests, such as "missing.eep" or ".", now refer to the empty folder.
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestSetupWindow::cleanup()
{
    // Leaving the folder comes first, since Windows does not remove a folder that is the current
    // one of a process.
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

void TestSetupWindow::startBuild()
{
    auto w = makeWindow();
    QCOMPARE(describe(*w), StartState);
    QVERIFY(w->ValidateCharDelay());
    w->BuildSetupBlock();
    // The empty ID becomes three blanks (20), 9600 baud is FE, the radio code is 02, the flags 04
    // hold the checksum alone and the delay 15 is 0F. The fields compared below must agree with
    // these bytes.
    QCOMPARE(bytesOf(w->SetupBlock).toHex(' '), blockBytes("10202020FE0204400F").toHex(' '));
    QCOMPARE(w->UnitId, QByteArray("   "));
    QCOMPARE(w->FlagsByte, 4);
    QCOMPARE(w->BaudCode, 254);
    QCOMPARE(w->RadioCode, 2);
    QCOMPARE(w->CharDelay, 15);
    QVERIFY(dialogsOf(*w).boxes.isEmpty());
}

void TestSetupWindow::validation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passes");
    // The value of CharDelay after the check, also for a text that is refused: the number itself
    // if there is one, or -1 if the text is no number.
    QTest::addColumn<int>("charDelay");

    QTest::newRow("0") << "0" << false << 0;
    // 256 must arrive whole. Cut to a byte it would be 0, and the refusal would rest on the wrong
    // number.
    QTest::newRow("256") << "256" << false << 256;
    QTest::newRow("-5") << "-5" << false << -5;
    QTest::newRow("-0") << "-0" << false << 0;
    QTest::newRow("abc") << "abc" << false << -1;
    QTest::newRow("empty") << "" << false << -1;
    // A blank after the number makes the text no number at all, while one before it is skipped, as
    // " 7" shows.
    QTest::newRow("7 and blank") << "7 " << false << -1;
    QTest::newRow("1") << "1" << true << 1;
    QTest::newRow("255") << "255" << true << 255;
    // The prefixes $, 0x and x all mean hex, so $FF is 255 and x1F is 31.
    QTest::newRow("$FF") << "$FF" << true << 255;
    QTest::newRow("0x5") << "0x5" << true << 5;
    QTest::newRow("x1F") << "x1F" << true << 31;
    QTest::newRow("blank and 7") << " 7" << true << 7;
    QTest::newRow("+5") << "+5" << true << 5;
}

void TestSetupWindow::validation()
{
    QFETCH(QString, text);
    QFETCH(bool, passes);
    QFETCH(int, charDelay);

    auto w = makeWindow();
    w->KarDelay->setText(text);
    QCOMPARE(w->ValidateCharDelay(), passes);
    // CharDelay is replaced even when the check fails, so callers have to go by the result and not
    // by the field.
    QCOMPARE(w->CharDelay, charDelay);
    const auto &boxes = dialogsOf(*w).boxes;
    if (passes) {
        QVERIFY(boxes.isEmpty());
    } else {
        // QCOMPARE leaves the function when it fails, so boxes[0] is read only if there is a box.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QLatin1String(RangeMessage));
        QCOMPARE(boxes[0].icon, app::Dialogs::Icon::None);
    }
}

void TestSetupWindow::saveRejectedDelay()
{
    auto w = makeWindow();
    w->KarDelay->setText(QStringLiteral("0"));
    w->KarDelay->hide(); // hidden for most firmware versions, and still checked
    // An answer is ready in case the dialog opens. Without it, a dialog opened by mistake would
    // count as cancelled and leave no file to notice.
    dialogsOf(*w).fileAnswers = { QStringLiteral("never.eep") };
    const setup::SetupBlock before = w->SetupBlock;

    QTest::mouseClick(w->SaveFile, Qt::LeftButton);

    const auto &d = dialogsOf(*w);
    QCOMPARE(d.boxes.size(), 1);
    QCOMPARE(d.boxes[0].text, QLatin1String(RangeMessage));
    QCOMPARE(d.boxes[0].icon, app::Dialogs::Icon::None);
    // A refused delay must stop the save before the dialog and before the build: the block stays
    // as it was, although CharDelay has already become 0.
    QVERIFY(d.fileDialogs.isEmpty());
    QVERIFY(w->SetupBlock == before);
    QCOMPARE(w->CharDelay, 0);
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestSetupWindow::idModeFollowsBlock()
{
    auto w = makeWindow();
    setBlock(*w, blockBytes("10414243FE0224400F"));
    w->ApplySetupBlock();
    QVERIFY(w->IDmode->isChecked());
    QVERIFY(!w->IDnavn->isHidden());
    QVERIFY(!w->Label3->isHidden());

    // Only the flags differ, 0x24 before and 0x04 now. This change from on to off is what hides
    // Label3; a window whose ID mode was off from the start keeps showing it.
    setBlock(*w, blockBytes("10414243FE0204400F"));
    w->ApplySetupBlock();
    QVERIFY(!w->IDmode->isChecked());
    QVERIFY(w->IDnavn->isHidden());
    QVERIFY(w->Label3->isHidden()); // IDmodeClick ran
    // The ID is filled in from the block even while its field is hidden.
    QCOMPARE(w->IDnavn->text(), QStringLiteral("ABC"));
}

void TestSetupWindow::applyThenBuild_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QByteArray>("in"); // bytes 0 to 8 as hex, the rest 0xFF
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("charDelay");
    // The first nine bytes after a new build. They differ from the input where the window cannot
    // show a value or the firmware gives byte 8 another meaning.
    QTest::addColumn<QByteArray>("out");

    const QByteArray v11("1.1");
    QTest::newRow("start block")
        << v11 << QByteArray("10202020FE0204400F")
        << "IDmode=0 IDnavn=202020 hidden Label3 shown Baudrate=5 HFvalg=0 AntKar=0 "
           "Paritetsbits=0 KarDelay=[15] CheckSum=1 Complement=0 RepeaterMode=0 HardHand=0"
        << 15 << QByteArray("10202020FE0204400F");
    // 0xEF is 0x80 for seven bits, 0x40 for handshake, 0x20 for ID mode, 0x08 for complement, 0x04
    // for the checksum and 3 for odd parity, which is index 2. Only the repeater bit 0x10 is
    // absent. C8 is the delay of 200.
    QTest::newRow("every flag and 19200")
        << v11 << QByteArray("10414243FF02EF40C8")
        << "IDmode=1 IDnavn=414243 shown Label3 shown Baudrate=6 HFvalg=0 AntKar=1 "
           "Paritetsbits=2 KarDelay=[200] CheckSum=1 Complement=1 RepeaterMode=0 HardHand=1"
        << 200 << QByteArray("10414243FF02EF40C8");
    // Index -1 means that no entry is selected. The build then keeps the loaded code 0, and byte 7
    // is 0x80 with it; the rows with other radio codes have 0x40 there.
    QTest::newRow("radio code 0 shows nothing")
        << v11 << QByteArray("10202020FE0000800F")
        << "IDmode=0 IDnavn=202020 hidden Label3 shown Baudrate=5 HFvalg=-1 AntKar=0 "
           "Paritetsbits=0 KarDelay=[15] CheckSum=0 Complement=0 RepeaterMode=0 HardHand=0"
        << 15 << QByteArray("10202020FE0000800F");
    QTest::newRow("radio code 1 shows nothing")
        << v11 << QByteArray("10202020FE0100400F")
        << "IDmode=0 IDnavn=202020 hidden Label3 shown Baudrate=5 HFvalg=-1 AntKar=0 "
           "Paritetsbits=0 KarDelay=[15] CheckSum=0 Complement=0 RepeaterMode=0 HardHand=0"
        << 15 << QByteArray("10202020FE0100400F");
    // Neither 0x77 nor 0x09 has an entry in its list. Both must come back unchanged, not as the
    // entry that was selected before.
    QTest::newRow("unknown codes kept")
        << v11
        << QByteArray("1020202077090040"
                      "0F")
        << "IDmode=0 IDnavn=202020 hidden Label3 shown Baudrate=-1 HFvalg=-1 AntKar=0 "
           "Paritetsbits=0 KarDelay=[15] CheckSum=0 Complement=0 RepeaterMode=0 HardHand=0"
        << 15
        << QByteArray("1020202077090040"
                      "0F");
    // The field must take bytes as Latin-1 characters one for one, control characters included, or
    // the ID would change on the next save.
    QTest::newRow("8-bit and control bytes in ID")
        << v11 << QByteArray("1080FF01FE0204400F")
        << "IDmode=0 IDnavn=80ff01 hidden Label3 shown Baudrate=5 HFvalg=0 AntKar=0 "
           "Paritetsbits=0 KarDelay=[15] CheckSum=1 Complement=0 RepeaterMode=0 HardHand=0"
        << 15 << QByteArray("1080FF01FE0204400F");
    QTest::newRow("small letters in ID")
        << v11 << QByteArray("10616263FE0204400F")
        << "IDmode=0 IDnavn=616263 hidden Label3 shown Baudrate=5 HFvalg=0 AntKar=0 "
           "Paritetsbits=0 KarDelay=[15] CheckSum=1 Complement=0 RepeaterMode=0 HardHand=0"
        << 15 << QByteArray("10616263FE0204400F");
    // A0 is the no-break space of Latin-1, which trimming the text would remove.
    QTest::newRow("more 8-bit bytes in ID")
        << v11 << QByteArray("10A0E67FFE0204400F")
        << "IDmode=0 IDnavn=a0e67f hidden Label3 shown Baudrate=5 HFvalg=0 AntKar=0 "
           "Paritetsbits=0 KarDelay=[15] CheckSum=1 Complement=0 RepeaterMode=0 HardHand=0"
        << 15 << QByteArray("10A0E67FFE0204400F");
    // The text stops at the zero byte, so 41 00 42 shows as "A". The build pads that with blanks
    // to 41 20 20, and the 42 is gone.
    QTest::newRow("zero byte ends the ID")
        << v11 << QByteArray("10410042FE0204400F")
        << "IDmode=0 IDnavn=41 hidden Label3 shown Baudrate=5 HFvalg=0 AntKar=0 "
           "Paritetsbits=0 KarDelay=[15] CheckSum=1 Complement=0 RepeaterMode=0 HardHand=0"
        << 15 << QByteArray("10412020FE0204400F");
    // CharDelay keeps the 0 of the block while the field shows 1. The check before the build reads
    // the field, so byte 8 becomes 01.
    QTest::newRow("delay 0 shows 1")
        << v11 << QByteArray("10202020FE02044000")
        << "IDmode=0 IDnavn=202020 hidden Label3 shown Baudrate=5 HFvalg=0 AntKar=0 "
           "Paritetsbits=0 KarDelay=[1] CheckSum=1 Complement=0 RepeaterMode=0 HardHand=0"
        << 0 << QByteArray("10202020FE02044001");
    // Parity code 1 has no entry, so the list stays where it was, here at index 0, and the build
    // writes the code 0: flags 01 become 00.
    QTest::newRow("parity bits 1 leave the list")
        << v11 << QByteArray("10202020FE0201400F")
        << "IDmode=0 IDnavn=202020 hidden Label3 shown Baudrate=5 HFvalg=0 AntKar=0 "
           "Paritetsbits=0 KarDelay=[15] CheckSum=0 Complement=0 RepeaterMode=0 HardHand=0"
        << 15 << QByteArray("10202020FE0200400F");
    // Under firmware 1.0 the 00 in byte 8 is not read, so the field keeps its 15, and the build
    // writes FF there whatever the delay is.
    QTest::newRow("firmware 1.0 ignores byte 8")
        << QByteArray("1.0") << QByteArray("10202020FE02044000")
        << "IDmode=0 IDnavn=202020 hidden Label3 shown Baudrate=5 HFvalg=0 AntKar=0 "
           "Paritetsbits=0 KarDelay=[15] CheckSum=1 Complement=0 RepeaterMode=0 HardHand=0"
        << 15 << QByteArray("10202020FE020440FF");
}

void TestSetupWindow::applyThenBuild()
{
    QFETCH(QByteArray, firmware);
    QFETCH(QByteArray, in);
    QFETCH(QString, shown);
    QFETCH(int, charDelay);
    QFETCH(QByteArray, out);

    auto w = makeWindow();
    // Set before the block is applied, because both ApplySetupBlock and BuildSetupBlock treat byte
    // 8 by the firmware.
    w->FirmwareVersion = firmware;
    setBlock(*w, blockBytes(in));
    w->ApplySetupBlock();
    QCOMPARE(describe(*w), shown);
    // Compared before ValidateCharDelay runs, which would replace the value by the one in the
    // field.
    QCOMPARE(w->CharDelay, charDelay);

    QVERIFY(w->ValidateCharDelay());
    w->BuildSetupBlock();
    QCOMPARE(bytesOf(w->SetupBlock).toHex(' '), blockBytes(out).toHex(' '));
}

void TestSetupWindow::hiddenControlsAreBuilt()
{
    auto w = makeWindow();
    w->Paritetsbits->setCurrentIndex(2);
    w->HardHand->setChecked(true);
    w->RepeaterMode->setChecked(true);
    QVERIFY(w->HardHand->isHidden());
    QVERIFY(w->RepeaterMode->isHidden());
    QVERIFY(w->ValidateCharDelay());
    w->BuildSetupBlock();
    // The start checksum 0x04, repeater mode 0x10, handshake 0x40 and odd parity 0x03 add up to
    // 0x57. Being hidden does not keep a control out of the block.
    QCOMPARE(w->SetupBlock[6], std::uint8_t(0x04 | 0x10 | 0x40 | 0x03));

    // The repeater mode is not restored from a block: the check box stays as it was.
    setBlock(*w, blockBytes("10202020FE0201400F"));
    w->ApplySetupBlock();
    QVERIFY(w->RepeaterMode->isChecked());
    // The block holds parity code 1, which selects nothing, so index 2 stays. The handshake bit is
    // restored, and its box is cleared.
    QCOMPARE(w->Paritetsbits->currentIndex(), 2);
    QVERIFY(!w->HardHand->isChecked());
}

void TestSetupWindow::saveDialog_data()
{
    QTest::addColumn<QString>("id");
    // The proposed name is the ID padded with blanks to three characters, as in the block, so an
    // empty ID proposes three blanks.
    QTest::addColumn<QString>("proposed");

    QTest::newRow("no ID") << ""
                           << "   ";
    QTest::newRow("ID AB") << "AB"
                           << "AB ";
    QTest::newRow("ID ABC") << "ABC"
                            << "ABC";
}

void TestSetupWindow::saveDialog()
{
    QFETCH(QString, id);
    QFETCH(QString, proposed);

    auto w = makeWindow();
    w->IDnavn->setText(id);
    const QString before = describe(*w);
    // No answer was queued, and the scripted dialog then acts as if the user had cancelled.
    QTest::mouseClick(w->SaveFile, Qt::LeftButton); // cancelled

    const auto &d = dialogsOf(*w);
    QCOMPARE(d.fileDialogs.size(), 1);
    const auto &request = d.fileDialogs[0].request;
    QVERIFY(d.fileDialogs[0].save);
    QCOMPARE(request.fileName, proposed);
    QCOMPARE(request.initialDir, QDir::currentPath());
    QCOMPARE(request.defaultSuffix, QStringLiteral("eep"));
    QCOMPARE(request.filterName, QStringLiteral("Setup data"));
    QCOMPARE(request.filterPattern, QStringLiteral("*.eep"));
    QVERIFY(request.confirmOverwrite);
    QVERIFY(d.boxes.isEmpty());
    QCOMPARE(describe(*w), before);
    // Hidden entries are listed too, so a temporary file left behind would also fail the test.
    QCOMPARE(
        QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestSetupWindow::openDialogKeepsLastName()
{
    auto w = makeWindow();
    auto &d = dialogsOf(*w);
    const QString missing = QDir::current().filePath(QStringLiteral("gone.eep"));
    // One answer for each click, used in order; nullopt stands for a cancelled dialog.
    d.fileAnswers = { std::nullopt, missing, std::nullopt };
    const QString before = describe(*w);
    const setup::SetupBlock blockBefore = w->SetupBlock;

    QTest::mouseClick(w->ReadFile, Qt::LeftButton); // cancelled
    QTest::mouseClick(w->ReadFile, Qt::LeftButton); // a file that is not there
    QTest::mouseClick(w->ReadFile, Qt::LeftButton); // cancelled

    QCOMPARE(d.fileDialogs.size(), 3);
    for (const auto &dialog : d.fileDialogs) {
        QVERIFY(!dialog.save);
        QCOMPARE(dialog.request.initialDir, QDir::currentPath());
        QCOMPARE(dialog.request.defaultSuffix, QStringLiteral("eep"));
        QCOMPARE(dialog.request.filterName, QStringLiteral("Setup data"));
        QCOMPARE(dialog.request.filterPattern, QStringLiteral("*.eep"));
        QVERIFY(!dialog.request.confirmOverwrite);
    }
    QCOMPARE(d.fileDialogs[0].request.fileName, QString());
    // The first dialog was cancelled, so there is no name to propose yet.
    QCOMPARE(d.fileDialogs[1].request.fileName, QString());
    // The name is kept as soon as it is chosen. That the file could not be read, and that the
    // dialog is then cancelled, does not clear it.
    QCOMPARE(d.fileDialogs[2].request.fileName, missing);
    QCOMPARE(d.boxes.size(), 1);
    QCOMPARE(d.boxes[0].text, QStringLiteral("File not found."));
    QCOMPARE(describe(*w), before);
    QVERIFY(w->SetupBlock == blockBefore);
}

void TestSetupWindow::saveThenLoad_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("idMode");
    QTest::addColumn<int>("baudrate");
    QTest::addColumn<int>("antKar");
    QTest::addColumn<int>("parity");
    QTest::addColumn<QString>("delay");
    QTest::addColumn<bool>("checkSum");
    QTest::addColumn<bool>("complement");
    QTest::addColumn<bool>("hardHand");
    // What a second window shows after loading the file. It differs from the values set where the
    // block stores another form, such as a padded ID.
    QTest::addColumn<QString>("loaded");

    // Label3 is hidden here, unlike at the start, because the loading window begins with ID mode
    // on and the load turns it off.
    QTest::newRow("start values")
        << "" << false << 5 << 0 << 0 << "15" << true << false << false
        << "IDmode=0 IDnavn=202020 hidden Label3 hidden Baudrate=5 HFvalg=0 AntKar=0 "
           "Paritetsbits=0 KarDelay=[15] CheckSum=1 Complement=0 RepeaterMode=0 HardHand=0";
    // The C6 is one Latin-1 character and one byte in the file. The delay typed as $0F is stored
    // as the byte 15, so it comes back in decimal.
    QTest::newRow("everything changed")
        << QString::fromLatin1("K\xC6Z") << true << 0 << 1 << 2 << "$0F" << false << true << true
        << "IDmode=1 IDnavn=4bc65a shown Label3 shown Baudrate=0 HFvalg=0 AntKar=1 "
           "Paritetsbits=2 KarDelay=[15] CheckSum=0 Complement=1 RepeaterMode=0 HardHand=1";
    // The block stores a number and not the text, so "015" loses its zero; "AB" gains a blank, 41
    // 42 20.
    QTest::newRow("short ID, leading zero delay")
        << "AB" << true << 6 << 0 << 1 << "015" << true << true << false
        << "IDmode=1 IDnavn=414220 shown Label3 shown Baudrate=6 HFvalg=0 AntKar=0 "
           "Paritetsbits=1 KarDelay=[15] CheckSum=1 Complement=1 RepeaterMode=0 HardHand=0";
    QTest::newRow("delay 255, baud 2400")
        << "7" << false << 3 << 1 << 0 << "255" << false << false << false
        << "IDmode=0 IDnavn=372020 hidden Label3 hidden Baudrate=3 HFvalg=0 AntKar=1 "
           "Paritetsbits=0 KarDelay=[255] CheckSum=0 Complement=0 RepeaterMode=0 HardHand=0";
}

void TestSetupWindow::saveThenLoad()
{
    QFETCH(QString, id);
    QFETCH(bool, idMode);
    QFETCH(int, baudrate);
    QFETCH(int, antKar);
    QFETCH(int, parity);
    QFETCH(QString, delay);
    QFETCH(bool, checkSum);
    QFETCH(bool, complement);
    QFETCH(bool, hardHand);
    QFETCH(QString, loaded);

    const QString path = QDir::current().filePath(QStringLiteral("round.eep"));
    auto saver = makeWindow();
    saver->IDnavn->setText(id);
    saver->IDmode->setChecked(idMode);
    saver->Baudrate->setCurrentIndex(baudrate);
    saver->AntKar->setCurrentIndex(antKar);
    saver->Paritetsbits->setCurrentIndex(parity);
    saver->KarDelay->setText(delay);
    saver->CheckSum->setChecked(checkSum);
    saver->Complement->setChecked(complement);
    saver->HardHand->setChecked(hardHand);
    dialogsOf(*saver).fileAnswers = { path };
    QTest::mouseClick(saver->SaveFile, Qt::LeftButton);
    QVERIFY(dialogsOf(*saver).boxes.isEmpty());
    QCOMPARE(QFileInfo(path).size(), qint64(128));

    // Loaded into a window that shows other values, so every control has to move.
    auto loader = makeWindow();
    loader->IDmode->setChecked(!idMode);
    loader->IDnavn->setText(QStringLiteral("QQQ"));
    // Picks an index other than the one to be loaded: 4, or 5 if 4 is the one in the file. The two
    // lines below do the same by swapping 0 and 1 and by stepping through three entries, where 2
    // goes to 0.
    loader->Baudrate->setCurrentIndex(baudrate == 4 ? 5 : 4);
    loader->AntKar->setCurrentIndex(1 - antKar);
    loader->Paritetsbits->setCurrentIndex((parity + 1) % 3);
    loader->KarDelay->setText(QStringLiteral("99"));
    loader->CheckSum->setChecked(!checkSum);
    loader->Complement->setChecked(!complement);
    loader->HardHand->setChecked(!hardHand);
    dialogsOf(*loader).fileAnswers = { path };
    QTest::mouseClick(loader->ReadFile, Qt::LeftButton);
    QVERIFY(dialogsOf(*loader).boxes.isEmpty());
    QCOMPARE(describe(*loader), loaded);
    // Compares all 128 bytes, which also covers the tail that no control shows.
    QCOMPARE(bytesOf(loader->SetupBlock).toHex(' '), bytesOf(saver->SetupBlock).toHex(' '));
}

void TestSetupWindow::loadFixture_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("rebuilt"); // bytes 0 to 8 of the next build

    // replace changes its string in place, so it works on a copy of StartState. The load puts
    // three blanks into the empty ID field; the rest of the start state stays.
    QTest::newRow("start block")
        << "default.eep" << QByteArray("1.1")
        << QString(StartState).replace(QStringLiteral("IDnavn= "), QStringLiteral("IDnavn=202020 "))
        << QByteArray("10202020FE0204400F");
    // A file longer than a block loads without a message, whereas one of 127 bytes is refused.
    QTest::newRow("200 bytes")
        << "long200.eep" << QByteArray("1.1")
        << "IDmode=1 IDnavn=414243 shown Label3 shown Baudrate=0 HFvalg=0 AntKar=1 "
           "Paritetsbits=2 KarDelay=[200] CheckSum=1 Complement=1 RepeaterMode=0 HardHand=1"
        << QByteArray("10414243C002EF40C8");
    // The same file under firmware 1.0: its delay of 200 is passed over, the field stays at 15 and
    // the next build writes FF.
    QTest::newRow("200 bytes under firmware 1.0")
        << "long200.eep" << QByteArray("1.0")
        << "IDmode=1 IDnavn=414243 shown Label3 shown Baudrate=0 HFvalg=0 AntKar=1 "
           "Paritetsbits=2 KarDelay=[15] CheckSum=1 Complement=1 RepeaterMode=0 HardHand=1"
        << QByteArray("10414243C002EF40FF");
    // The build writes 10 as the lead byte and does not carry over the one from the file. The
    // codes 77 and 07 have no entries and are kept.
    QTest::newRow("odd lead byte and codes")
        << "oddlead.eep" << QByteArray("1.1")
        << "IDmode=0 IDnavn=e6f8e5 hidden Label3 shown Baudrate=-1 HFvalg=-1 AntKar=0 "
           "Paritetsbits=0 KarDelay=[1] CheckSum=0 Complement=0 RepeaterMode=0 HardHand=0"
        << QByteArray("10E6F8E577070040"
                      "01");
}

void TestSetupWindow::loadFixture()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, firmware);
    QFETCH(QString, shown);
    QFETCH(QByteArray, rebuilt);

    auto w = makeWindow();
    w->FirmwareVersion = firmware;
    // init has changed the current folder, so TEST_DATA_DIR must be an absolute path for the
    // fixtures to be found.
    dialogsOf(*w).fileAnswers = { QStringLiteral(TEST_DATA_DIR "/") + file };
    QTest::mouseClick(w->ReadFile, Qt::LeftButton);
    QVERIFY(dialogsOf(*w).boxes.isEmpty());
    QCOMPARE(describe(*w), shown);

    QVERIFY(w->ValidateCharDelay());
    w->BuildSetupBlock();
    QCOMPARE(bytesOf(w->SetupBlock).toHex(' '), blockBytes(rebuilt).toHex(' '));
}

void TestSetupWindow::loadFailure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    const QString data = QStringLiteral(TEST_DATA_DIR "/");
    QTest::newRow("0 bytes") << data + "empty.eep"
                             << "Read beyond end of file.";
    // One byte short of a block. There is no partial load, as the unchanged controls and block
    // show.
    QTest::newRow("127 bytes") << data + "short127.eep"
                               << "Read beyond end of file.";
    QTest::newRow("missing file") << "missing.eep"
                                  << "File not found.";
    // A missing folder has a message of its own, apart from that for a missing file in a folder
    // that exists.
    QTest::newRow("missing folder") << "nofolder/missing.eep"
                                    << "Invalid filename.";
    // The dot names the current folder itself, which exists but cannot be opened as a file.
    QTest::newRow("directory") << "."
                               << "File access denied.";
}

void TestSetupWindow::loadFailure()
{
    QFETCH(QString, path);
    QFETCH(QString, message);

    auto w = makeWindow();
    // Values a load would change, so that a partial load would show.
    w->IDnavn->setText(QStringLiteral("XYZ"));
    w->Complement->setChecked(true);
    w->KarDelay->setText(QStringLiteral("42"));
    // Written straight into the block without applying it, so the block differs from the start
    // block and a reset to start values would show as well.
    setBlock(*w, blockBytes("10585A59F00204402A"));
    const QString before = describe(*w);
    const setup::SetupBlock blockBefore = w->SetupBlock;

    dialogsOf(*w).fileAnswers = { path };
    QTest::mouseClick(w->ReadFile, Qt::LeftButton);

    const auto &boxes = dialogsOf(*w).boxes;
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, message);
    // File errors carry the error icon, while the message about the delay range has none.
    QCOMPARE(boxes[0].icon, app::Dialogs::Icon::Error);
    QCOMPARE(describe(*w), before);
    QVERIFY(w->SetupBlock == blockBefore);
}

void TestSetupWindow::saveFailure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing folder") << "nofolder/x.eep"
                                    << "Invalid filename.";
    QTest::newRow("directory") << "."
                               << "File access denied.";
}

void TestSetupWindow::saveFailure()
{
    QFETCH(QString, path);
    QFETCH(QString, message);

    auto w = makeWindow();
    const QString before = describe(*w);
    // A target that cannot be opened is answered after the build, so the failure comes from
    // writing the file and not from the delay check.
    dialogsOf(*w).fileAnswers = { path };
    QTest::mouseClick(w->SaveFile, Qt::LeftButton);

    const auto &boxes = dialogsOf(*w).boxes;
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, message);
    QCOMPARE(boxes[0].icon, app::Dialogs::Icon::Error);
    QCOMPARE(describe(*w), before);
    // The block was built before the dialog opened.
    QCOMPARE(bytesOf(w->SetupBlock).toHex(' '), blockBytes("10202020FE0204400F").toHex(' '));
    QCOMPARE(
        QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Widgets need a full application object, which this macro creates before it runs the tests.
QTEST_MAIN(TestSetupWindow)
#include "tst_setupwindow.moc"
