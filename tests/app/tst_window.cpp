/*
 * Drives the real main window against a scripted serial device and scripted dialogs, and checks
 * what an operator would see: captions, colours, focus, entered text, the port's state and the
 * error boxes. Tests with several cases take their rows from the slot of the same name ending in
 * _data, and a test that needs a window builds its own fixture. A button's handler runs inside the
 * simulated click or key press, so anything meant to happen during an exchange or a dialog has to
 * be scheduled before that call. The termination flag, the application palette and the clipboard
 * belong to the whole process, so the tests that raise the flag or change the palette put them
 * back for the tests after them.
 */
#include "app/appearance.h"
#include "app/handlerguard.h"
#include "app/rs232pr.h"
#include "devices/terminating.h"
#include "exchangeclick.h"
#include "unitlink/ecommerror.h"
#include "unitlink/tcomm.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif
#include <memory>
#include <stdexcept>

using app::TRS232Pr;

namespace {

// Looks controls and menu items up by object name, so a data row can carry a plain string. Both
// lookups return null for an unknown name, so names that come from a list are best checked before
// use.
struct Fixture : WindowFixture {
    using WindowFixture::WindowFixture;
    QWidget *control(const QString &name) const { return window->findChild<QWidget *>(name); }
    QAction *item(const QString &name) const { return window->findChild<QAction *>(name); }
    // Gives the names in menu order. Comparing the result with a one-element list proves two
    // things at once: that item is checked and no other is.
    QStringList checkedItems(QMenu *menu) const
    {
        QStringList names;
        for (QAction *a : menu->actions())
            if (a->isChecked())
                names << a->objectName();
        return names;
    }
};

// isVisible() needs a shown window; what the program decides is the hidden flag.
bool shown(const QWidget *w)
{
    // isHidden() is true for a child that was explicitly hidden, even while its window has never
    // been shown, so tests need no visible window to ask this.
    return !w->isHidden();
}

} // namespace

// Qt Test runs the private slots in the order declared here, and calls a slot ending in _data to
// fill the table for its test instead of running it as a test. A new test needs its declaration
// here, or it is never run.
class tst_Window : public QObject {
    Q_OBJECT
private slots:
    void startState();
    void layout_data();
    void layout();
    void tabOrder();
    void clientArea();
    void windowIconIsTheProgramsOwn();
    void windowIconOffersThemeSizes();
    void fileButtonsTakeFocusBack_data();
    void fileButtonsTakeFocusBack();
    void promptAndBannerColours_data();
    void promptAndBannerColours();
    void idInputTurnsLettersIntoCapitals();
    void idEntryTurnsLettersIntoCapitals_data();
    void idEntryTurnsLettersIntoCapitals();
    void idUndoKeepsProgramText();
    void portItem_data();
    void portItem();
    void portItemClosesOpenPort();
    void moduleType_data();
    void moduleType();
    void moduleTypeReplacesPortTitle();
    void showControls_data();
    void showControls();
    void hiddenControlsKeepValues();
    void idModeFollowsProgramChanges();
    void exitClosesOpenPortThenTerminates_data();
    void exitClosesOpenPortThenTerminates();
    void altXPressesExit();
    void menusUseWindowFont();
    void menuBarShowsKeyboardFocus();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void closeBoxTerminatesWithoutClosingFirst();
    void noButtonHoldsFocusDuringExchange_data();
    void noButtonHoldsFocusDuringExchange();
    void setupFileFromOutside_data();
    void setupFileFromOutside();
    void dropRefusedDuringExchange();
    void setupFileNamedInBytes();
    void lineTraceOfAFloodEndsWithItsResult();
    void errorBoxText_data();
    void errorBoxText();
    void handlerExceptionShowsErrorBox();
    void portErrorBoxExplains_data();
    void portErrorBoxExplains();
    void networkErrorBoxExplains_data();
    void networkErrorBoxExplains();
    void errorBoxInformationIsPlainText();
};

void tst_Window::startState()
{
    // The window is built but not shown, so these are the values its construction leaves behind.
    Fixture f;
    TRS232Pr &w = *f.window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Kestrova SETUP of HF RS232 modules ver 2.0"));
    QCOMPARE(w.TitlePrefix, QStringLiteral("RS232Pr   "));
    QCOMPARE(f.checkedItems(w.COMport), QStringList { "COM1" });
    QCOMPARE(f.checkedItems(w.MODULtype), QStringList { "HFRS232" });
    QVERIFY(w.CheckSum->isChecked());
    QVERIFY(!w.IDmode->isChecked());
    QVERIFY(!w.Complement->isChecked());
    QVERIFY(!w.RepeaterMode->isChecked());
    QVERIFY(!w.HardHand->isChecked());

    // Label3 is missing from this list although IDnavn, the field it captions, is in it. The two
    // come to agree after IDmode has changed once; see idModeFollowsProgramChanges().
    const QStringList hidden { "Label2", "HFvalg", "Label6", "IDnavn", "RepeaterMode", "HardHand" };
    const QStringList visible { "IDmode", "Label3", "Label1", "Baudrate", "Label4", "AntKar",
        "Label5", "Paritetsbits", "Label7", "KarDelay", "Label8", "CheckSum", "Complement",
        "Label9", "ReadUnit", "WriteUnit", "ReadFile", "SaveFile", "ExitBut" };
    for (const QString &name : hidden) {
        // The null check comes first because shown() dereferences its argument; a renamed control
        // then fails with its name instead of crashing the run.
        QVERIFY2(f.control(name), qPrintable(name));
        QVERIFY2(!shown(f.control(name)), qPrintable(name + " should be hidden"));
    }
    for (const QString &name : visible) {
        QVERIFY2(f.control(name), qPrintable(name));
        QVERIFY2(shown(f.control(name)), qPrintable(name + " should be visible"));
    }

    // The blank before 9600 belongs to the item's text, and the comparison is exact.
    QCOMPARE(w.Baudrate->currentText(), QStringLiteral(" 9600"));
    QCOMPARE(w.AntKar->currentText(), QStringLiteral("8"));
    QCOMPARE(w.Paritetsbits->currentText(), QStringLiteral("N (None)"));
    QCOMPARE(w.HFvalg->currentText(), QStringLiteral("1200"));
    QCOMPARE(w.KarDelay->text(), QStringLiteral("15"));
    QCOMPARE(w.IDnavn->text(), QString());
    QCOMPARE(w.Label9->text(), QString());
    QCOMPARE(w.Label6->text(), QStringLiteral("Toggle power (OFF - ON) to HF RS232 unit"));
    // Type 3 is the HF RS232 item, which agrees with the item checked above and with the title.
    QCOMPARE(w.ModuleType, 3);
    QCOMPARE(w.FirmwareVersion, QByteArray("1.1"));
    QCOMPARE(w.FlagsByte, 0);
    QCOMPARE(w.BaudCode, 0);
    QCOMPARE(w.RadioCode, 0);
    QCOMPARE(w.CharDelay, 0);
    QCOMPARE(w.RS232COM->deviceName(), QStringLiteral("COM1"));
    QCOMPARE(w.RS232COM->baudRate(), 9600);
    QVERIFY(!w.RS232COM->isOpen());
    // Building the window names the port and sets its speed but must not open it: a port in use
    // elsewhere is left alone until an exchange needs it.
    QCOMPARE(f.device->opens, 0);
}

