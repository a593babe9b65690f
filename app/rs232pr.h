#pragma once

#include "app/dialogs.h"
#include "app/exchangerun.h"
#include "app/linetrace.h"
#include "app/portmenu.h"
#include "app/registerwindow.h"
#include "app/setupfiledrop.h"
#include "app/toolsmenu.h"
#include "app/windowplacement.h"
#include "devices/serialdevice.h"
#include "setup/setupblock.h"
#include "setup/windowsetup.h"
#include "unitlink/exchange.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QString>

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
class QPushButton;

namespace devices {
class LinkClock;
class RoutingDevice;
} // namespace devices

namespace unitlink {
struct Identification;
} // namespace unitlink

namespace app {

// The tool's one window. Its controls, menus, values and handlers keep the names the
// operators' documentation uses, many of them Danish (KarDelay, AntKar, IDnavn,
// Paritetsbits). What it does beyond them it leaves to parts it holds: the port menu's
// other ports, the window's place on the screen, the exchange under way, the line trace
// and the menu Tools.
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
    // Tools -> Verify unit: one more power cycle and a read, compared with the window's
    // setup field by field in a box; the controls keep the window's setup.
    void verifyUnit();
    // Esc during an exchange: the exchange ends as a read of the wrong kind of unit
    // does, with the controls shown again and the port left open.
    void abandonExchange();
    bool exchangeRunning() const { return m_run.running(); }
    // How the last exchange ended; nullopt before the first, and after one that ended in
    // an error or never began (a character delay out of range).
    std::optional<unitlink::ExchangeEnd> lastExchangeEnd() const { return m_run.end(); }

    // The plain box with one OK button, under the application's title.
    void ShowMessage(const QString &text);

    Dialogs &dialogs() { return *m_dialogs; }

    // The parts the window holds.
    PortMenu &portMenu() { return *m_portMenu; }
    LineTrace &lineTrace() { return m_lineTrace; }
    ToolsMenu &tools() { return *m_tools; }
    WindowRegister &unitRegister() { return m_register; }

private:
    // Declared ahead of the serial component, which writes to the trace until it goes.
    std::unique_ptr<Dialogs> m_dialogs;
    WindowRegister m_register;
    LineTrace m_lineTrace;
    // Owned by the serial component's line, which routes each port name to its device.
    devices::RoutingDevice *m_router = nullptr;

public:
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
    const std::unique_ptr<unitlink::TComm> RS232COM;
    QLabel *Label7 = nullptr;
    QLineEdit *KarDelay = nullptr;
    QLabel *Label8 = nullptr;
    QMenu *MODULtype = nullptr;
    QAction *ComliM = nullptr;
    QAction *ModbusM = nullptr;
    QLabel *Label9 = nullptr;
    QAction *HFRS232 = nullptr;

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
    void showEvent(QShowEvent *event) override;

private:
    // The serial component on the router, every event on its line traced.
    std::unique_ptr<unitlink::TComm> makeSerialComponent(
        std::unique_ptr<devices::SerialDevice> device, devices::LinkClock &clock);
    void buildControls();
    void buildSetupControls(QWidget *client);
    void buildIdControls(QWidget *client);
    void buildLists(QWidget *client);
    void buildPowerPrompt(QWidget *client);
    void buildCharDelay(QWidget *client);
    void buildOptionBoxes(QWidget *client);
    void buildButtons(QWidget *client);
    void buildMenus();
    void buildPortMenu();
    void buildModuleTypeMenu();
    void buildToolsMenu();
    void connectHandlers();
    // Ctrl+R, Ctrl+P, Ctrl+O and Ctrl+S press the four action buttons; each button's
    // accessible description names its keys.
    void addButtonShortcuts();
    void describeForScreenReaders();
    // The prompt's and the banner's colours for the palette in use.
    void applyPaletteColours();
    // The window active again, with focus on `widget`, after a dialog it opened.
    void regainFocus(QWidget *widget);
    // Runs a handler through the one wrapper that shows the standard error box.
    void guarded(const std::function<void()> &handler);

    // The window's setup as the setup library keeps it: the controls as they stand, the
    // working copies, the firmware version and the block. Building, applying and
    // validating all go through it, so the window writes the bytes the command line
    // writes.
    setup::WindowSetup windowSetup() const;
    // The working copies and the block after the library has built or applied one.
    void takeValues(const setup::WindowSetup &setup);
    // What "Write to file" would save now, without touching the working copies; nullopt,
    // after the box that says so, where it would refuse.
    std::optional<setup::SetupBlock> setupToSave();
    // A kept setup into the controls, as "Read from file" takes a file.
    void takeSetup(const setup::SetupBlock &block);

    // An exchange's handler, started by `startedBy`: after an error the box is shown
    // first, then the controls come back, so the buttons are never left hidden. Focus
    // goes back to `startedBy` at the end.
    void runExchange(QWidget *startedBy, ExchangeRun::Kind kind, bool announce = true);
    void beginExchange(ExchangeRun::Kind kind);
    void runExchangeSteps(ExchangeRun::Kind kind);
    // The register's entry and the trace's last line, before the result is shown.
    void endExchange(bool completed);
    void afterExchange(QWidget *startedBy, bool completed);
    // The read exchange of "Verify unit", run as the exchanges are.
    void verifyUnitExchange();
    // A read whose setup is kept aside: the controls keep the window's setup.
    unitlink::ExchangeEnd readUnitAside(setup::SetupBlock &received, qint32 &blockLength);
    // Tells screen readers how the last exchange, a read or not, ended. The error box
    // and the box about a wrong kind of unit speak for themselves.
    void announceExchangeEnd(bool read);
    // FindVer's part after the check: the version, the box for a wrong kind of unit and
    // the module type it names, then the menu, title and prompt.
    void applyIdentification(const unitlink::Identification &identification);
    void showBanner();
    // The power prompt sized to its text, where it shows.
    void fitPowerPrompt();

    class ExchangeView;
    friend class ExchangeView;

    unitlink::SerialLink m_link;
    WindowPlacement m_placement;
    SetupFileDrop m_setupFileDrop;
    ExchangeRun m_run;
    // Made with the menus, once the menu bar is there.
    std::optional<PortMenu> m_portMenu;
    std::optional<ToolsMenu> m_tools;
    // The module type menu's items, one for each row of the table of kinds, in its order;
    // ComliM, ModbusM and HFRS232 are three of them.
    QList<QAction *> m_kindItems;
    // The controls' own area, inside a scroller where the screen is too small.
    QWidget *m_clientArea = nullptr;
    // Speaks how the last exchange ended.
    QLabel *m_exchangeEndNotice = nullptr;
    bool m_controlsHidden = false;
};

} // namespace app
