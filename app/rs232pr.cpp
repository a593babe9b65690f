#include "app/rs232pr.h"

#include "app/appearance.h"
#include "app/controls.h"
#include "app/handlerguard.h"
#include "app/programicon.h"
#include "devices/linkclock.h"
#include "devices/routingdevice.h"
#include "devices/terminating.h"
#include "setup/unitkinds.h"
#include "unitlink/tracingdevice.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>

// The resources sit in a static library: nothing refers to their initialiser, so the
// linker would drop it and the window would show a generic icon. Q_INIT_RESOURCE cannot
// stand inside a namespace.
static void initAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace app {

namespace {

template <typename Label = QLabel>
Label *makeLabel(QWidget *parent, const char *name, int left, int top, const QString &text)
{
    auto *label = new Label(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->move(left, top);
    label->adjustSize(); // labels size themselves to their text
    return label;
}

// The entries come from the table the command line names the setup's values by.
template <std::size_t Entries>
QComboBox *makeList(QWidget *parent, const char *name, int left, int top, int width,
    const std::array<const char *, Entries> &entries)
{
    auto *list = new SetupList(parent);
    list->setObjectName(QLatin1String(name));
    list->setEditable(false);
    for (const char *entry : entries)
        list->addItem(QLatin1String(entry));
    list->setGeometry(left, top, width, 21);
    return list;
}

QCheckBox *makeCheckBox(
    QWidget *parent, const char *name, int left, int top, const QString &caption)
{
    auto *box = new CaptionLeftCheckBox(caption, parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(left, top, 165, 17);
    return box;
}

QPushButton *makeButton(QWidget *parent, const char *name, int left, const QString &caption)
{
    auto *button = new PushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, 380, 75, 25);
    button->setAutoDefault(false);
    return button;
}

QAction *makeItem(QMenu *menu, const char *name, const QString &caption)
{
    auto *item = menu->addAction(caption);
    item->setObjectName(QLatin1String(name));
    item->setCheckable(true);
    return item;
}

} // namespace

TRS232Pr::TRS232Pr(std::unique_ptr<Dialogs> dialogs, std::unique_ptr<devices::SerialDevice> device,
    QWidget *parent)
    : TRS232Pr(std::move(dialogs), std::move(device), devices::systemClock(), parent)
{
}

TRS232Pr::TRS232Pr(std::unique_ptr<Dialogs> dialogs, std::unique_ptr<devices::SerialDevice> device,
    devices::LinkClock &clock, QWidget *parent)
    : QMainWindow(parent)
    , m_dialogs(std::move(dialogs))
    , m_lineTrace(clock, *m_dialogs, *this)
    , RS232COM(makeSerialComponent(std::move(device), clock))
    , m_link(RS232COM.get(), clock)
    , m_placement(*this)
    // A setup file dropped anywhere on the window is read, as "Read from file" reads it.
    , m_setupFileDrop(
          *this, [this] { return m_run.running(); },
          [this](const QString &path) { openSetupFile(path); })
{
    setObjectName(QStringLiteral("RS232Pr"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    initAppResources();
    setWindowIcon(programIcon());
    setFont(windowFont());
    RS232COM->setObjectName(QStringLiteral("RS232COM"));
    RS232COM->setDeviceName(QStringLiteral("Com1"));

    NoticeLabel::registerAccessibility();
    SetupList::registerAccessibility();
    buildControls();
    buildMenus();
    connectHandlers();
    addButtonShortcuts();
    describeForScreenReaders();
    m_setupFileDrop.watch(*IDnavn);
    m_setupFileDrop.watch(*KarDelay);

    // A window with no stored title takes its name as its title.
    setWindowTitle(objectName());

    FormCreate();
}

TRS232Pr::~TRS232Pr() = default;

std::unique_ptr<unitlink::TComm> TRS232Pr::makeSerialComponent(
    std::unique_ptr<devices::SerialDevice> device, devices::LinkClock &clock)
{
    auto router = std::make_unique<devices::RoutingDevice>(std::move(device), nullptr, clock);
    m_router = router.get();
    // Every event on the line goes to the trace of the exchange under way, which
    // "Line trace..." shows.
    return std::make_unique<unitlink::TComm>(
        std::make_unique<unitlink::TracingDevice>(std::move(router), m_lineTrace.trace()));
}

void TRS232Pr::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    m_clientArea = client;
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);

    buildSetupControls(client);
    buildOptionBoxes(client);
    Label9 = makeLabel(client, "Label9", 80, 344, QString());
    Label9->setMinimumSize(3, 13);
    applyPaletteColours();
    buildButtons(client);

    // KarDelay is reached last, after ExitBut, not where it stands on the screen.
    QWidget *const tabOrder[]
        = { IDmode, IDnavn, Baudrate, HFvalg, AntKar, Paritetsbits, CheckSum, Complement,
              RepeaterMode, HardHand, ReadUnit, WriteUnit, ReadFile, SaveFile, ExitBut, KarDelay };
    for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);

    // The window's size is the client area plus the menu bar; the operator cannot
    // change it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TRS232Pr::buildSetupControls(QWidget *client)
{
    buildIdControls(client);
    buildLists(client);
    buildPowerPrompt(client);
    buildCharDelay(client);
}

void TRS232Pr::buildIdControls(QWidget *client)
{
    IDmode = makeCheckBox(client, "IDmode", 80, 10, QStringLiteral("Use ID for unit"));
    Label3 = makeLabel(client, "Label3", 80, 40, QStringLiteral("ID (3 characters)          "));
    IDnavn = new CapitalsLineEdit(client);
    IDnavn->setObjectName(QStringLiteral("IDnavn"));
    IDnavn->setGeometry(230, 36, 73, 21);
    IDnavn->setMaxLength(3);
    IDnavn->hide();
}

void TRS232Pr::buildLists(QWidget *client)
{
    Label1 = makeLabel(client, "Label1", 80, 70, QStringLiteral("RS232 Baudrate      "));
    Label1->setToolTip(
        QStringLiteral("Select baudrate between external units (PC or PLC) and the radiounit"));
    Baudrate = makeList(client, "Baudrate", 230, 66, 73, setup::WindowLists.baudrate);

    Label2 = makeLabel(client, "Label2", 80, 100, QStringLiteral("Radio Baudrate       "));
    Label2->hide();
    HFvalg = makeList(client, "HFvalg", 230, 96, 73, setup::WindowLists.hfValg);
    HFvalg->setMaxVisibleItems(2);
    HFvalg->hide();

    Label4 = makeLabel(client, "Label4", 80, 130, QStringLiteral("Bits per character"));
    Label4->setToolTip(QStringLiteral("Use 7 or 8 databits"));
    AntKar = makeList(client, "AntKar", 230, 126, 73, setup::WindowLists.antKar);

    Label5 = makeLabel(client, "Label5", 80, 160, QStringLiteral("Parity bits "));
    Label5->setToolTip(QStringLiteral("Parity to/from external units"));
    Paritetsbits = makeList(client, "Paritetsbits", 230, 156, 73, setup::WindowLists.paritetsbits);
}

void TRS232Pr::buildPowerPrompt(QWidget *client)
{
    // The power prompt lies over the parity row; it shows only while the editing
    // controls are hidden.
    Label6 = makeLabel<NoticeLabel>(client, "Label6", 17, 156, QString());
    QFont prompt = font();
    prompt.setBold(true);
    prompt.setPixelSize(19);
    Label6->setFont(prompt);
    Label6->setAutoFillBackground(true);
    Label6->setMinimumSize(7, 24);
    Label6->hide();
}

void TRS232Pr::buildCharDelay(QWidget *client)
{
    Label7 = makeLabel(client, "Label7", 80, 190, QStringLiteral("Max time between characters"));
    KarDelay = new QLineEdit(client);
    KarDelay->setObjectName(QStringLiteral("KarDelay"));
    KarDelay->setGeometry(230, 186, 43, 21);
    KarDelay->setMaxLength(3);
    Label8 = makeLabel(client, "Label8", 288, 190, QStringLiteral("mS"));
}

void TRS232Pr::buildOptionBoxes(QWidget *client)
{
    CheckSum
        = makeCheckBox(client, "CheckSum", 80, 220, QStringLiteral("Use checksum for error check"));
    CheckSum->setToolTip(QStringLiteral("Adds 2  characters with checksum "));
    CheckSum->setChecked(setup::WindowSetup::startControls().checkSum);
    Complement = makeCheckBox(
        client, "Complement", 80, 250, QStringLiteral("Error check every character"));
    Complement->setToolTip(QStringLiteral("Every character is transmitted twice for errorchecking. "
                                          "REMARK this halves transmissionsspeed"));
    RepeaterMode
        = makeCheckBox(client, "RepeaterMode", 80, 280, QStringLiteral("Repeatermode         "));
    RepeaterMode->hide();
    HardHand = makeCheckBox(client, "HardHand", 80, 310, QStringLiteral("Use hardware handshake"));
    HardHand->setToolTip(QStringLiteral("RTS and CTS controls dataflow "));
    HardHand->hide();
}

void TRS232Pr::buildButtons(QWidget *client)
{
    ReadUnit = makeButton(client, "ReadUnit", 10, QStringLiteral("Read unit"));
    ReadUnit->setToolTip(QStringLiteral("Læs enhed s opsætningsdata via RS232 porten"));
    WriteUnit = makeButton(client, "WriteUnit", 100, QStringLiteral("Prog. unit"));
    WriteUnit->setToolTip(QStringLiteral("Skriv opsætningsdata i enheden via RS232 porten"));
    ReadFile = makeButton(client, "ReadFile", 190, QStringLiteral("Read from file"));
    SaveFile = makeButton(client, "SaveFile", 280, QStringLiteral("Write to file"));
    ExitBut = makeButton(client, "ExitBut", 370, QStringLiteral("E&XIT"));
    ExitBut->setToolTip(QStringLiteral("Afslut og forlad program"));
}

void TRS232Pr::describeForScreenReaders()
{
    // A field is announced with the words of its labels, without the blanks that pad
    // them, and with their hint as its description.
    auto tie = [](QWidget *field, std::initializer_list<QLabel *> labels) {
        QStringList words;
        QString hint;
        for (QLabel *label : labels) {
            label->setBuddy(field);
            label->setAccessibleName(label->text().trimmed());
            words << label->accessibleName();
            if (hint.isEmpty())
                hint = label->toolTip();
        }
        field->setAccessibleName(words.join(QLatin1Char(' ')));
        field->setAccessibleDescription(hint);
    };
    tie(IDnavn, { Label3 });
    tie(Baudrate, { Label1 });
    tie(HFvalg, { Label2 });
    tie(AntKar, { Label4 });
    tie(Paritetsbits, { Label5 });
    tie(KarDelay, { Label7, Label8 });
    RepeaterMode->setAccessibleName(RepeaterMode->text().trimmed());

    // How an exchange ended is spoken, not shown: the notice has no size on screen.
    auto *notice = new NoticeLabel(m_clientArea);
    notice->setObjectName(QStringLiteral("exchangeEndNotice"));
    notice->setTextFormat(Qt::PlainText);
    notice->setGeometry(0, 0, 0, 0);
    notice->hide();
    m_exchangeEndNotice = notice;
}

void TRS232Pr::applyPaletteColours()
{
    // A red prompt on a light strip and a blue banner, as designed, on a light palette.
    // On a dark one the strip would glare and the blue would all but vanish (1.9:1):
    // there the strip takes the colour of entry fields, and red and blue become as light
    // as they must to read well against what is behind them.
    const QPalette window = palette();
    QPalette prompt = Label6->palette();
    QPalette banner = Label9->palette();
    if (isDark(window)) {
        const QColor strip = window.color(QPalette::Base);
        prompt.setColor(QPalette::Window, strip);
        prompt.setColor(QPalette::WindowText, readableOn(Qt::red, strip));
        banner.setColor(QPalette::WindowText, readableOn(Qt::blue, window.color(QPalette::Window)));
    } else {
        prompt.setColor(QPalette::Window, window.color(QPalette::HighlightedText));
        prompt.setColor(QPalette::WindowText, Qt::red);
        banner.setColor(QPalette::WindowText, Qt::blue);
    }
    Label6->setPalette(prompt);
    Label9->setPalette(banner);
}

void TRS232Pr::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The desktop's theme may change while the program runs.
    if (event->type() == QEvent::PaletteChange)
        applyPaletteColours();
}

void TRS232Pr::buildMenus()
{
    CPortMenu = menuBar();
    CPortMenu->setObjectName(QStringLiteral("CPortMenu"));
    // Each menu opens with Alt and a letter of its caption, underlined: Alt+C, Alt+M.
    buildPortMenu();
    buildModuleTypeMenu();
    buildToolsMenu();

    auto *barStyle = new MenuBarStyle;
    barStyle->setParent(this);
    CPortMenu->setStyle(barStyle);
    // Drop-down menus are windows of their own, which by default take the desktop's
    // menu font rather than the window's.
    const QList<QMenu *> menus = findChildren<QMenu *>();
    for (QMenu *menu : menus)
        menu->setAttribute(Qt::WA_WindowPropagation);
}

void TRS232Pr::buildPortMenu()
{
    COMport = CPortMenu->addMenu(QStringLiteral("&COMport"));
    COMport->setObjectName(QStringLiteral("COMport"));
    COMport->menuAction()->setObjectName(QStringLiteral("COMport"));
    COMport->menuAction()->setStatusTip(QStringLiteral("Select COM port (COM1 - COM4)"));
    COM1 = makeItem(COMport, "COM1", QStringLiteral("COM1"));
    COM2 = makeItem(COMport, "COM2", QStringLiteral("COM2"));
    COM3 = makeItem(COMport, "COM3", QStringLiteral("COM3"));
    COM4 = makeItem(COMport, "COM4", QStringLiteral("COM4"));
    COM1->setChecked(true);
    m_portMenu.emplace(
        *COMport, QList<QAction *> { COM1, COM2, COM3, COM4 }, *this, *m_dialogs, *m_router, m_link,
        [this](const std::function<void()> &handler) { guarded(handler); },
        [this](QAction *item) { COMportClick(item); });
}

void TRS232Pr::buildToolsMenu()
{
    m_tools.emplace(*CPortMenu,
        ToolsMenu::Window { *this, *m_dialogs, m_lineTrace, m_register,
            [this](const std::function<void()> &handler) { guarded(handler); },
            [this](QWidget *widget) { regainFocus(widget); }, [this] { return m_run.running(); },
            [this] { return setupToSave(); },
            [this](const setup::SetupBlock &block) { takeSetup(block); },
            [this] { verifyUnit(); } });
    CPortMenu->addMenu(m_tools->menu());
}

void TRS232Pr::buildModuleTypeMenu()
{
    MODULtype = CPortMenu->addMenu(QStringLiteral("&MODULtype"));
    MODULtype->setObjectName(QStringLiteral("MODULtype"));
    MODULtype->menuAction()->setObjectName(QStringLiteral("MODULtype"));
    for (const setup::UnitKind &kind : setup::unitKinds()) {
        QAction *item = makeItem(MODULtype, kind.menuObjectName, QLatin1String(kind.menuCaption));
        item->setData(kind.moduleType);
        item->setChecked(kind.moduleType == setup::DefaultModuleType);
        m_kindItems.append(item);
    }
    ComliM = MODULtype->findChild<QAction *>(QStringLiteral("ComliM"));
    ModbusM = MODULtype->findChild<QAction *>(QStringLiteral("ModbusM"));
    HFRS232 = MODULtype->findChild<QAction *>(QStringLiteral("HFRS232"));
}

void TRS232Pr::guarded(const std::function<void()> &handler)
{
    runGuarded(this, *m_dialogs, handler, RS232COM->deviceName());
}

void TRS232Pr::connectHandlers()
{
    // toggled fires for the operator's click and for every change the program makes,
    // and not when the state is set to what it already is.
    connect(IDmode, &QCheckBox::toggled, this, [this] { guarded([this] { IDmodeClick(); }); });
    for (QAction *item : { COM1, COM2, COM3, COM4 })
        connect(item, &QAction::triggered, this,
            [this, item] { guarded([this, item] { COMportClick(item); }); });
    for (QAction *item : std::as_const(m_kindItems))
        connect(item, &QAction::triggered, this,
            [this, item] { guarded([this, item] { ModultypeClick(item); }); });
    connect(ReadUnit, &QPushButton::clicked, this,
        [this] { runExchange(ReadUnit, ExchangeRun::Kind::Read); });
    connect(WriteUnit, &QPushButton::clicked, this,
        [this] { runExchange(WriteUnit, ExchangeRun::Kind::Program); });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TRS232Pr::abandonExchange);
    connect(ExitBut, &QPushButton::clicked, this, [this] { guarded([this] { ExitButClick(); }); });
    connect(ReadFile, &QPushButton::clicked, this, [this] {
        guarded([this] { ReadFileClick(); });
        regainFocus(ReadFile);
    });
    connect(SaveFile, &QPushButton::clicked, this, [this] {
        guarded([this] { SaveFileClick(); });
        regainFocus(SaveFile);
    });
}