void tst_Window::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry"); // width 0: the control sizes itself to its text
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hint");

    // The name serves both as the row's tag and as the object name that layout() looks up. A row
    // without a hint demands an empty tooltip; it does not skip the check.
    auto row = [](const char *name, QRect g, const QString &text, const QString &hint = {}) {
        QTest::newRow(name) << QString::fromLatin1(name) << g << text << hint;
    };
    row("IDmode", { 80, 10, 165, 17 }, "Use ID for unit");
    // The blanks at the end of the captions are part of the expected text, so trimming them here
    // or in the window fails the row.
    row("Label3", { 80, 40, 0, 0 }, "ID (3 characters)          ");
    row("IDnavn", { 230, 36, 73, 21 }, "");
    row("Label1", { 80, 70, 0, 0 }, "RS232 Baudrate      ",
        "Select baudrate between external units (PC or PLC) and the radiounit");
    // List boxes have an empty text here because layout() reads text from labels, buttons and edit
    // boxes alone; their first selections are checked in startState().
    row("Baudrate", { 230, 66, 73, 21 }, "");
    row("Label2", { 80, 100, 0, 0 }, "Radio Baudrate       ");
    row("HFvalg", { 230, 96, 73, 21 }, "");
    row("Label4", { 80, 130, 0, 0 }, "Bits per character", "Use 7 or 8 databits");
    row("AntKar", { 230, 126, 73, 21 }, "");
    row("Label5", { 80, 160, 0, 0 }, "Parity bits ", "Parity to/from external units");
    row("Paritetsbits", { 230, 156, 73, 21 }, "");
    row("Label6", { 17, 156, 0, 0 }, "Toggle power (OFF - ON) to HF RS232 unit");
    row("Label7", { 80, 190, 0, 0 }, "Max time between characters");
    row("KarDelay", { 230, 186, 43, 21 }, "15");
    row("Label8", { 288, 190, 0, 0 }, "mS");
    row("CheckSum", { 80, 220, 165, 17 }, "Use checksum for error check",
        "Adds 2  characters with checksum ");
    row("Complement", { 80, 250, 165, 17 }, "Error check every character",
        "Every character is transmitted twice for errorchecking. REMARK this halves "
        "transmissionsspeed");
    row("RepeaterMode", { 80, 280, 165, 17 }, "Repeatermode         ");
    row("HardHand", { 80, 310, 165, 17 }, "Use hardware handshake",
        "RTS and CTS controls dataflow ");
    row("Label9", { 80, 344, 0, 0 }, "");
    // The designed hints word for word, and none on the file buttons: their keys are
    // named elsewhere.
    row("ReadUnit", { 10, 380, 75, 25 }, "Read unit",
        "Læs enhed s opsætningsdata via RS232 porten");
    row("WriteUnit", { 100, 380, 75, 25 }, "Prog. unit",
        "Skriv opsætningsdata i enheden via RS232 porten");
    row("ReadFile", { 190, 380, 75, 25 }, "Read from file");
    row("SaveFile", { 280, 380, 75, 25 }, "Write to file");
    row("ExitBut", { 370, 380, 75, 25 }, "E&XIT", "Afslut og forlad program");
}

void tst_Window::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, hint);
    Fixture f;
    QWidget *w = f.control(name);
    QVERIFY(w);
    QCOMPARE(w->pos(), geometry.topLeft());
    // The position is checked for every row, the size for fixed controls alone: the width of a
    // label that fits itself to its text depends on the font at hand.
    if (geometry.width() > 0)
        QCOMPARE(w->size(), geometry.size());
    // Stays null for a list box, which none of the casts below match. A null QString compares
    // equal to the empty text in that control's row.
    QString actual;
    if (auto *label = qobject_cast<QLabel *>(w))
        actual = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        actual = button->text();
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        actual = edit->text();
    QCOMPARE(actual, text);
    QCOMPARE(w->toolTip(), hint);
}

void tst_Window::tabOrder()
{
    Fixture f;
    // KarDelay comes last although it stands above the check boxes on the window: this is the
    // order of the focus chain, not of the layout.
    const QStringList expected { "IDmode", "IDnavn", "Baudrate", "HFvalg", "AntKar", "Paritetsbits",
        "CheckSum", "Complement", "RepeaterMode", "HardHand", "ReadUnit", "WriteUnit", "ReadFile",
        "SaveFile", "ExitBut", "KarDelay" };
    QWidget *w = f.control(expected.first());
    // The focus chain is a ring that also holds widgets not listed here, such as the menu bar, so
    // the inner loop steps over unknown names. It stops at the first listed one, so a control out
    // of turn is caught by the comparison, not skipped. It ends at the latest when it comes round
    // to the control it started from, which is listed itself.
    for (qsizetype i = 1; i < expected.size(); ++i) {
        w = w->nextInFocusChain();
        while (w && !expected.contains(w->objectName()))
            w = w->nextInFocusChain();
        QVERIFY(w);
        QCOMPARE(w->objectName(), expected[i]);
    }
}

void tst_Window::clientArea()
{
    Fixture f;
    TRS232Pr &w = *f.window;
    // Sizes are settled when the window is laid out for showing, so they are read after it is
    // exposed.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.centralWidget()->size(), QSize(462, 406));
    // The 406 pixels are the area below the menu bar; the bar's height depends on the font and
    // style, so it is added and not written as a number.
    QCOMPARE(w.height(), 406 + w.menuBar()->height());
    // Equal minimum and maximum sizes are what keeps the operator from resizing the window.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!w.windowIcon().isNull());
    QCOMPARE(w.font().pixelSize(), 11);
    QVERIFY(w.Label6->font().bold());
    QCOMPARE(w.Label6->font().pixelSize(), 19);
    QVERIFY(w.Label6->autoFillBackground());
    QCOMPARE(w.Label6->palette().color(QPalette::WindowText), QColor(Qt::red));
    QCOMPARE(w.IDnavn->maxLength(), 3);
    QCOMPARE(w.KarDelay->maxLength(), 3);
    for (QComboBox *list : { w.Baudrate, w.HFvalg, w.AntKar, w.Paritetsbits })
        QVERIFY(!list->isEditable());
    QCOMPARE(w.COMport->menuAction()->statusTip(), QStringLiteral("Select COM port (COM1 - COM4)"));
}

void tst_Window::windowIconIsTheProgramsOwn()
{
    // A generic fallback icon is not null either: compare with the picture itself.
    Fixture f;
    // Checked by itself first: a missing resource would otherwise give a null image, and the
    // failure would speak of sizes and not of the cause.
    QVERIFY2(QFile::exists(QStringLiteral(":/kestrova-setup.xpm")), "icon resource not linked in");
    // QImage's comparison also counts a different pixel format as a difference, so both pictures
    // are brought to the same one.
    const QImage own
        = QImage(QStringLiteral(":/kestrova-setup.xpm")).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(own.size(), QSize(32, 32));
    const QImage shown = f.window->windowIcon()
                             .pixmap(QSize(32, 32))
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown, own);
}

// The window manager, the task bar and the window switcher each take the size they
// draw; offered 32x32 alone, the icon came out blurred everywhere else.
void tst_Window::windowIconOffersThemeSizes()
{
    Fixture f;
    // Asks which sizes the icon really holds. A pixmap() call alone would not tell, since a larger
    // picture is scaled down on request.
    const QList<QSize> offered = f.window->windowIcon().availableSizes();
    for (const int side : { 16, 24, 32, 48, 64, 128, 256 })
        QVERIFY2(offered.contains(QSize(side, side)), qPrintable(QString::number(side)));
    // Each drawn for its size, not one picture scaled.
    const QImage small = f.window->windowIcon().pixmap(QSize(16, 16)).toImage();
    QCOMPARE(small.size(), QSize(16, 16));
    // The resource is converted to the format the icon delivered, as equal pixels in two formats
    // would compare unequal.
    QCOMPARE(small,
        QImage(QStringLiteral(":/icons/16x16/kestrova-setup.png")).convertToFormat(small.format()));
    QVERIFY(QFile::exists(QStringLiteral(":/icons/scalable/kestrova-setup.svg")));
}

// Enter in the open dialog's name completion closed the dialog and left no window
// active: the keyboard reached nothing until the operator clicked the window.
void tst_Window::fileButtonsTakeFocusBack_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Read from file") << "ReadFile";
    QTest::newRow("Write to file") << "SaveFile";
}

