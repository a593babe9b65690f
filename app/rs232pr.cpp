#include "app/rs232pr.h"

#include "app/appearance.h"
#include "app/controls.h"
#include "app/handlerguard.h"
#include "app/programicon.h"
#include "app/registerwindow.h"
#include "app/screenfit.h"
#include "app/traceview.h"
#include "devices/linkclock.h"
#include "devices/portlist.h"
#include "devices/routingdevice.h"
#include "devices/terminating.h"
#include "setup/unitkinds.h"
#include "unitlink/exchange.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QWindow>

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

// Check boxes show their caption on the left and the box at the right end of the
// control. Mirroring the widget would move the box but also right-align the caption.
class CaptionLeftCheckBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        QStyleOptionButton indicator = option;
        indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
        indicator.rect.moveRight(rect().right());
        painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);
        const QRect caption = rect().adjusted(0, 0, -(indicator.rect.width() + 4), 0);
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
        painter.drawItemText(caption, flags, palette(), isEnabled(), text(), QPalette::WindowText);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect
                = painter.fontMetrics().boundingRect(caption, flags, text()).adjusted(-1, 0, 1, 0);
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};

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
    , m_register(std::make_unique<WindowRegister>())
{
    setObjectName(QStringLiteral("RS232Pr"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    initAppResources();
    setWindowIcon(programIcon());

    // The controls are placed for an 11-pixel MS Sans Serif. Where it is missing, the
    // nearest fonts of the same widths come next (Liberation Sans has Arial's metrics),
    // so that every caption still fits the place it was given.
    // The first of them that the system has is found here, in the list of installed
    // families: handed the whole list, Qt asks the system for stand-ins for each missing
    // family, a good part of the start-up.
    QFont font;
    const QStringList families { QStringLiteral("MS Sans Serif"),
        QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"), QStringLiteral("Arial"),
        QStringLiteral("Liberation Sans"), QStringLiteral("Helvetica") };
    const QStringList installed = QFontDatabase::families();
    const auto present
        = std::find_if(families.cbegin(), families.cend(), [&installed](const QString &family) {
              return installed.contains(family, Qt::CaseInsensitive);
          });
    font.setFamilies(present != families.cend() ? QStringList { *present } : families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);

    auto router = std::make_unique<devices::RoutingDevice>(std::move(device), nullptr, clock);
    m_router = router.get();
    // Every event on the line goes to the trace of the exchange under way, which
    // "Line trace..." shows.
    m_clock = &clock;
    startLineTrace();
    RS232COM = new unitlink::TComm(
        std::make_unique<unitlink::TracingDevice>(std::move(router), *m_trace), this);
    RS232COM->setObjectName(QStringLiteral("RS232COM"));
    RS232COM->setDeviceName(QStringLiteral("Com1"));
    m_link = new unitlink::SerialLink(RS232COM, clock, this);

    NoticeLabel::registerAccessibility();
    SetupList::registerAccessibility();
    buildControls();
    buildMenus();
    buildToolsMenu();
    connectHandlers();
    addButtonShortcuts();
    describeForScreenReaders();
    // A setup file dropped anywhere on the window is read, as "Read from file" reads it.
    setAcceptDrops(true);
    IDnavn->installEventFilter(this);
    KarDelay->installEventFilter(this);

    // A window with no stored title takes its name as its title.
    setWindowTitle(objectName());

    FormCreate();
}

TRS232Pr::~TRS232Pr()
{
    // The serial component closes its port when it goes, and writes that to the trace,
    // which as a member of the window would be gone before the window's children.
    delete RS232COM;
    RS232COM = nullptr;
}

void TRS232Pr::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    m_clientArea = client;
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);

    IDmode = makeCheckBox(client, "IDmode", 80, 10, QStringLiteral("Use ID for unit"));
    Label3 = makeLabel(client, "Label3", 80, 40, QStringLiteral("ID (3 characters)          "));
    IDnavn = new CapitalsLineEdit(client);
    IDnavn->setObjectName(QStringLiteral("IDnavn"));
    IDnavn->setGeometry(230, 36, 73, 21);
    IDnavn->setMaxLength(3);
    IDnavn->hide();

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

    // The power prompt lies over the parity row; it shows only while the editing
    // controls are hidden.
    Label6 = makeLabel<NoticeLabel>(client, "Label6", 17, 156, QString());
    {
        QFont prompt = font();
        prompt.setBold(true);
        prompt.setPixelSize(19);
        Label6->setFont(prompt);
        Label6->setAutoFillBackground(true);
        Label6->setMinimumSize(7, 24);
        Label6->hide();
    }

    Label7 = makeLabel(client, "Label7", 80, 190, QStringLiteral("Max time between characters"));
    KarDelay = new QLineEdit(client);
    KarDelay->setObjectName(QStringLiteral("KarDelay"));
    KarDelay->setGeometry(230, 186, 43, 21);
    KarDelay->setMaxLength(3);
    Label8 = makeLabel(client, "Label8", 288, 190, QStringLiteral("mS"));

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

    Label9 = makeLabel(client, "Label9", 80, 344, QString());
    Label9->setMinimumSize(3, 13);
    applyPaletteColours();

    ReadUnit = makeButton(client, "ReadUnit", 10, QStringLiteral("Read unit"));
    ReadUnit->setToolTip(QStringLiteral("Læs enhed s opsætningsdata via RS232 porten"));
    WriteUnit = makeButton(client, "WriteUnit", 100, QStringLiteral("Prog. unit"));
    WriteUnit->setToolTip(QStringLiteral("Skriv opsætningsdata i enheden via RS232 porten"));
    ReadFile = makeButton(client, "ReadFile", 190, QStringLiteral("Read from file"));
    SaveFile = makeButton(client, "SaveFile", 280, QStringLiteral("Write to file"));
    ExitBut = makeButton(client, "ExitBut", 370, QStringLiteral("E&XIT"));
    ExitBut->setToolTip(QStringLiteral("Afslut og forlad program"));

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

void TRS232Pr::announceExchangeEnd(bool read)
{
    if (!m_lastExchangeEnd)
        return;
    QString text;
    switch (*m_lastExchangeEnd) {
    case unitlink::ExchangeEnd::Completed:
        text = read ? QStringLiteral("Setup read from unit") : QStringLiteral("Unit programmed");
        break;
    case unitlink::ExchangeEnd::Abandoned:
        text = QStringLiteral("Exchange abandoned");
        break;
    case unitlink::ExchangeEnd::WrongKind:
    case unitlink::ExchangeEnd::TimedOut:
    case unitlink::ExchangeEnd::Terminated:
        return;
    }
    // Appearing is what screen readers speak, also when the words are those of the
    // last exchange.
    m_exchangeEndNotice->hide();
    m_exchangeEndNotice->setText(text);
    m_exchangeEndNotice->show();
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
    COMport = CPortMenu->addMenu(QStringLiteral("&COMport"));
    COMport->setObjectName(QStringLiteral("COMport"));
    COMport->menuAction()->setObjectName(QStringLiteral("COMport"));
    COMport->menuAction()->setStatusTip(QStringLiteral("Select COM port (COM1 - COM4)"));
    COM1 = makeItem(COMport, "COM1", QStringLiteral("COM1"));
    COM2 = makeItem(COMport, "COM2", QStringLiteral("COM2"));
    COM3 = makeItem(COMport, "COM3", QStringLiteral("COM3"));
    COM4 = makeItem(COMport, "COM4", QStringLiteral("COM4"));
    COM1->setChecked(true);
    buildExtraPortItems();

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

    auto *barStyle = new MenuBarStyle;
    barStyle->setParent(this);
    CPortMenu->setStyle(barStyle);
    // Drop-down menus are windows of their own, which by default take the desktop's
    // menu font rather than the window's.
    const QList<QMenu *> menus = findChildren<QMenu *>();
    for (QMenu *menu : menus)
        menu->setAttribute(Qt::WA_WindowPropagation);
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
        [this] { runExchange(ReadUnit, &TRS232Pr::ReadUnitClick); });
    connect(WriteUnit, &QPushButton::clicked, this,
        [this] { runExchange(WriteUnit, &TRS232Pr::WriteUnitClick); });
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
    if (m_placed)
        return;
    m_placed = true;
    placeOnScreen();
    // An X11 window manager frames the window only once it is mapped: until then the
    // frame is unknown, and the window was placed as if it had none. Once the frame is
    // known, the window is placed again with it, so that the title bar is not left above
    // the screen.
    if (m_placedFrame.isNull() && windowHandle())
        windowHandle()->installEventFilter(this);
}

