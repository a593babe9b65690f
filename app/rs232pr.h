#pragma once

#include "app/dialogs.h"
#include "devices/serialdevice.h"
#include "setup/setupblock.h"
#include "setup/windowsetup.h"
#include "unitlink/outcome.h"
#include "unitlink/tracingdevice.h"

#include <QByteArray>
#include <QMainWindow>
#include <QMargins>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QMimeData;
class QPushButton;
class QScrollArea;

namespace devices {
class LinkClock;
class Rfc2217Device;
class RoutingDevice;
class SimulatedUnit;
struct PortEntry;
} // namespace devices

namespace unitlink {
enum class ExchangeEnd;
class Trace;
struct Identification;
class SerialLink;
class TComm;
} // namespace unitlink

namespace app {

class RegisterDialog;
class TraceView;
class WindowRegister;

// The tool's one window. Its controls, menus and values keep the names the operators'
// documentation uses, many of them Danish (KarDelay, AntKar, IDnavn, Paritetsbits).
class TRS232Pr : public QMainWindow {
    Q_OBJECT
public:
    // The window builds its controls, then runs FormCreate. `device` is the line the
    // serial component drives; `dialogs` shows every box and file dialog.
    TRS232Pr(std::unique_ptr<Dialogs> dialogs, std::unique_ptr<devices::SerialDevice> device,
        QWidget *parent = nullptr);
    // The same on another clock for the exchanges' waits, which must outlive the window;
    // the program always runs on the system's.
    TRS232Pr(std::unique_ptr<Dialogs> dialogs, std::unique_ptr<devices::SerialDevice> device,
        devices::LinkClock &clock, QWidget *parent = nullptr);
    ~TRS232Pr() override;

    static constexpr int ClientWidth = 462;
    static constexpr int ClientHeight = 406;

    // Start-up and leaving.
    void FormCreate();
    void ExitButClick();

    // Menus and visibility.
    void COMportClick(QAction *sender);
    void ModultypeClick(QAction *sender);
    void ShowModuleType();
    void ShowControls(bool show);
    void IDmodeClick();

    // The port menu beyond COM1 to COM4: the system's other serial devices, listed
    // afresh each time the menu opens, a port on another machine, and the built-in
    // simulated unit.
    using PortLister = std::function<QList<devices::PortEntry>()>;
    void setPortLister(PortLister lister);
    void refreshPortMenu();
    devices::SimulatedUnit &simulatedUnit();
    devices::Rfc2217Device &remotePort();
    QList<QAction *> otherPortItems() const { return m_otherPortItems; }
    // "Remote port...": asks for an rfc2217:// URL and chooses that port.
    void chooseRemotePort();
    // The URLs the remote port dialog offers, the latest first; kept between runs.
    static constexpr int RecentRemotePorts = 8;
    static QStringList recentRemotePorts();
    // The files each recent rfc2217s:// port was checked with (paths only).
    static QMap<QString, Dialogs::RemotePortFiles> rememberedRemotePortFiles();

    // Setup values and setup files.
    bool ValidateCharDelay();
    void BuildSetupBlock();
    void ApplySetupBlock();
    void SaveFileClick();
    void ReadFileClick();
    // Reads a setup file into the block and the controls, as "Read from file" does once
    // a file is chosen.
    void loadSetupFile(const QString &path);
    // A setup file from outside the window (the command line, a drop): loaded as "Read
    // from file" loads it, a failure in the standard error box. Refused, false, while
    // an exchange runs. `systemName`, where given, is the name as the system spells it
    // (Unix: bytes that need not be UTF-8), which `path` may only approximate.
    bool openSetupFile(const QString &path, const QByteArray &systemName = {});

    // Unit identification and the read and program exchanges.
    void FindVer(const QByteArray &banner, qint32 &blockLength, bool &typeMismatch);
    void ReadUnitClick();
    void WriteUnitClick();
    // Esc during an exchange: the exchange ends as a read of the wrong kind of unit
    // does, with the controls shown again and the port left open.
    void abandonExchange();
    bool exchangeRunning() const { return m_exchangeRunning; }
    // How the last exchange ended; nullopt before the first, and after one that ended in
    // an error or never began (a character delay out of range).
    std::optional<unitlink::ExchangeEnd> lastExchangeEnd() const { return m_lastExchangeEnd; }