void tst_Window::fileButtonsTakeFocusBack()
{
    QFETCH(QString, button);
    Fixture f;
    TRS232Pr &w = *f.window;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *pressed = w.findChild<QPushButton *>(button);
    QVERIFY(pressed);
    // The button needs the focus before it is pressed, because the last check expects the focus to
    // return to this very button.
    pressed->setFocus(Qt::TabFocusReason);
    // The dialog's completion popup takes the activation with it when it goes.
    bool popupActive = false;
    // Runs while the file button's handler is waiting for its dialog. The popup is a local, so it
    // is destroyed while active as the callback returns, which leaves the application without an
    // active window.
    f.dialogs->onFileDialog = [&popupActive] {
        QWidget popup;
        popup.show();
        popup.activateWindow();
        popupActive = QTest::qWaitForWindowActive(&popup);
    };
    // The handler runs to its end inside this call, so the dialog has come and gone when the next
    // line counts it.
    QTest::keyClick(pressed, Qt::Key_Space);
    QCOMPARE(f.dialogs->fileDialogs.size(), 1);
    // Without this the test could pass for nothing: if the popup never took the activation, there
    // was none to give back.
    QVERIFY(popupActive);
    // Activation is granted by the window system and arrives as an event, so it is waited for; the
    // focus widget is meaningful only after that.
    QTRY_COMPARE(QApplication::activeWindow(), &w);
    QCOMPARE(QApplication::focusWidget(), pressed);
}

namespace {

// Sets the roles that matter for contrast, with white text on both backgrounds; roles not named
// keep their defaults. A role given without a colour group applies to active, inactive and
// disabled alike.
QPalette darkPalette(const QColor &window, const QColor &field)
{
    QPalette dark;
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, field);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

} // namespace

void tst_Window::promptAndBannerColours_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("atStart"); // else the desktop's theme changes while it runs
    // The palette is copied while the table is being filled, before any row has changed the
    // application's. The test recognises this row by its tag, so renaming it would send it through
    // the checks for dark palettes.
    QTest::newRow("light") << QApplication::palette() << true;
    QTest::newRow("dark grey") << darkPalette(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a))
                               << true;
    QTest::newRow("black") << darkPalette(Qt::black, QColor(0x1e, 0x1e, 0x1e)) << true;
    QTest::newRow("dark grey, switched to")
        << darkPalette(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a)) << false;
}

// The designed red prompt on a light strip and blue banner on a light palette; on a
// dark one, colours of the same hue that read well against what is behind them, and
// no glaring strip. Contrast as WCAG 2 computes it.
void tst_Window::promptAndBannerColours()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, atStart);
    const QPalette original = QApplication::palette();
    // Set before the fixture exists, so that the window is built under this palette. The row "dark
    // grey, switched to" sets it after the window is up instead, which exercises the reaction to a
    // change.
    if (atStart)
        QApplication::setPalette(palette);
    Fixture f;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    if (!atStart)
        QApplication::setPalette(palette);
    // A new palette reaches the window at the next turn of the event loop.
    QTRY_COMPARE(f.window->palette().color(QPalette::Window), palette.color(QPalette::Window));
    // All colours are copied before the palette is restored, since restoring it makes the window
    // recolour itself. The restoring in turn comes before the checks: a failed check returns from
    // the test at once and would leave later tests with the dark palette.
    const QColor window = f.window->palette().color(QPalette::Window);
    const QColor promptText = f.window->Label6->palette().color(QPalette::WindowText);
    const QColor strip = f.window->Label6->palette().color(QPalette::Window);
    const QColor banner = f.window->Label9->palette().color(QPalette::WindowText);
    QApplication::setPalette(original);

    QVERIFY(f.window->Label6->autoFillBackground());
    // On the light palette the designed colours are expected exactly, so contrast is not measured
    // there.
    if (QTest::currentDataTag() == QLatin1String("light")) {
        QCOMPARE(promptText, QColor(Qt::red));
        QCOMPARE(strip, palette.color(QPalette::HighlightedText));
        QCOMPARE(banner, QColor(Qt::blue));
        return;
    }
    // 4.5:1 is the WCAG 2 minimum for text of normal size. Plain blue would not do: its luminance
    // is 0.0722 and that of #353535 about 0.036, which gives (0.0722 + 0.05) / (0.036 + 0.05),
    // about 1.4:1. The banner is measured against the window, having no strip of its own.
    QVERIFY2(app::contrastRatio(banner, window) >= 4.5,
        qPrintable(QStringLiteral("banner %1 on %2: %3:1")
                       .arg(banner.name(), window.name())
                       .arg(app::contrastRatio(banner, window))));
    // The prompt fills its own background, so it is measured against the strip and not against the
    // window.
    QVERIFY2(app::contrastRatio(promptText, strip) >= 4.5,
        qPrintable(QStringLiteral("prompt %1 on %2: %3:1")
                       .arg(promptText.name(), strip.name())
                       .arg(app::contrastRatio(promptText, strip))));
    // Good contrast alone would also allow red on a white strip, whose luminance is 1; this bound
    // is what rules out a bright bar in a dark window.
    QVERIFY2(app::relativeLuminance(strip) < 0.2, qPrintable("glaring strip " + strip.name()));
    // 240 degrees is the hue of pure blue: the banner may become lighter but must not turn towards
    // another colour.
    QCOMPARE(banner.toHsl().hslHue(), 240);
    // Red lies where the colour circle closes, so rounding can put a lighter red at 359 as well as
    // at 0.
    QVERIFY(promptText.toHsl().hslHue() == 0 || promptText.toHsl().hslHue() == 359);
}

void tst_Window::idInputTurnsLettersIntoCapitals()
{
    Fixture f;
    f.window->IDnavn->show();
    // Five keys for a field of three characters: "a" and "b" become capitals, the digit stays, and
    // "c" and "d" find no room.
    QTest::keyClicks(f.window->IDnavn, QStringLiteral("ab1cd"));
    QCOMPARE(f.window->IDnavn->text(), QStringLiteral("AB1"));
}

// The ways text can reach the ID field. Each takes another path through QLineEdit, so a conversion
// tied to key presses alone would miss the others.
enum class Entry { Typed, PasteKey, PasteMenu, InputMethod, Drop };
Q_DECLARE_METATYPE(Entry)

void tst_Window::idEntryTurnsLettersIntoCapitals_data()
{
    QTest::addColumn<Entry>("entry");
    QTest::newRow("typed") << Entry::Typed;
    QTest::newRow("pasted with Ctrl+V") << Entry::PasteKey;
    QTest::newRow("pasted from the context menu") << Entry::PasteMenu;
    QTest::newRow("committed by an input method") << Entry::InputMethod;
    QTest::newRow("dropped") << Entry::Drop;
}