void TRS232Pr::addButtonShortcuts()
{
    const struct {
        QPushButton *button;
        QKeySequence keys;
    } rows[] = {
        { ReadUnit, QKeySequence(Qt::CTRL | Qt::Key_R) },
        { WriteUnit, QKeySequence(Qt::CTRL | Qt::Key_P) },
        { ReadFile, QKeySequence(Qt::CTRL | Qt::Key_O) },
        { SaveFile, QKeySequence(Qt::CTRL | Qt::Key_S) },
    };
    for (const auto &row : rows) {
        auto *shortcut = new QShortcut(row.keys, this);
        shortcut->setObjectName(row.button->objectName() + QStringLiteral("Shortcut"));
        QPushButton *button = row.button;
        // The buttons are hidden while an exchange runs, and so are their keys.
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (!button->isHidden() && button->isEnabled())
                button->click();
        });
        // The hints are the designed ones, word for word; the keys are named to screen
        // readers, which read the description after the button's name.
        const QString keys = row.keys.toString(QKeySequence::NativeText);
        button->setAccessibleDescription(button->toolTip().isEmpty()
                ? keys
                : button->toolTip() + QStringLiteral(" (") + keys + QLatin1Char(')'));
    }
}

void TRS232Pr::regainFocus(QWidget *widget)
{
    // A file dialog closed with Enter while its name completion shows leaves no window
    // active on some desktops: the keyboard would reach nothing until the operator
    // clicks the window.
    if (devices::terminating())
        return;
    activateWindow();
    if (widget && !widget->isHidden())
        widget->setFocus(Qt::OtherFocusReason);
}