    // The menu "Tools", beside the designed two.
    // "Verify unit": one more power cycle and a read, compared with the window's setup
    // field by field in a box; the controls keep the window's setup.
    void verifyUnit();
    // "Compare with file...": the window's setup beside a setup file, in a box.
    void compareWithFile();
    // "Line trace...": the last exchange's events on the line, with their times.
    void showLineTrace();
    // The last exchange's trace, as the command line's --trace writes it; empty before
    // the first exchange.
    QString lineTrace() const { return m_lineTrace; }
    // Characters of trace kept per exchange; a unit that never stops sending is cut off.
    static constexpr qsizetype LineTraceLimit = 1 << 20;
    TraceView *lineTraceView() const { return m_traceView.get(); }
    // "Register...": what the register keeps of every exchange, and the window's
    // setup beside a kept one.
    void showRegister();
    RegisterDialog *registerDialog() const { return m_registerDialog; }
    WindowRegister &unitRegister() { return *m_register; }

    // The plain box with one OK button, under the application's title.
    void ShowMessage(const QString &text);

    Dialogs &dialogs() { return *m_dialogs; }
    unitlink::TComm &comm() { return *RS232COM; }
    unitlink::SerialLink &link() { return *m_link; }

    // Controls, in the order the window declares them.
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QComboBox *HFvalg = nullptr;
    QLabel *Label4 = nullptr;
    QComboBox *AntKar = nullptr;
    QLabel *Label5 = nullptr;
    QComboBox *Paritetsbits = nullptr;
    QCheckBox *Complement = nullptr;
    QCheckBox *CheckSum = nullptr;
    QCheckBox *RepeaterMode = nullptr;
    QPushButton *ReadUnit = nullptr;
    QPushButton *WriteUnit = nullptr;
    QComboBox *Baudrate = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *IDnavn = nullptr;
    QPushButton *ReadFile = nullptr;
    QPushButton *SaveFile = nullptr;
    QPushButton *ExitBut = nullptr;
    QCheckBox *IDmode = nullptr;
    QCheckBox *HardHand = nullptr;
    QMenuBar *CPortMenu = nullptr;
    QMenu *COMport = nullptr;
    QAction *COM1 = nullptr;
    QAction *COM2 = nullptr;
    QAction *COM3 = nullptr;
    QAction *COM4 = nullptr;
    unitlink::TComm *RS232COM = nullptr;
    QLabel *Label7 = nullptr;
    QLineEdit *KarDelay = nullptr;
    QLabel *Label8 = nullptr;
    QMenu *MODULtype = nullptr;
    QAction *ComliM = nullptr;
    QAction *ModbusM = nullptr;
    QLabel *Label9 = nullptr;
    QAction *HFRS232 = nullptr;
    QMenu *simulatedUnitSettings = nullptr;
    QAction *simulatedUnitItem = nullptr;
    QAction *remotePortItem = nullptr;
    QMenu *toolsMenu = nullptr;
    QAction *verifyUnitItem = nullptr;
    QAction *compareFileItem = nullptr;
    QAction *lineTraceItem = nullptr;
    QAction *registerItem = nullptr;

    // Values, in their order of declaration.
    QString TitlePrefix;
    QByteArray BannerLine;
    QByteArray UnitId; // 8-bit characters
    QByteArray FirmwareVersion; // at most 3 characters
    setup::SetupBlock SetupBlock {};
    qint32 FlagsByte = 0;
    qint32 BaudCode = 0;
    qint32 RadioCode = 0;
    qint32 CharDelay = 0;
    qint32 ModuleType = 0;