// Whatever way the operator enters text, it arrives in capitals by the Latin-1 rule;
// the small letters the program put there before stay as they are.
void tst_Window::idEntryTurnsLettersIntoCapitals()
{
    QFETCH(Entry, entry);
    Fixture f;
    QLineEdit *id = f.window->IDnavn;
    f.window->show();
    QApplication::setActiveWindow(f.window.get());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    // Checking IDmode is what shows the ID field; while hidden it could not take the focus.
    f.window->IDmode->setChecked(true);
    // Set by the program, so this "a" has to stay small. It also leaves the cursor behind it, so
    // that the entered text follows it; one letter and two entered ones just fill the field's
    // three places.
    id->setText(QStringLiteral("a"));
    id->setFocus();
    // The first letter has its capital 0x20 lower, 0xE6 to 0xC6. The capital of the second is
    // U+0178, outside Latin-1, so it has to stay 0xFF; a general Unicode upper-casing would change
    // it.
    const QString entered = QString(QChar(0xE6)) + QChar(0xFF); // ae ligature, y diaeresis
    switch (entry) {
    case Entry::Typed:
        QTest::keyClicks(id, entered);
        break;
    case Entry::PasteKey:
        QGuiApplication::clipboard()->setText(entered);
        QTest::keySequence(id, QKeySequence::Paste);
        break;
    case Entry::PasteMenu: {
        QGuiApplication::clipboard()->setText(entered);
        QContextMenuEvent menuEvent(
            QContextMenuEvent::Keyboard, id->rect().center(), id->mapToGlobal(id->rect().center()));
        QApplication::sendEvent(id, &menuEvent);
        // The line edit opens its menu without waiting for it, so the menu can be picked up as the
        // active popup and worked from here.
        QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction *paste = nullptr;
        // Searched for by part of the text, because the action's text also carries a mnemonic mark
        // and may carry the shortcut.
        for (QAction *a : menu->actions())
            if (a->text().contains(QLatin1String("Paste")))
                paste = a;
        QVERIFY(paste);
        paste->trigger();
        // An open popup goes on receiving the keys and mouse events meant for the window, so it is
        // closed before the test moves on.
        menu->close();
        break;
    }
    case Entry::InputMethod: {
        QInputMethodEvent commit;
        commit.setCommitString(entered);
        QApplication::sendEvent(id, &commit);
        break;
    }
    case Entry::Drop: {
        // The drag events keep a pointer to this object and do not copy it, so it has to outlive
        // all three of them.
        QMimeData data;
        data.setText(entered);
        // Near the right edge, because a drop inserts where the pointer is: at the left edge the
        // text would land in front of the "a".
        const QPointF end(id->width() - 2, id->height() / 2);
        // Enter and move come before the drop as in a real drag; the field decides there whether
        // it takes the data at all.
        QDragEnterEvent enter(end.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(id, &enter);
        QDragMoveEvent move(end.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(id, &move);
        QDropEvent drop(end, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(id, &drop);
        QVERIFY(drop.isAccepted());
        break;
    }
    }
    QCOMPARE(id->text(), QString(QLatin1Char('a')) + QChar(0xC6) + QChar(0xFF));
}

void tst_Window::idUndoKeepsProgramText()
{
    Fixture f;
    QLineEdit *id = f.window->IDnavn;
    f.window->show();
    QApplication::setActiveWindow(f.window.get());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.window->IDmode->setChecked(true);
    // Small letters tell the two cases apart: an undo that ran through the conversion would bring
    // back "AB".
    id->setText(QStringLiteral("ab"));
    id->setFocus();
    id->selectAll();
    // Typing over the selection makes one change that undo can take back. A conversion that wrote
    // its result with setText() would fail here, as that call clears the line edit's undo history.
    QTest::keyClicks(id, QStringLiteral("1"));
    QCOMPARE(id->text(), QStringLiteral("1"));
    // Undo brings back what the program set, not something the operator entered.
    QTest::keySequence(id, QKeySequence::Undo);
    QCOMPARE(id->text(), QStringLiteral("ab"));
}

void tst_Window::portItem_data()
{
    QTest::addColumn<QString>("item");
    QTest::addRow("COM1") << "COM1";
    QTest::addRow("COM2") << "COM2";
    QTest::addRow("COM3") << "COM3";
    QTest::addRow("COM4") << "COM4";
}

void tst_Window::portItem()
{
    QFETCH(QString, item);
    Fixture f;
    // Triggers the action directly, which runs the same handler as choosing the item in the menu.
    f.item(item)->trigger();
    QCOMPARE(f.checkedItems(f.window->COMport), QStringList { item });
    // The title is the window's TitlePrefix, its three blanks included, then the item and a colon:
    // "RS232Pr   COM2:" for COM2.
    QCOMPARE(f.window->windowTitle(), "RS232Pr   " + item + ":");
    QCOMPARE(f.window->RS232COM->deviceName(), item);
    // The module type menu is not touched.
    QCOMPARE(f.checkedItems(f.window->MODULtype), QStringList { "HFRS232" });
    // Choosing the same item again still checks it alone.
    f.item(item)->trigger();
    QCOMPARE(f.checkedItems(f.window->COMport), QStringList { item });
}

void tst_Window::portItemClosesOpenPort()
{
    Fixture f;
    // Opened on the device itself and not by an exchange; the window's component reports the
    // device's state, as the next line confirms.
    f.device->open(QStringLiteral("COM1"));
    QVERIFY(f.window->RS232COM->isOpen());
    f.window->COM3->trigger();
    QVERIFY(!f.window->RS232COM->isOpen());
    // The open port is closed once and no other is opened in its place: choosing an item sets the
    // name for the next exchange.
    QCOMPARE(f.device->closes, 1);
    QCOMPARE(f.window->RS232COM->deviceName(), QStringLiteral("COM3"));
}

void tst_Window::moduleType_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("prompt");
    // Whether the hardware handshake box shows once the type is chosen; of the three types, MODBUS
    // alone offers it.
    QTest::addColumn<bool>("hardHand");
    QTest::newRow("COMLI") << "ComliM" << 1 << "Kestrova SETUP of COMLI RS232 modules ver 2.0"
                           << "Toggle power (OFF - ON) to COMLI unit" << false;
    QTest::newRow("MODBUS") << "ModbusM" << 2 << "Kestrova SETUP of MODBUS RS232 modules ver 2.0"
                            << "Toggle power (OFF - ON) to MODBUS unit" << true;
    QTest::newRow("HF RS232") << "HFRS232" << 3 << "Kestrova SETUP of HF RS232 modules ver 2.0"
                              << "Toggle power (OFF - ON) to HF RS232 unit" << false;
}

void tst_Window::moduleType()
{
    QFETCH(QString, item);
    QFETCH(int, type);
    QFETCH(QString, title);
    QFETCH(QString, prompt);
    QFETCH(bool, hardHand);
    Fixture f;
    // Start from MODBUS so that every row changes HardHand or keeps it shown.
    f.window->ModbusM->trigger();
    // In the MODBUS row this triggers the same item a second time, which must leave everything as
    // it was.
    f.item(item)->trigger();
    QCOMPARE(f.window->ModuleType, type);
    QCOMPARE(f.checkedItems(f.window->MODULtype), QStringList { item });
    QCOMPARE(f.window->windowTitle(), title);
    QCOMPARE(f.window->Label6->text(), prompt);
    QCOMPARE(shown(f.window->HardHand), hardHand);
    // Choosing a module type must not disturb the port menu; portItem() checks the same in the
    // other direction.
    QCOMPARE(f.checkedItems(f.window->COMport), QStringList { "COM1" });
}

void tst_Window::moduleTypeReplacesPortTitle()
{
    // Both menus write the window's title and the last choice wins. Triggering the item already
    // checked changes no check mark, so this also shows that the title follows the trigger and not
    // a change of state.
    Fixture f;
    f.window->COM2->trigger();
    QCOMPARE(f.window->windowTitle(), QStringLiteral("RS232Pr   COM2:"));
    f.window->HFRS232->trigger(); // the item already checked
    QCOMPARE(f.window->windowTitle(), QStringLiteral("Kestrova SETUP of HF RS232 modules ver 2.0"));
    QCOMPARE(f.checkedItems(f.window->MODULtype), QStringList { "HFRS232" });
}

void tst_Window::showControls_data()
{
    QTest::addColumn<bool>("show");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("idMode");

    // Every combination is tried: 2 x 9 x 3 x 2 = 108 rows. The first four versions are the known
    // ones. The rest are near misses, such as "1.0" and "2.3" just outside, "2." cut short and
    // "v2.1" with a letter before it, which a comparison by number, by range or by part of the
    // text could let through.
    for (bool show : { true, false })
        for (const char *version : { "1.1", "2.0", "2.1", "2.2", "1.0", "2.3", "2.", "", "v2.1" })
            for (int type : { 1, 2, 3 })
                for (bool idMode : { false, true })
                    QTest::addRow("%s version '%s' type %d id %s", show ? "show" : "hide", version,
                        type, idMode ? "on" : "off")
                        << show << QByteArray(version) << type << idMode;
}

void tst_Window::showControls()
{
    QFETCH(bool, show);
    QFETCH(QByteArray, version);
    QFETCH(int, type);
    QFETCH(bool, idMode);
    Fixture f;
    TRS232Pr &w = *f.window;
    w.IDmode->setChecked(idMode);
    // The fields are written directly and not through the menu, so that nothing but ShowControls()
    // acts on them.
    w.ModuleType = type;
    w.FirmwareVersion = version;
    // HardHand's state before the call: shown, so that "unchanged" is visible.
    w.HardHand->show();
    // Start from the opposite state so that every control is really set.
    w.ShowControls(!show);
    // Shown once more, because for type 2 the call above may just have hidden it, and the last
    // check relies on a known state.
    w.HardHand->show();
    w.ShowControls(show);

    for (const char *name :
        { "AntKar", "Baudrate", "CheckSum", "Complement", "Label1", "Label2", "Label4", "Label5",
            "Label9", "ReadUnit", "WriteUnit", "ReadFile", "SaveFile", "Paritetsbits" })
        QVERIFY2(shown(f.control(name)) == show, name);
    // These two stay hidden even when the controls are shown; they are not part of what
    // ShowControls() brings back.
    QVERIFY(!shown(w.HFvalg));
    QVERIFY(!shown(w.RepeaterMode));
    // The versions are spelled out one by one, as the rule is an exact match and not "2.0 or
    // later".
    const bool versioned
        = version == "1.1" || version == "2.0" || version == "2.1" || version == "2.2";
    for (const char *name : { "IDmode", "KarDelay", "Label3", "Label7", "Label8" })
        QVERIFY2(shown(f.control(name)) == (show && versioned), name);
    // The ID field follows IDmode's check mark and not the version: with version "2.3" and the
    // mark set, the field shows while the check box itself stays hidden.
    QCOMPARE(shown(w.IDnavn), show && idMode);
    // ShowControls() decides about HardHand for type 2 alone. For types 1 and 3 it stays shown
    // even when everything else is hidden, because the test had shown it.
    QCOMPARE(shown(w.HardHand), type == 2 ? show : true);
    // Never touched.
    QVERIFY(shown(w.ExitBut));
    QVERIFY(!shown(w.Label6));
    QCOMPARE(w.IDmode->isChecked(), idMode);
}

void tst_Window::hiddenControlsKeepValues()
{
    Fixture f;
    TRS232Pr &w = *f.window;
    // Each value differs from its start value, so a control that was reset while hidden would be
    // noticed.
    w.IDmode->setChecked(true);
    w.IDnavn->setText(QStringLiteral("AB"));
    w.Baudrate->setCurrentIndex(2);
    w.Complement->setChecked(true);
    w.KarDelay->setText(QStringLiteral("99"));
    w.ShowControls(false);
    w.ShowControls(true);
    QVERIFY(w.IDmode->isChecked());
    QCOMPARE(w.IDnavn->text(), QStringLiteral("AB"));
    QCOMPARE(w.Baudrate->currentIndex(), 2);
    QVERIFY(w.Complement->isChecked());
    QCOMPARE(w.KarDelay->text(), QStringLiteral("99"));
}

void tst_Window::idModeFollowsProgramChanges()
{
    Fixture f;
    TRS232Pr &w = *f.window;
    // At start Label3 shows although IDmode is unchecked and IDnavn hidden.
    QVERIFY(shown(w.Label3));
    // setChecked() with the state the box already has emits no signal, so the window's handler
    // does not run.
    w.IDmode->setChecked(false); // the state it already has: nothing happens
    QVERIFY(shown(w.Label3));
    QVERIFY(!shown(w.IDnavn));
    w.IDmode->setChecked(true);
    QVERIFY(shown(w.IDnavn));
    QVERIFY(shown(w.Label3));
    // The box is now unchecked as at the start, yet Label3 is hidden: the handler treats caption
    // and field as a pair, which construction does not.
    w.IDmode->setChecked(false);
    QVERIFY(!shown(w.IDnavn));
    QVERIFY(!shown(w.Label3));
    // The operator's click does the same.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(w.IDmode, Qt::LeftButton, {}, w.IDmode->rect().center());
    QVERIFY(w.IDmode->isChecked());
    QVERIFY(shown(w.IDnavn));
    QVERIFY(shown(w.Label3));
}

void tst_Window::exitClosesOpenPortThenTerminates_data()
{
    QTest::addColumn<bool>("portOpen");
    QTest::newRow("port closed") << false;
    QTest::newRow("port open") << true;
}

void tst_Window::exitClosesOpenPortThenTerminates()
{
    QFETCH(bool, portOpen);
    Fixture f;
    // Opened on the device directly, as no exchange is needed to reach the state of an open port.
    if (portOpen)
        f.device->open(QStringLiteral("COM1"));
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QTest::mouseClick(f.window->ExitBut, Qt::LeftButton);
    // Exit asks for termination through a flag and does not end the process, so the test can go on
    // and look at the window.
    QVERIFY(devices::terminating());
    QVERIFY(!f.window->RS232COM->isOpen());
    // One close if the port was open and none if it was not: a closed port must not be closed
    // again.
    QCOMPARE(f.device->closes, portOpen ? 1 : 0);
    QVERIFY(f.dialogs->boxes.isEmpty());
    // The flag outlives the window, so the next test would start in a program that is already
    // ending.
    devices::clearTermination();
}

void tst_Window::altXPressesExit()
{
    Fixture f;
    f.window->show();
    QApplication::setActiveWindow(f.window.get());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    // The key comes from the caption "E&XIT", whose mark makes Alt+X press the button. Such
    // shortcuts work in the active window alone, hence the activation before.
    QSignalSpy clicked(f.window->ExitBut, &QPushButton::clicked);
    QTest::keyClick(f.window.get(), Qt::Key_X, Qt::AltModifier);
    // A mnemonic presses the button visibly, so the click comes a moment later.
    QTRY_COMPARE(clicked.count(), 1);
    QVERIFY(devices::terminating());
    devices::clearTermination();
}

void tst_Window::menusUseWindowFont()
{
    Fixture f;
    const QFont windowFont = f.window->font();
    const QList<QMenu *> menus = f.window->findChildren<QMenu *>();
    // Makes sure there is something to check: with no menus found, the loop below would pass
    // without a single comparison.
    QVERIFY(menus.size() >= 3);
    // A QMenu is a window of its own, and Qt does not pass a parent's font on to windows, so each
    // menu has to be given the font explicitly.
    for (QMenu *menu : menus) {
        QVERIFY2(menu->font() == windowFont,
            qPrintable(menu->objectName() + ": " + menu->font().toString()));
    }
}

void tst_Window::menuBarShowsKeyboardFocus()
{
    Fixture f;
    f.window->show();
    QApplication::setActiveWindow(f.window.get());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QMenuBar *bar = f.window->CPortMenu;
    // Just the first menu's title is grabbed, so other parts of the bar cannot make the two
    // pictures differ.
    const QRect item = bar->actionGeometry(f.window->COMport->menuAction());
    const QImage before = bar->grab(item).toImage();

    // Alt alone moves focus to the menu bar, on its first menu.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Alt, Qt::AltModifier);
    QVERIFY(bar->hasFocus());
    QCOMPARE(bar->activeAction(), f.window->COMport->menuAction());
    QVERIFY2(bar->grab(item).toImage() != before, "the focused menu looks like the others");

    // Leaving the menu bar leaves it as it was drawn before.
    QTest::keyClick(bar, Qt::Key_Escape);
    QVERIFY(!bar->hasFocus());
    QCOMPARE(bar->grab(item).toImage(), before);
}

void tst_Window::enterPressesFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // The number of dialogs expected. As it is compared exactly, it catches a key that presses the
    // button twice as well as one that does nothing.
    QTest::addColumn<int>("presses");
    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << 1;
    QTest::newRow("Enter on the keypad")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 1;
    QTest::newRow("Space, as before") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << 1;
    QTest::newRow("Ctrl+Return is not a press")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << 0;
}

void tst_Window::enterPressesFocusedButton()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, presses);
    Fixture f;
    f.window->show();
    QApplication::setActiveWindow(f.window.get());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    // This button's handler asks for exactly one file dialog, which makes a press easy to count.
    f.window->ReadFile->setFocus();
    QTest::keyClick(f.window->ReadFile, Qt::Key(key), modifiers);
    // Its handler opens the file dialog, which the script cancels.
    QCOMPARE(f.dialogs->fileDialogs.size(), presses);
}