void TRS232Pr::FormCreate()
{
    TitlePrefix = windowTitle() + QStringLiteral("   ");
    setWindowTitle(TitlePrefix + QStringLiteral("COM1:"));
    RS232COM->setDeviceName(QStringLiteral("COM1"));
    RS232COM->setBaudRate(9600);
    // The start values the command line's window setup starts from too.
    const setup::SetupControls start = setup::WindowSetup::startControls();
    HFvalg->setCurrentIndex(start.hfValg);
    AntKar->setCurrentIndex(start.antKar);
    Paritetsbits->setCurrentIndex(start.paritetsbits);
    Baudrate->setCurrentIndex(start.baudrate);
    KarDelay->setText(start.karDelay);
    ModuleType = setup::DefaultModuleType;
    const setup::UnitKind &startKind = *setup::unitKindOf(ModuleType);
    setWindowTitle(QLatin1String(startKind.windowTitle));
    FirmwareVersion = setup::StartFirmwareVersion;
    Label6->setText(QLatin1String(startKind.powerPrompt));
    fitPowerPrompt();
}

void TRS232Pr::fitPowerPrompt()
{
    // Its large bold font is loaded when it is first measured: not at start, where the
    // prompt is hidden, but when it is first shown.
    if (!Label6->isHidden())
        Label6->adjustSize();
}