void TRS232Pr::placeOnScreen()
{
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    m_placedFrame = expectedFrame(this);
    fitWithin(available.size().shrunkBy(m_placedFrame));
    // Centred, but where the screen is smaller than the window (scale 2 on a 1366x768
    // laptop) the frame's top and left edges stay on the screen.
    const QPoint frameAt = placeWithin(size().grownBy(m_placedFrame), available);
    setNativeGeometry(
        this, QRect(frameAt + QPoint(m_placedFrame.left(), m_placedFrame.top()), size()));
}

bool TRS232Pr::frameArrived(QEvent *event)
{
    QWindow *handle = windowHandle();
    QPoint confirmed = handle->position();
    switch (event->type()) {
    case QEvent::Move:
        // Where the window manager has put the window, not where it was asked to.
        confirmed = static_cast<QMoveEvent *>(event)->pos();
        break;
    case QEvent::Expose:
    case QEvent::Resize:
        break;
    default:
        return false;
    }
    const QMargins frame = handle->frameMargins();
    if (frame.isNull())
        return false;
    if (!m_frameSettling) {
        // Some window managers still apply a place they were given before the frame
        // existed after the one given since: for a moment the window is put back
        // whenever its frame leaves the screen, and then left to the operator.
        m_frameSettling = true;
        QTimer::singleShot(FrameSettling, this, [this] {
            if (QWindow *handle = windowHandle())
                handle->removeEventFilter(this);
        });
    }
    const QRect available = screen() ? screen()->availableGeometry() : QRect();
    // The whole frame, around the native window's size: the widget's may differ.
    const QRect framed(
        confirmed - QPoint(frame.left(), frame.top()), handle->size().grownBy(frame));
    if (frame == m_placedFrame && available.contains(framed))
        return true;
    if (++m_placements > MaxPlacements) {
        handle->removeEventFilter(this);
        return true;
    }
    placeOnScreen();
    return false;
}