void tst_Window::closeBoxTerminatesWithoutClosingFirst()
{
    Fixture f;
    f.device->open(QStringLiteral("COM1"));
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    // close() returns false if the window refuses to close, so this also shows that an open port
    // does not hold it back.
    QVERIFY(f.window->close());
    QVERIFY(devices::terminating());
    // Unlike Exit, closing the window leaves the port open for the moment.
    QCOMPARE(f.device->closes, 0);
    // Destroying the window closes the port with the component.
    int closes = 0;
    // Hooked in after the checks above, so it counts just the closes that come with the
    // destruction. The count is a local and can be read once the window is gone.
    f.device->onClose = [&closes] { ++closes; };
    f.window.reset();
    QCOMPARE(closes, 1);
    devices::clearTermination();
}

void tst_Window::noButtonHoldsFocusDuringExchange_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("completed");
    QTest::newRow("read, abandoned") << "ReadUnit" << false;
    QTest::newRow("program, abandoned") << "WriteUnit" << false;
    QTest::newRow("read, completed") << "ReadUnit" << true;
}

// Hiding the controls must not hand focus to E&XIT: a second press of Space, meant to
// repeat the read, would end the program and lose what was just read.
void tst_Window::noButtonHoldsFocusDuringExchange()
{
    QFETCH(QString, button);
    QFETCH(bool, completed);
    // With the manual clock the callback below comes at a fixed point of the exchange, however
    // fast the machine is.
    Fixture f(Fixture::Clock::Manual);
    TRS232Pr &w = *f.window;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *start = qobject_cast<QPushButton *>(f.control(button));
    QVERIFY(start);
    start->setFocus();

    QString focusDuring;
    QString focusNamed;
    // Has to be registered before the key press that starts the exchange, since that call returns
    // only when the exchange is over.
    f.clock->at(std::chrono::milliseconds(100), [&] {
        QWidget *focus = QApplication::focusWidget();
        // The name is kept and not the pointer, so the checks can wait until the exchange has
        // ended. A failed check inside this callback would return from the callback alone.
        focusDuring = focus ? focus->objectName() : QStringLiteral("(none)");
        if (focus)
            focusNamed = QAccessible::queryAccessibleInterface(focus)->text(QAccessible::Name);
        // The second press of Space, sent to whatever holds the focus at that moment.
        QTest::keyClick(focus ? focus : &w, Qt::Key_Space);
        if (!completed)
            QTest::keyClick(&w, Qt::Key_Escape);
    });
    // The three bytes after the first, 41 42 43, are the ID "ABC" that the completed row expects
    // in the field at the end.
    f.unit->setup = QByteArray::fromHex("10414243050064c014");
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the exchange did not end by itself, this request would break it off after 10 seconds of
    // real time. The flag then fails the first check below, so the run does not hang.
    connect(&watchdog, &QTimer::timeout, [] { devices::requestTermination(); });
    watchdog.start(10000);
    QTest::keyClick(start, Qt::Key_Space);
    QVERIFY2(!devices::terminating(), "the second Space ended the program");
    // A name that is not found gives null, which is no button and passes; the case that nothing
    // held the focus is caught by the next check, since focusNamed then stays empty.
    QVERIFY2(!qobject_cast<QAbstractButton *>(w.findChild<QWidget *>(focusDuring)),
        qPrintable("a button held focus during the exchange: " + focusDuring));
    // What holds it has a name for screen readers to say.
    QVERIFY2(!focusNamed.isEmpty(), qPrintable(focusDuring + " has no name"));
    // The name given for screen readers must be gone again once the exchange is over.
    QVERIFY(w.findChild<QWidget *>(focusDuring)->accessibleName().isEmpty());
    QVERIFY(!start->isHidden());
    // The button that started the exchange is shown again and has the focus back, so Space repeats
    // the action the operator chose.
    QCOMPARE(QApplication::focusWidget(), start);
    if (completed)
        QCOMPARE(w.IDnavn->text(), QStringLiteral("ABC"));
}