void TRS232Pr::ExitButClick()
{
    if (RS232COM->isOpen())
        RS232COM->close();
    devices::requestTermination();
}

void TRS232Pr::closeEvent(QCloseEvent *event)
{
    // The close box leaves like "E&XIT" but does not close the port first: the
    // serial component closes it when it is destroyed with the window.
    devices::requestTermination();
    event->accept();
}

void TRS232Pr::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_placement.shown();
}

void TRS232Pr::ShowMessage(const QString &text)
{
    m_dialogs->plainMessage(this, text);
}

// ---- Menus and visibility -------------------------------------------------------

void TRS232Pr::COMportClick(QAction *sender)
{
    for (QAction *item : m_portMenu->portItems())
        item->setChecked(false);
    sender->setChecked(true);
    setWindowTitle(TitlePrefix + PortMenu::portCaption(sender) + QLatin1Char(':'));
    if (RS232COM->isOpen())
        RS232COM->close();
    if (sender == COM1)
        RS232COM->setDeviceName(QStringLiteral("COM1"));
    else if (sender == COM2)
        RS232COM->setDeviceName(QStringLiteral("COM2"));
    else if (sender == COM3)
        RS232COM->setDeviceName(QStringLiteral("COM3"));
    else if (sender == COM4)
        RS232COM->setDeviceName(QStringLiteral("COM4"));
    else
        RS232COM->setDeviceName(sender->data().toString());
    m_portMenu->rememberChosenPort(sender);
}

