/*
 * Fills the port menu and reports the operator's pick through the m_choose callback. The
 * constructor builds the lasting items once, while the items for other serial ports are thrown
 * away and made anew by refresh() each time the menu is about to open. Because those items are
 * short-lived, the chosen one is remembered as a copy in m_chosenOther, from which the next
 * refresh restores its check mark. Handlers that choose a port or refresh the list run through
 * m_guarded, so that what they throw ends in the error box.
 */
#include "app/portmenu.h"

#include "devices/portaccess.h"
#include "devices/portlist.h"
#include "devices/rfc2217device.h"
#include "devices/routingdevice.h"
#include "devices/simulatedport.h"
#include "devices/simulatedunit.h"
#include "setup/unitkinds.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace app {

namespace {

// Keeps the caption as it was before menuText() doubled its ampersands; portCaption() reads it
// back.
constexpr char CaptionProperty[] = "portCaption";

QString menuText(const QString &caption)
{
    // An ampersand in a device's name is a character, not an access key.
    QString text = caption;
    // "A&B" becomes "A&&B", which Qt draws as "A&B"; a single ampersand would vanish and underline
    // the B.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// The order of the calls in the body is the order in the menu: other ports, remote port, simulated
// unit. The chooser's callback holds `link` by reference, so the link must outlive this object.
PortMenu::PortMenu(QMenu &COMport, QList<QAction *> comItems, QWidget &window, Dialogs &dialogs,
    devices::RoutingDevice &router, const unitlink::SerialLink &link, Guard guarded, Choose choose)
    : m_menu(COMport)
    , m_comItems(std::move(comItems))
    , m_router(router)
    , m_link(link)
    , m_guarded(std::move(guarded))
    , m_choose(std::move(choose))
    // Esc gives up a connection under way as it gives up any wait of an exchange.
    , m_chooser(router.remotePort(), dialogs, window, [&link] { return link.abandoned(); })
    , m_portLister([] { return devices::otherSerialPorts(); })
{
    m_menu.setToolTipsVisible(true);
    m_otherPortsSeparator = m_menu.addSeparator();
    // Hidden until refresh() finds a port to put under it.
    m_otherPortsSeparator->setVisible(false);
    addRemotePortItem();
    m_menu.addSeparator();
    addSimulatedUnitItems();
    connect(&m_menu, &QMenu::aboutToShow, this, [this] { m_guarded([this] { refresh(); }); });
}

PortMenu::~PortMenu() = default;

void PortMenu::addRemotePortItem()
{
    // Also the anchor before which refresh() inserts the other ports, so it has to exist before
    // the first refresh.
    m_remoteSeparator = m_menu.addSeparator();
    m_remotePortItem = m_menu.addAction(QStringLiteral("Remote port..."));
    m_remotePortItem->setObjectName(QStringLiteral("remotePortItem"));
    m_remotePortItem->setCheckable(true);
    m_remotePortItem->setToolTip(QStringLiteral(
        "A serial port on another machine, served over RFC 2217 (for example by ser2net)"));
    connect(m_remotePortItem, &QAction::triggered, this,
        [this] { m_guarded([this] { chooseRemotePort(); }); });
}

void PortMenu::addSimulatedUnitItems()
{
    m_simulatedUnitSettings = m_menu.addMenu(QStringLiteral("Simulated unit settings"));
    m_simulatedUnitSettings->setObjectName(QStringLiteral("simulatedUnitSettings"));
    addSimulatedKinds();
    m_simulatedUnitSettings->addSeparator();
    addSimulatedFirmware();

    m_simulatedUnitItem = m_menu.addAction(QStringLiteral("Simulated unit"));
    m_simulatedUnitItem->setObjectName(QStringLiteral("simulatedUnitItem"));
    m_simulatedUnitItem->setCheckable(true);
    m_simulatedUnitItem->setData(QString::fromLatin1(devices::RoutingDevice::SimulatedUnitName));
    m_simulatedUnitItem->setToolTip(
        QStringLiteral("A unit inside this program: it switches itself off and on when asked"));
    connect(m_simulatedUnitItem, &QAction::triggered, this,
        [this] { m_guarded([this] { m_choose(m_simulatedUnitItem); }); });
}

void PortMenu::addSimulatedKinds()
{
    devices::SimulatedUnit &unit = simulatedUnit();
    // An action group is exclusive by default, so checking one kind unchecks the others.
    auto *kinds = new QActionGroup(m_simulatedUnitSettings);
    for (const setup::UnitKind &k : setup::unitKinds()) {
        // The module type number doubles as the simulated unit's kind, so both enumerations have
        // to agree on their values.
        const auto kind = devices::SimulatedUnit::Kind(k.moduleType);
        QAction *item = m_simulatedUnitSettings->addAction(QLatin1String(k.simulatedCaption));
        item->setObjectName(QLatin1String(k.simulatedObjectName));
        item->setCheckable(true);
        // The mark is read from the unit once, here; setChecked() does not emit triggered, so it
        // does not set the kind again.
        item->setChecked(unit.kind() == kind);
        kinds->addAction(item);
        connect(item, &QAction::triggered, this, [&unit, kind] { unit.setKind(kind); });
    }
}

void PortMenu::addSimulatedFirmware()
{
    devices::SimulatedUnit &unit = simulatedUnit();
    auto *versions = new QActionGroup(m_simulatedUnitSettings);
    for (const char *version : devices::SimulatedFirmwareVersions) {
        QAction *item
            = m_simulatedUnitSettings->addAction(QStringLiteral("Firmware ver %1").arg(version));
        item->setObjectName(QStringLiteral("simulatedFirmware%1").arg(version));
        item->setCheckable(true);
        item->setChecked(unit.firmwareVersion() == version);
        versions->addAction(item);
        // The lambda owns a copy of the version text and holds the unit by reference, so the unit
        // must live as long as these items can be triggered.
        connect(item, &QAction::triggered, this,
            [&unit, v = QByteArray(version)] { unit.setFirmwareVersion(v); });
    }
}

// Takes effect at the next refresh(); an empty function is allowed and lists no ports.
void PortMenu::setPortLister(PortLister lister)
{
    m_portLister = std::move(lister);
}

devices::SimulatedUnit &PortMenu::simulatedUnit() const
{
    return m_router.simulatedUnit();
}

devices::Rfc2217Device &PortMenu::remotePort() const
{
    return m_router.remotePort();
}

// The pointers to other ports' items hold only until the next refresh(), which deletes those
// items.
QList<QAction *> PortMenu::portItems() const
{
    QList<QAction *> items = m_comItems;
    items += m_otherPortItems;
    items.append(m_remotePortItem);
    items.append(m_simulatedUnitItem);
    return items;
}

QString PortMenu::portCaption(const QAction *item)
{
    const QVariant caption = item->property(CaptionProperty);
    // Items without the property fall back to their text; the remote item does so until a URL has
    // been chosen.
    return caption.isValid() ? caption.toString() : item->text();
}

void PortMenu::rememberChosenPort(const QAction *item)
{
    if (!m_otherPortItems.contains(item)) {
        m_chosenOther.reset();
        return;
    }
    // Copied out of the item, because the next refresh() deletes it.
    m_chosenOther = std::make_unique<devices::PortEntry>(
        devices::PortEntry { item->data().toString(), portCaption(item), item->toolTip() });
}

void PortMenu::refresh()
{
    // Fetched before anything is removed, so a lister that throws leaves the old items in place.
    const QList<devices::PortEntry> ports = listedPorts();
    for (QAction *item : std::as_const(m_otherPortItems)) {
        m_menu.removeAction(item);
        // removeAction() does not delete the item, and deletion waits for the event loop in case
        // one of its signals is still being handled.
        item->deleteLater();
    }
    m_otherPortItems.clear();
    for (const devices::PortEntry &port : ports) {
        QAction *item = makeOtherPortItem(port);
        // Inserting each before the same separator keeps the lister's order.
        m_menu.insertAction(m_remoteSeparator, item);
        m_otherPortItems.append(item);
    }
    m_otherPortsSeparator->setVisible(!m_otherPortItems.isEmpty());
    // Has to follow the loop above, since the new items carry only their plain descriptions until
    // then.
    warnOfTheConsole();
}

QList<devices::PortEntry> PortMenu::listedPorts() const
{
    QList<devices::PortEntry> ports = m_portLister ? m_portLister() : QList<devices::PortEntry> {};
    // An adapter pulled out while chosen stays chosen.
    if (m_chosenOther) {
        // Ports are matched by device name alone, so a changed caption does not make the chosen
        // port appear twice.
        const bool present
            = std::any_of(ports.cbegin(), ports.cend(), [this](const devices::PortEntry &p) {
                  return p.deviceName == m_chosenOther->deviceName;
              });
        if (!present)
            ports.append(*m_chosenOther);
    }
    return ports;
}

QAction *PortMenu::makeOtherPortItem(const devices::PortEntry &port)
{
    auto *item = new QAction(menuText(port.caption), &m_menu);
    item->setCheckable(true);
    item->setData(port.deviceName);
    item->setProperty(CaptionProperty, port.caption);
    item->setToolTip(port.description);
    // The item is new on every refresh, so its mark comes from the remembered port rather than
    // from the item it replaces.
    item->setChecked(m_chosenOther && m_chosenOther->deviceName == port.deviceName);
    connect(item, &QAction::triggered, this,
        [this, item] { m_guarded([this, item] { m_choose(item); }); });
    return item;
}

void PortMenu::warnOfTheConsole()
{
    const QString consoleTip = QStringLiteral(
        "The system console: kernel messages and perhaps a login use this line, not for a unit");
    for (QAction *item : m_comItems) {
        const bool console
            = devices::isSystemConsole(devices::systemPortLocation(item->objectName()));
        // These items outlast a refresh, so the tip is set outright or cleared; the other ports'
        // items are fresh and have the warning added to their description.
        item->setToolTip(console ? consoleTip : QString());
    }
    for (QAction *item : std::as_const(m_otherPortItems)) {
        if (devices::isSystemConsole(item->data().toString()))
            item->setToolTip(item->toolTip() + QLatin1Char('\n') + consoleTip);
    }
}

void PortMenu::chooseRemotePort()
{
    // The item's check mark changes only when a port is chosen, not when it is clicked.
    const QString current = m_remotePortItem->data().toString();
    // A stored URL alone is not enough: if the link has since moved to another device, the names
    // differ and the item counts as not chosen.
    const bool chosen = !current.isEmpty() && m_link.comm()->deviceName() == current;
    // Qt has already toggled the checkable item before triggered arrives; this puts the mark back,
    // so that cancelling leaves it right.
    m_remotePortItem->setChecked(chosen);
    const std::optional<QString> url = m_chooser.choose(chosen ? current : QString());
    if (!url)
        return;
    // Stored before m_choose(), which is given only the item and has to find the new URL on it.
    m_remotePortItem->setData(*url);
    m_remotePortItem->setProperty(CaptionProperty, *url);
    m_choose(m_remotePortItem);
}

} // namespace app