namespace {

// Says where a setup file comes from. The two edit boxes have cases of their own because a line
// edit handles drops itself, before the window would.
enum class Arrival { CommandLine, DropOnWindow, DropOnIdField, DropOnDelayField };

// Drags `files` over `target` and drops them there; false when the drop was refused.
bool dropFiles(QWidget *target, const QStringList &files)
{
    // Declared before the events, which refer to it without owning it.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &file : files)
        urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    // File managers offer the path as text too, which an edit box would take.
    data.setText(files.join(QLatin1Char('\n')));
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    // A target that refuses the enter event gets no drop in a real drag either, so none is sent.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    // The file is read once the drop has finished.
    QCoreApplication::processEvents();
    return drop.isAccepted();
}

} // namespace

Q_DECLARE_METATYPE(Arrival)

void tst_Window::setupFileFromOutside_data()
{
    QTest::addColumn<Arrival>("arrival");
    QTest::addColumn<QStringList>("files"); // in a scratch folder
    // Whether the file is accepted for loading, not whether the loading succeeds: a missing file
    // is taken and then reported in an error box, while a refused one brings no box.
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("error"); // the standard error box; empty: the file loads

    const QStringList good { "unit.eep" };
    QTest::newRow("command line") << Arrival::CommandLine << good << true << QString();
    QTest::newRow("command line, missing")
        << Arrival::CommandLine << QStringList { "gone.eep" } << true << "File not found.";
    QTest::newRow("command line, short") << Arrival::CommandLine << QStringList { "short.eep" }
                                         << true << "Read beyond end of file.";
    QTest::newRow("dropped on the window") << Arrival::DropOnWindow << good << true << QString();
    QTest::newRow("dropped on the ID field") << Arrival::DropOnIdField << good << true << QString();
    QTest::newRow("dropped, upper-case suffix")
        << Arrival::DropOnWindow << QStringList { "UNIT2.EEP" } << true << QString();
    QTest::newRow("dropped, missing")
        << Arrival::DropOnWindow << QStringList { "gone.eep" } << true << "File not found.";
    QTest::newRow("dropped, not a setup file")
        << Arrival::DropOnWindow << QStringList { "notes.txt" } << false << QString();
    // An edit box would type the file's name into the field ("20" became "20f").
    QTest::newRow("dropped on the ID field, not a setup file")
        << Arrival::DropOnIdField << QStringList { "notes.txt" } << false << QString();
    QTest::newRow("dropped on the delay field, not a setup file")
        << Arrival::DropOnDelayField << QStringList { "notes.txt" } << false << QString();
    QTest::newRow("dropped on the ID field, two files")
        << Arrival::DropOnIdField << QStringList { "unit.eep", "UNIT2.EEP" } << false << QString();
    QTest::newRow("dropped, two files")
        << Arrival::DropOnWindow << QStringList { "unit.eep", "UNIT2.EEP" } << false << QString();
}