    // The last name chosen in the open dialog; it proposes it again next time.
    QString lastOpenedFile;

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void buildToolsMenu();
    // Ctrl+R, Ctrl+P, Ctrl+O and Ctrl+S press the four action buttons; each button's
    // accessible description names its keys.
    void addButtonShortcuts();
    // A fresh trace for the exchange about to begin.
    void startLineTrace();
    // The read exchange of "Verify unit", run as the exchanges are.
    void verifyUnitExchange();
    // A read whose setup is kept aside: the controls keep the window's setup.
    unitlink::ExchangeEnd readUnitAside(setup::SetupBlock &received, qint32 &blockLength);
    // Where the designed window is larger than `room`, the room for its client area and
    // menu bar on the screen, the window shrinks to it and its client area scrolls.
    void fitWithin(const QSize &room);
    // Fits and centres the window, frame included, in its screen's room for windows.
    void placeOnScreen();
    // Places the window again once the window manager's frame is known, and while it
    // settles; true when the frame is on the screen.
    bool frameArrived(QEvent *event);
    // The window's setup as the setup library keeps it: the controls as they stand, the
    // working copies, the firmware version and the block. Building, applying and
    // validating all go through it, so the window writes the bytes the command line
    // writes.
    setup::WindowSetup windowSetup() const;
    // The working copies and the block after the library has built or applied one.
    void takeValues(const setup::WindowSetup &setup);
    void connectHandlers();
    void describeForScreenReaders();
    // The prompt's and the banner's colours for the palette in use.
    void applyPaletteColours();
    // The one *.eep file that `data` carries, if the window takes it now; else empty.
    QString droppedSetupFile(const QMimeData *data) const;
    // Handles a drag or drop of a setup file; false for anything else.
    bool takeSetupFileDrop(QEvent *event);
    // Tells screen readers how the last exchange, a read or not, ended. The error box
    // and the box about a wrong kind of unit speak for themselves.
    void announceExchangeEnd(bool read);
    // The window active again, with focus on `widget`, after a dialog it opened.
    void regainFocus(QWidget *widget);
    // Runs a handler through the one wrapper that shows the standard error box.
    void guarded(const std::function<void()> &handler);
    // An exchange's handler, started by `startedBy`: after an error the box is shown
    // first, then the controls come back, so the buttons are never left hidden. Focus
    // goes back to `startedBy` at the end.
    void runExchange(QWidget *startedBy, void (TRS232Pr::*exchange)(), bool announce = true);
    // How an exchange ended, in the words of the command line's trace and report.
    unitlink::Outcome exchangeOutcome(void (TRS232Pr::*exchange)(), bool completed) const;
    // FindVer's part after the check: the version, the box for a wrong kind of unit and
    // the module type it names, then the menu, title and prompt.
    void applyIdentification(const unitlink::Identification &identification);
    void showBanner();
    // The power prompt sized to its text, where it shows.
    void fitPowerPrompt();

    class ExchangeView;
    friend class ExchangeView;

    std::unique_ptr<Dialogs> m_dialogs;
    void buildExtraPortItems();
    QList<QAction *> portItems() const;
    static QString portCaption(const QAction *item);
    void rememberChosenPort(const QAction *item);

    unitlink::SerialLink *m_link = nullptr;
    devices::RoutingDevice *m_router = nullptr;
    PortLister m_portLister;
    QList<QAction *> m_otherPortItems;
    QAction *m_otherPortsSeparator = nullptr;
    QAction *m_remoteSeparator = nullptr;
    // The files chosen in the dialog for the remote port, kept once it connects.
    Dialogs::RemotePortFiles m_remoteFiles;
    // A remote port that connected goes to the recent list with its files.
    void rememberRemotePort(const QString &url);
    void setUpRemotePort();
    QAction *m_simulatedSeparator = nullptr;
    // The other port last chosen; it keeps its item while its adapter is unplugged.
    std::unique_ptr<devices::PortEntry> m_chosenOther;
    // The controls' own area, inside a scroller where the screen is too small.
    QWidget *m_clientArea = nullptr;
    // Speaks how the last exchange ended.
    QLabel *m_exchangeEndNotice = nullptr;
    bool m_placed = false;
    // The frame the window was placed with; empty while the window manager's is unknown.
    QMargins m_placedFrame;
    static constexpr int MaxPlacements = 4;
    static constexpr std::chrono::milliseconds FrameSettling { 2000 };
    int m_placements = 0;
    bool m_frameSettling = false;
    QSize m_designedSize;
    QScrollArea *m_clientScroller = nullptr;
    bool m_exchangeRunning = false;
    std::optional<unitlink::ExchangeEnd> m_lastExchangeEnd;
    bool m_controlsHidden = false;
    // The module type menu's items, one for each row of the table of kinds, in its order;
    // ComliM, ModbusM and HFRS232 are three of them under the names the design gives.
    QList<QAction *> m_kindItems;
    // The last exchange's trace. The tracing device on the line keeps a reference to
    // m_trace, which each exchange makes afresh in the same place.
    std::optional<unitlink::Trace> m_trace;
    const devices::LinkClock *m_clock = nullptr;
    QString m_lineTrace;
    // Set by an exchange whose outcome the end alone does not tell (verified, differs).
    std::optional<unitlink::Outcome> m_exchangeOutcome;
    bool m_lineTraceCut = false;
    std::unique_ptr<TraceView> m_traceView;
    // The register's entry of the exchange under way: whether its banner came, and what
    // a verify found.
    std::unique_ptr<WindowRegister> m_register;
    RegisterDialog *m_registerDialog = nullptr;
    bool m_bannerThisExchange = false;
    setup::SetupBlock m_verifiedBlock {};
    void registerExchange(void (TRS232Pr::*exchange)(), unitlink::Outcome outcome);
};

} // namespace app