void TRS232Pr::fitWithin(const QSize &room)
{
    if (!m_designedSize.isValid())
        m_designedSize = size();
    if (!m_clientScroller && m_designedSize.width() <= room.width()
        && m_designedSize.height() <= room.height())
        return;
    // The designed window does not fit: it becomes as large as the screen allows, and
    // the client area scrolls inside it, so that every control can still be reached
    // (Tab scrolls to the control it reaches). Where it fits, nothing of this happens.
    if (!m_clientScroller) {
        QWidget *client = takeCentralWidget();
        m_clientScroller = new QScrollArea(this);
        m_clientScroller->setObjectName(QStringLiteral("clientScroller"));
        m_clientScroller->setFrameShape(QFrame::NoFrame);
        m_clientScroller->setWidget(client);
        setCentralWidget(m_clientScroller);
        layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
        setMinimumSize(0, 0);
        setMaximumSize(m_designedSize);
    }
    resize(m_designedSize.boundedTo(room));
}

void TRS232Pr::ShowMessage(const QString &text)
{
    m_dialogs->messageBox(this, QCoreApplication::applicationName(), text, Dialogs::Icon::None);
}

// ---- Menus and visibility -------------------------------------------------------

void TRS232Pr::COMportClick(QAction *sender)
{
    for (QAction *item : portItems())
        item->setChecked(false);
    sender->setChecked(true);
    setWindowTitle(TitlePrefix + portCaption(sender) + QLatin1Char(':'));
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
    rememberChosenPort(sender);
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