// A setup file given on the command line or dropped on the window loads as "Read from
// file" loads it, with its errors in the standard box.
void tst_Window::setupFileFromOutside()
{
    QFETCH(Arrival, arrival);
    QFETCH(QStringList, files);
    QFETCH(bool, taken);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Lead byte, ID "XYZ", baud, radio, flags, 64, character delay 33, then 255s.
    const QByteArray block = QByteArray::fromHex("1058595a0300044021") + QByteArray(119, '\xff');
    // notes.txt holds the same valid block, so when it is refused, its name is the reason and not
    // its content.
    for (const char *name : { "unit.eep", "UNIT2.EEP", "notes.txt" }) {
        QFile file(dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(block);
    }
    QFile shortFile(dir.filePath(QStringLiteral("short.eep")));
    QVERIFY(shortFile.open(QIODevice::WriteOnly));
    // One byte less than the full block, which is the smallest shortage that must be reported.
    shortFile.write(block.left(127));
    // This file object lives to the end of the test, so it is closed here to bring its data to
    // disk before the window reads it; those in the loop close at the end of each round.
    shortFile.close();
    QStringList paths;
    // "gone.eep" gets a path like the others but was never written, which makes it the missing
    // file.
    for (const QString &file : std::as_const(files))
        paths << dir.filePath(file);

    Fixture f;
    TRS232Pr &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Shows the ID field, so that it can be a target for drops.
    w.IDmode->setChecked(true);
    bool accepted = false;
    switch (arrival) {
    case Arrival::CommandLine:
        accepted = w.openSetupFile(paths.constFirst());
        break;
    case Arrival::DropOnWindow:
        accepted = dropFiles(&w, paths);
        break;
    case Arrival::DropOnIdField:
        accepted = dropFiles(w.IDnavn, paths);
        break;
    case Arrival::DropOnDelayField:
        accepted = dropFiles(w.KarDelay, paths);
        break;
    }
    QCOMPARE(accepted, taken);
    // The path is already known, so the operator must not be asked for one.
    QVERIFY(f.dialogs->fileDialogs.isEmpty());
    if (!taken || !error.isEmpty()) {
        // A refused or unreadable file leaves both fields at their start values; nothing may be
        // half loaded.
        QCOMPARE(w.IDnavn->text(), QString());
        QCOMPARE(w.KarDelay->text(), QStringLiteral("15"));
    }
    if (!error.isEmpty()) {
        QCOMPARE(f.dialogs->boxes.size(), 1);
        QCOMPARE(f.dialogs->boxes.constFirst().text, error);
        QCOMPARE(f.dialogs->boxes.constFirst().icon, app::Dialogs::Icon::Error);
        return;
    }
    QVERIFY(f.dialogs->boxes.isEmpty());
    if (!taken)
        return;
    QCOMPARE(w.IDnavn->text(), QStringLiteral("XYZ"));
    QCOMPARE(w.KarDelay->text(), QStringLiteral("33"));
    // "Read from file" proposes it next time.
    QCOMPARE(w.lastOpenedFile, paths.constFirst());
}

// No file operation starts while an exchange runs.
// A file name from the command line that is not UTF-8 (a Latin-1 "\xe9" from an old
// system): Qt's text cannot hold it, and the file opened by that text was not found.
void tst_Window::setupFileNamedInBytes()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names files in UTF-16, which Qt's text holds whole");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A lone 0xE9 followed by "g" is not valid UTF-8, so decoding puts a replacement character
    // there and the original byte is lost.
    const QByteArray systemName = QFile::encodeName(dir.path()) + "/r\xe9glage.eep";
    const QString shown = QFile::decodeName(systemName);
    // Confirms the premise: if the name survived the way through text and back, the rest would
    // prove nothing.
    QVERIFY(QFile::encodeName(shown) != systemName);
    const QByteArray block = QByteArray::fromHex("1058595a0300044021") + QByteArray(119, '\xff');
    {
        // Made with the system's own calls, because QFile takes its name as text and could not
        // create this one.
        const int fd = ::open(systemName.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, block.constData(), std::size_t(block.size())), ssize_t(block.size()));
        ::close(fd);
    }
    Fixture f;
    TRS232Pr &w = *f.window;
    w.IDmode->setChecked(true);
    // The text is for showing and the bytes are for opening. Loading works because of the bytes,
    // while lastOpenedFile keeps the text.
    QVERIFY(w.openSetupFile(shown, systemName));
    // value(0) gives an empty box if the list is empty, where constFirst() needs at least one
    // element; the message may be built even when the check passes.
    QVERIFY2(f.dialogs->boxes.isEmpty(), qPrintable(f.dialogs->boxes.value(0).text));
    QCOMPARE(w.IDnavn->text(), QStringLiteral("XYZ"));
    QCOMPARE(w.KarDelay->text(), QStringLiteral("33"));
    QCOMPARE(w.lastOpenedFile, shown);
    // Its name given as text alone, it is not found: the standard error box.
    QVERIFY(w.openSetupFile(shown));
    // The one box comes from the second call, as the list was still empty after the first. That
    // call returns true as well: the file was accepted, and then could not be opened.
    QCOMPARE(f.dialogs->boxes.size(), 1);
    QCOMPARE(f.dialogs->boxes.constFirst().icon, app::Dialogs::Icon::Error);
#endif
}

// A unit that sends far more than a trace keeps: the trace stays within the window's
// limit, and still ends with the result, as the command line's --trace does.
void tst_Window::lineTraceOfAFloodEndsWithItsResult()
{
    Fixture f;
    TRS232Pr &w = *f.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Switched on, it never stops sending and never ends a banner line.
    QTimer::singleShot(1200, &w, [&f] {
        f.device->ctsLine = true;
        // 48 x 8 KiB make 393,216 bytes in a single burst.
        for (int i = 0; i < 48; ++i)
            f.device->feed(QByteArray(8 * 1024, 'x'));
    });
    // The unit never finishes, so the exchange is abandoned from here, which is where
    // "interrupted" in the last check comes from.
    QTimer::singleShot(4000, &w, [&w] { w.abandonExchange(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { devices::requestTermination(); });
    watchdog.start(30000);
    QTest::mouseClick(w.ReadUnit, Qt::LeftButton);
    QVERIFY(!devices::terminating());
    const QString trace = w.lineTrace().text();
    // The lower bound shows that the flood really reached the trace. It lies above the number of
    // bytes sent, as the trace spends more than one character on a byte.
    QVERIFY2(trace.size() > 512 * 1024, qPrintable(QString::number(trace.size())));
    QVERIFY2(trace.size() <= app::LineTrace::Limit, qPrintable(QString::number(trace.size())));
    // The result is written last, when the trace may already be full, so cutting the text at the
    // limit must still leave this line at its end.
    QVERIFY2(
        trace.endsWith(QStringLiteral(" result: interrupted\n")), qPrintable(trace.right(300)));
}

void tst_Window::dropRefusedDuringExchange()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("unit.eep")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A complete, loadable block, so the refusal can come from nothing but the running exchange.
    file.write(QByteArray::fromHex("1058595a0300044021") + QByteArray(119, '\xff'));
    file.close();
    Fixture f;
    TRS232Pr &w = *f.window;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Both start as true, so the test fails if the timer never fires during the exchange.
    bool dropped = true;
    bool opened = true;
    QTimer::singleShot(100, &w, [&] {
        dropped = dropFiles(&w, { file.fileName() });
        opened = w.openSetupFile(file.fileName());
        // Ends the exchange, or the click below would run on to its time limit.
        QTest::keyClick(&w, Qt::Key_Escape);
    });
    QVERIFY(clickWithin(w.ReadUnit, std::chrono::seconds(10)));
    QVERIFY(!dropped);
    QVERIFY(!opened);
    QCOMPARE(w.IDnavn->text(), QString());
    QVERIFY(f.dialogs->boxes.isEmpty());
}

void tst_Window::errorBoxText_data()
{
    // The rule behind the rows: a message ending in a letter or digit gets a full stop, and any
    // other ending is left alone. So "I/O error 21" becomes "I/O error 21.", while a closing
    // parenthesis, a blank, a full stop and the empty message come back unchanged.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "File not found"
                            << "File not found.";
    QTest::newRow("digit") << "I/O error 21"
                           << "I/O error 21.";
    QTest::newRow("blank") << "Write error (Error: 5) "
                           << "Write error (Error: 5) ";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("parenthesis") << "Write error (Error: 5)"
                                 << "Write error (Error: 5)";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_Window::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(app::errorBoxText(message), shown);
}

void tst_Window::handlerExceptionShowsErrorBox()
{
    Fixture f;
    // The exception must not leave runGuarded(): its text becomes the box's text, with the full
    // stop added by the rule of errorBoxText().
    app::runGuarded(f.window.get(), *f.dialogs, [] { throw std::runtime_error("Disk full"); });
    QCOMPARE(f.dialogs->boxes.size(), 1);
    const ScriptedDialogs::Box &box = f.dialogs->boxes.constFirst();
    QCOMPARE(box.text, QStringLiteral("Disk full."));
    QCOMPARE(box.caption, QCoreApplication::applicationName());
    QCOMPARE(box.icon, app::Dialogs::Icon::Error);
}

void tst_Window::portErrorBoxExplains_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("detail"); // what the device found out
    // These texts end in a blank, so no full stop is added to them.
    QTest::addColumn<QString>("text");
    QTest::newRow("no permission")
        << 13
        << "/dev/ttyUSB0 belongs to the group dialout. Add yourself to the group dialout, "
           "then log in again."
        << "Error accessing specified device (Error: 13) ";
    QTest::newRow("busy") << 16 << "/dev/ttyACM0 is held open by ModemManager (process 812)."
                          << "Error accessing specified device (Error: 16) ";
    // With nothing found out by the device, the box's information stays empty and the message
    // stands alone.
    QTest::newRow("missing, nothing to add")
        << 2 << QString() << "Error accessing specified device (Error: 2) ";
}

