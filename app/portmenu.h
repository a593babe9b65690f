#pragma once

#include "app/handlerguard.h"
#include "app/remoteportchooser.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace devices {
class Rfc2217Device;
class RoutingDevice;
class SimulatedUnit;
struct PortEntry;
} // namespace devices

namespace unitlink {
class SerialLink;
} // namespace unitlink

namespace app {

class Dialogs;

// The menu COMport beyond COM1 to COM4. USB and ACM adapters come and go and their
// /dev/ttyUSBn numbers change between plug-ins, so the menu lists what the system has
// each time it opens, under the stable names where there are any. A port on another
// machine, served over RFC 2217, is typed as a URL. Last comes the simulated unit, for
// trying the tool without hardware, with its settings.
class PortMenu final : public QObject {
    Q_OBJECT
public:
    using PortLister = std::function<QList<devices::PortEntry>()>;
    // What choosing a port does: the window's COMportClick.
    using Choose = std::function<void(QAction *item)>;

    // Adds its items to `COMport`, below `comItems`, COM1 to COM4. The router is the
    // serial component's, `link` the window's; both outlive the menu.
    PortMenu(QMenu &COMport, QList<QAction *> comItems, QWidget &window, Dialogs &dialogs,
        devices::RoutingDevice &router, const unitlink::SerialLink &link, Guard guarded,
        Choose choose);
    ~PortMenu() override;

    // Where the other ports come from; the system's by default.
    void setPortLister(PortLister lister);
    // Lists the other ports again, as the menu does when it opens.
    void refresh();

    // Every item that names a port, COM1 to COM4 first.
    QList<QAction *> portItems() const;
    QList<QAction *> otherPortItems() const { return m_otherPortItems; }
    QAction *remotePortItem() const { return m_remotePortItem; }
    QAction *simulatedUnitItem() const { return m_simulatedUnitItem; }
    QMenu *simulatedUnitSettings() const { return m_simulatedUnitSettings; }
    devices::SimulatedUnit &simulatedUnit() const;
    devices::Rfc2217Device &remotePort() const;

    // The name the window title gives the port of `item`, as the system spells it.
    static QString portCaption(const QAction *item);
    // `item` is the port chosen now: an adapter's item stays, checked, while it is
    // unplugged, and the next exchange reports that it cannot be opened.
    void rememberChosenPort(const QAction *item);
    // "Remote port...": asks for an rfc2217:// URL and chooses that port.
    void chooseRemotePort();

private:
    void addRemotePortItem();
    void addSimulatedUnitItems();
    void addSimulatedKinds();
    void addSimulatedFirmware();
    // The ports the system has now, and the adapter chosen while it is unplugged.
    QList<devices::PortEntry> listedPorts() const;
    QAction *makeOtherPortItem(const devices::PortEntry &port);
    // The system console gets kernel messages and perhaps a login: its caption stays, its
    // tool tip warns. Looked up without opening anything.
    void warnOfTheConsole();

    QMenu &m_menu;
    const QList<QAction *> m_comItems;
    devices::RoutingDevice &m_router;
    const unitlink::SerialLink &m_link;
    Guard m_guarded;
    Choose m_choose;
    RemotePortChooser m_chooser;
    PortLister m_portLister;
    QList<QAction *> m_otherPortItems;
    QAction *m_otherPortsSeparator = nullptr;
    QAction *m_remoteSeparator = nullptr;
    QAction *m_remotePortItem = nullptr;
    QMenu *m_simulatedUnitSettings = nullptr;
    QAction *m_simulatedUnitItem = nullptr;
    // The other port last chosen; it keeps its item while its adapter is unplugged.
    std::unique_ptr<devices::PortEntry> m_chosenOther;
};

} // namespace app