void TRS232Pr::ModultypeClick(QAction *sender)
{
    // Each item carries the module type of its row in the table of kinds.
    if (m_kindItems.contains(sender))
        ModuleType = sender->data().value<qint32>();
    ShowModuleType();
}

void TRS232Pr::ShowModuleType()
{
    for (QAction *item : std::as_const(m_kindItems))
        item->setChecked(false);
    // No operation produces a type outside the table; should one appear, the menu and
    // the title are left as they are rather than guessed.
    const setup::UnitKind *kind = setup::unitKindOf(ModuleType);
    if (!kind)
        return;
    for (QAction *item : std::as_const(m_kindItems))
        if (item->data().value<qint32>() == kind->moduleType)
            item->setChecked(true);
    setWindowTitle(QLatin1String(kind->windowTitle));
    HardHand->setVisible(kind->hasHandshake);
    Label6->setText(QLatin1String(kind->powerPrompt));
    fitPowerPrompt();
}

void TRS232Pr::ShowControls(bool show)
{
    for (QWidget *w : std::initializer_list<QWidget *> { AntKar, Baudrate, CheckSum, Complement })
        w->setVisible(show);
    m_controlsHidden = !show;
    HFvalg->hide();
    for (QWidget *w : std::initializer_list<QWidget *> {
             Label1, Label2, Label4, Label5, Label9, Paritetsbits, ReadFile, ReadUnit })
        w->setVisible(show);
    RepeaterMode->hide();
    SaveFile->setVisible(show);
    WriteUnit->setVisible(show);
    const bool versioned = setup::hasCharDelay(FirmwareVersion);
    for (QWidget *w : std::initializer_list<QWidget *> { IDmode, KarDelay, Label3, Label7, Label8 })
        w->setVisible(versioned && show);
    IDnavn->hide();
    if (show)
        IDnavn->setVisible(IDmode->isChecked());
    if (const setup::UnitKind *kind = setup::unitKindOf(ModuleType); kind && kind->hasHandshake)
        HardHand->setVisible(show);
}

void TRS232Pr::IDmodeClick()
{
    IDnavn->setVisible(IDmode->isChecked());
    Label3->setVisible(IDmode->isChecked());
}

} // namespace app