void tst_Window::networkErrorBoxExplains_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("information"); // empty: the message says it all

    const QString remote = QStringLiteral("rfc2217://127.0.0.1:4001");
    const QString refused = QStringLiteral("The connection was refused: nothing serves that "
                                           "port at that address, or a firewall turned the "
                                           "connection away.");
    const QString noRoute = QStringLiteral(
        "There is no route to that host: check the address and the network connection.");
    // The codes are written by name because their numbers differ between systems.
    QTest::newRow("refused") << remote << int(ECONNREFUSED) << refused;
    QTest::newRow("host not found") << remote << int(ENOENT) << "The host name was not found.";
    QTest::newRow("timed out") << remote << int(ETIMEDOUT)
                               << "The connection timed out: the host did not answer.";
    // Two codes share one explanation, as what the operator can do about them is the same.
    QTest::newRow("no route to host") << remote << int(EHOSTUNREACH) << noRoute;
    QTest::newRow("network unreachable") << remote << int(ENETUNREACH) << noRoute;
    QTest::newRow("reset") << remote << int(ECONNRESET) << "The other end closed the connection.";
    // The router takes a name typed with blanks around it for the remote port it names.
    QTest::newRow("remote port with a blank before it")
        << QStringLiteral(" rfc2217://127.0.0.1:4001") << int(ECONNREFUSED) << refused;
    // A local port that is missing says so in its message already.
    QTest::newRow("local port missing") << "COM3" << int(ENOENT) << QString();
    // A local port's numbers are the system's for its device, not the network's: on
    // Windows 110 is ERROR_OPEN_FAILED, and MinGW's EHOSTUNREACH.
    QTest::newRow("local port, 110") << "COM3" << 110 << QString();
    QTest::newRow("local port, the number of no route") << "COM3" << int(EHOSTUNREACH) << QString();
    QTest::newRow("local port, the number of a refusal")
        << "COM3" << int(ECONNREFUSED) << QString();
}

// "Error accessing specified device (Error: 111)" told the operator nothing: the box
// keeps its text and adds a plain line for the usual network failures.
void tst_Window::networkErrorBoxExplains()
{
    QFETCH(QString, port);
    QFETCH(int, code);
    QFETCH(QString, information);
    Fixture f;
    // As the serial component raises it when the port will not open; no connection is
    // tried.
    app::runGuarded(
        f.window.get(), *f.dialogs,
        [code] {
            // The exception adds the number to its text itself, for example " (Error: 111) " for a
            // refused connection on Linux.
            throw unitlink::ECommError(QStringLiteral("Error accessing specified device"), code);
        },
        port);
    // The port's name handed to runGuarded() decides whether the number is read as a network
    // failure; without it the same code could not be told from a local device's.
    QCOMPARE(f.dialogs->boxes.size(), 1);
    const ScriptedDialogs::Box &box = f.dialogs->boxes.constFirst();
    QCOMPARE(box.text, QStringLiteral("Error accessing specified device (Error: %1) ").arg(code));
    QCOMPARE(box.information, information);
    QCOMPARE(box.icon, app::Dialogs::Icon::Error);
}

// The standard error box keeps its text, and what the device found out about the
// failure comes as a line of its own.
void tst_Window::portErrorBoxExplains()
{
    QFETCH(int, code);
    QFETCH(QString, detail);
    QFETCH(QString, text);
    Fixture f;
    // Prepared before the click: the exchange tries to open the port and gets this failure instead
    // of a connection.
    f.device->openResult = { devices::SerialDevice::OpenFailure::Access, code, detail };
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    // The time limit keeps a handler that does not come back from holding up the whole run.
    QVERIFY(clickWithin(f.window->ReadUnit, std::chrono::seconds(10)));
    QCOMPARE(f.dialogs->boxes.size(), 1);
    const ScriptedDialogs::Box &box = f.dialogs->boxes.constFirst();
    QCOMPARE(box.text, text);
    QCOMPARE(box.information, detail);
    QCOMPARE(box.icon, app::Dialogs::Icon::Error);
    QCOMPARE(box.caption, QCoreApplication::applicationName());
    // After the failure the controls have to return, so that the operator can try again.
    QVERIFY(!f.window->ReadUnit->isHidden());
}

// Program names come from the system as any program chose them: never markup.
void tst_Window::errorBoxInformationIsPlainText()
{
    // The real dialogs and not the scripted ones, since the question is how the message box draws
    // its text.
    app::QtDialogs dialogs;
    const QString information
        = QStringLiteral("/dev/ttyUSB0 is held open by <b>x</b> (process 9).");
    QString shownText;
    QString shownInformation;
    bool plain = false;
    // The message box runs its own event loop until it is closed, so it can be examined only from
    // a timer started beforehand.
    QTimer look;
    connect(&look, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The box may not be up yet on the first ticks; the timer simply tries again 10 ms later.
        if (!box)
            return;
        shownText = box->text();
        shownInformation = box->informativeText();
        plain = box->textFormat() == Qt::PlainText;
        // The box spreads its texts over several labels, so each one that has text is checked. A
        // QLabel left at its default format guesses, and would draw <b>x</b> as a bold x.
        for (QLabel *label : box->findChildren<QLabel *>())
            if (!label->text().isEmpty() && label->textFormat() != Qt::PlainText)
                plain = false;
        // Closes the box, which lets the blocked call below return. What is to be checked has been
        // copied out, as the box is gone by then.
        box->accept();
    });
    look.start(10);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] {
        // Closes whatever modal window is left after 5 seconds, so that a box the timer did not
        // recognise fails the checks and does not block the run.
        if (QWidget *stray = QApplication::activeModalWidget())
            stray->close();
    });
    watchdog.start(5000);
    dialogs.messageBoxWithInformation(nullptr, QStringLiteral("kestrova-setup"),
        QStringLiteral("Error accessing specified device (Error: 16) "), information,
        app::Dialogs::Icon::Error);
    QCOMPARE(shownText, QStringLiteral("Error accessing specified device (Error: 16) "));
    QCOMPARE(shownInformation, information);
    QVERIFY(plain);
}

// Supplies main() with a QApplication, which widgets need. The include below is required because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"
