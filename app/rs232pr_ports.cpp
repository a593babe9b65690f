/*
 * Adds the port menu's items after COM1 to COM4, rebuilds the list of system ports whenever the
 * menu opens, and runs the dialog for a port reached over the network. buildExtraPortItems runs
 * first: it makes the separators and fixed items that the other methods insert before, check or
 * fill. A picked item goes to COMportClick, with its device name carried as the action's data.
 * m_remoteFiles holds the chosen remote port's TLS files from the moment chooseRemotePort accepts
 * them until rememberRemotePort stores them, which happens once the device reports that it opened.
 * Recent URLs and their files are kept in the program settings.
 */
#include "app/handlerguard.h"
#include "app/rs232pr.h"
#include "devices/portaccess.h"
#include "devices/portlist.h"
#include "devices/remotewords.h"
#include "devices/rfc2217device.h"
#include "devices/routingdevice.h"
#include "devices/simulatedport.h"
#include "devices/simulatedunit.h"
#include "setup/programsettings.h"
#include "setup/unitkinds.h"
#include "unitlink/seriallink.h"
#include "unitlink/tcomm.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSettings>

// The port menu beyond COM1 to COM4. USB and ACM adapters come and go and their
// /dev/ttyUSBn numbers change between plug-ins, so the menu lists what the system has
// each time it opens, under the stable names where there are any. A port on another
// machine, served over RFC 2217, is typed as a URL. Last comes the simulated unit, for
// trying the tool without hardware.

namespace app {

namespace {

// Holds a port's caption as it was given, because menuText doubles the ampersands in the item's
// visible text.
constexpr char CaptionProperty[] = "portCaption";
const QString RecentRemotePortsKey = QStringLiteral("remotePorts/recent");
const QString RemotePortFilesGroup = QStringLiteral("remotePorts/files");

QString menuText(const QString &caption)
{
    // An ampersand in a device's name is a character, not an access key.
    QString text = caption;
    // "R&D" becomes "R&&D", which Qt draws as "R&D". A single ampersand would disappear and make
    // the D an access key.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// The order of the calls here is the order in the menu. m_router must already be set, since both
// setUpRemotePort and the settings submenu reach their devices through it.
void TRS232Pr::buildExtraPortItems()
{
    // A default that setPortLister can replace. It is called when the menu opens, not here, so a
    // lister set before the first opening is the one used.
    m_portLister = [] { return devices::otherSerialPorts(); };
    COMport->setToolTipsVisible(true);
    m_otherPortsSeparator = COMport->addSeparator();
    m_otherPortsSeparator->setVisible(false);
    // Also the anchor for refreshPortMenu, which inserts the system's other ports before it, so
    // they stay between this separator and the one above.
    m_remoteSeparator = COMport->addSeparator();
    remotePortItem = COMport->addAction(QStringLiteral("Remote port..."));
    remotePortItem->setObjectName(QStringLiteral("remotePortItem"));
    remotePortItem->setCheckable(true);
    remotePortItem->setToolTip(QStringLiteral(
        "A serial port on another machine, served over RFC 2217 (for example by ser2net)"));
    connect(remotePortItem, &QAction::triggered, this,
        [this] { guarded([this] { chooseRemotePort(); }); });
    setUpRemotePort();
    m_simulatedSeparator = COMport->addSeparator();

    // The handlers below capture this reference, so the router must keep the same unit for as long
    // as the items can be triggered.
    devices::SimulatedUnit &unit = m_router->simulatedUnit();
    simulatedUnitSettings = COMport->addMenu(QStringLiteral("Simulated unit settings"));
    simulatedUnitSettings->setObjectName(QStringLiteral("simulatedUnitSettings"));
    // A QActionGroup is exclusive by default: checking one kind unchecks the one before it.
    // Changing the kind here doesn't choose the simulated unit as the port.
    auto *kinds = new QActionGroup(simulatedUnitSettings);
    for (const setup::UnitKind &k : setup::unitKinds()) {
        // The cast relies on SimulatedUnit::Kind having the same numbers as moduleType in the
        // table of unit kinds. A kind added to one has to match the other.
        const auto kind = devices::SimulatedUnit::Kind(k.moduleType);
        QAction *item = simulatedUnitSettings->addAction(QLatin1String(k.simulatedCaption));
        item->setObjectName(QLatin1String(k.simulatedObjectName));
        item->setCheckable(true);
        item->setChecked(unit.kind() == kind);
        kinds->addAction(item);
        connect(item, &QAction::triggered, this, [&unit, kind] { unit.setKind(kind); });
    }
    simulatedUnitSettings->addSeparator();
    auto *versions = new QActionGroup(simulatedUnitSettings);
    for (const char *version : devices::SimulatedFirmwareVersions) {
        QAction *item
            = simulatedUnitSettings->addAction(QStringLiteral("Firmware ver %1").arg(version));
        item->setObjectName(QStringLiteral("simulatedFirmware%1").arg(version));
        item->setCheckable(true);
        item->setChecked(unit.firmwareVersion() == version);
        versions->addAction(item);
        // The handler keeps its own copy of the characters, made by QByteArray's constructor,
        // rather than the loop's pointer.
        connect(item, &QAction::triggered, this,
            [&unit, v = QByteArray(version)] { unit.setFirmwareVersion(v); });
    }

    simulatedUnitItem = COMport->addAction(QStringLiteral("Simulated unit"));
    simulatedUnitItem->setObjectName(QStringLiteral("simulatedUnitItem"));
    simulatedUnitItem->setCheckable(true);
    simulatedUnitItem->setData(QString::fromLatin1(devices::RoutingDevice::SimulatedUnitName));
    simulatedUnitItem->setToolTip(
        QStringLiteral("A unit inside this program: it switches itself off and on when asked"));
    connect(simulatedUnitItem, &QAction::triggered, this,
        [this] { guarded([this] { COMportClick(simulatedUnitItem); }); });

    // Qt emits aboutToShow before the menu is drawn, so the operator sees the rebuilt list at this
    // same opening.
    connect(COMport, &QMenu::aboutToShow, this, [this] { guarded([this] { refreshPortMenu(); }); });
}

// Takes effect at the next opening of the menu; items already there stay until then. An empty
// function is accepted and counts as a system with no other ports.
void TRS232Pr::setPortLister(PortLister lister)
{
    m_portLister = std::move(lister);
}

devices::SimulatedUnit &TRS232Pr::simulatedUnit()
{
    return m_router->simulatedUnit();
}

devices::Rfc2217Device &TRS232Pr::remotePort()
{
    return m_router->remotePort();
}

// The pointers to the system's other ports last only until the next refreshPortMenu, which deletes
// those items, so callers must not keep them.
QList<QAction *> TRS232Pr::portItems() const
{
    QList<QAction *> items { COM1, COM2, COM3, COM4 };
    items += m_otherPortItems;
    items.append(remotePortItem);
    items.append(simulatedUnitItem);
    return items;
}

// Items without the property, such as COM1 to COM4 and the simulated unit, give their text. So
// does the remote item until a URL has been chosen.
QString TRS232Pr::portCaption(const QAction *item)
{
    const QVariant caption = item->property(CaptionProperty);
    return caption.isValid() ? caption.toString() : item->text();
}

// Keeps a copy of the port's details, not the item, because refreshPortMenu deletes the items at
// each opening. Choosing a port outside that list clears the copy, so an absent adapter is no
// longer held in the menu.
void TRS232Pr::rememberChosenPort(const QAction *item)
{
    if (!m_otherPortItems.contains(item)) {
        m_chosenOther.reset();
        return;
    }
    m_chosenOther = std::make_unique<devices::PortEntry>(
        devices::PortEntry { item->data().toString(), portCaption(item), item->toolTip() });
}

void TRS232Pr::refreshPortMenu()
{
    QList<devices::PortEntry> ports = m_portLister ? m_portLister() : QList<devices::PortEntry> {};
    // An adapter pulled out while chosen stays chosen: its item stays, checked, and the
    // next exchange reports that it cannot be opened.
    if (m_chosenOther) {
        // Compared by device name alone; a changed caption or description still means the same
        // port, and the fresh entry is then used.
        const bool present
            = std::any_of(ports.cbegin(), ports.cend(), [this](const devices::PortEntry &p) {
                  return p.deviceName == m_chosenOther->deviceName;
              });
        if (!present)
            ports.append(*m_chosenOther);
    }

    for (QAction *item : std::as_const(m_otherPortItems)) {
        COMport->removeAction(item);
        // Removed from the menu at once but deleted from the event loop, so an item whose handler
        // is still running isn't destroyed under it.
        item->deleteLater();
    }
    m_otherPortItems.clear();

    for (const devices::PortEntry &port : std::as_const(ports)) {
        auto *item = new QAction(menuText(port.caption), COMport);
        item->setCheckable(true);
        item->setData(port.deviceName);
        item->setProperty(CaptionProperty, port.caption);
        item->setToolTip(port.description);
        // The items are new at each opening, so the check mark has to be restored from the
        // remembered device name.
        item->setChecked(m_chosenOther && m_chosenOther->deviceName == port.deviceName);
        connect(item, &QAction::triggered, this,
            [this, item] { guarded([this, item] { COMportClick(item); }); });
        COMport->insertAction(m_remoteSeparator, item);
        m_otherPortItems.append(item);
    }
    m_otherPortsSeparator->setVisible(!m_otherPortItems.isEmpty());

    // The system console gets kernel messages and perhaps a login: its caption stays, its
    // tool tip warns. Looked up without opening anything.
    const QString consoleTip = QStringLiteral(
        "The system console: kernel messages and perhaps a login use this line, not for a unit");
    for (QAction *item : { COM1, COM2, COM3, COM4 }) {
        const bool console
            = devices::isSystemConsole(devices::systemPortLocation(item->objectName()));
        // Set in both cases: the empty tip clears a warning left from an earlier opening.
        item->setToolTip(console ? consoleTip : QString());
    }
    for (QAction *item : std::as_const(m_otherPortItems)) {
        if (devices::isSystemConsole(item->data().toString()))
            item->setToolTip(item->toolTip() + QLatin1Char('\n') + consoleTip);
    }
}

// The callbacks capture the window, so the device must not call them after the window is gone. The
// stop check tests m_link before using it and answers false while there is no link.
void TRS232Pr::setUpRemotePort()
{
    devices::Rfc2217Device &remote = remotePort();
    devices::RemotePrompts prompts;
    prompts.trustCertificate = [this](const devices::RemoteRefusal &question) {
        return m_dialogs->trustCertificate(this, QStringLiteral("Unknown server certificate"),
            devices::unknownCertificateWords(question.server)
                + QStringLiteral("\n\nSHA-256 fingerprint:\n%1\n\n"
                                 "Compare it with the fingerprint of the server's certificate (on "
                                 "the server: openssl x509 -noout -fingerprint -sha256 -in CERT). "
                                 "Only if they are the same, trust this certificate for %2 from "
                                 "now on?")
                      .arg(question.fingerprint, question.server));
    };
    prompts.passphrase = [this](const QString &keyFile, bool again) -> std::optional<QByteArray> {
        const std::optional<QString> answer = m_dialogs->passphrase(this,
            again
                ? QStringLiteral("The passphrase was wrong. Passphrase of the key %1:").arg(keyFile)
                : QStringLiteral("The key %1 is protected by a passphrase. Passphrase:")
                      .arg(keyFile));
        // No answer is passed on as nullopt, which keeps it distinct from an empty passphrase.
        if (!answer)
            return std::nullopt;
        return answer->toUtf8();
    };
    remote.setPrompts(std::move(prompts));
    // Esc gives up a connection under way as it gives up any wait of an exchange.
    remote.setStopCheck([this] { return m_link && m_link->abandoned(); });
    connect(&remote, &devices::Rfc2217Device::opened, this,
        [this](const QString &url) { rememberRemotePort(url); });
}

// Asks until the answer is usable or the dialog is cancelled. Cancelling leaves the port, the
// item's URL and m_remoteFiles as they were.
void TRS232Pr::chooseRemotePort()
{
    // The item's check mark changes only when a port is chosen, not when it is clicked.
    const QString current = remotePortItem->data().toString();
    // The item keeps its last URL after another port is chosen, so a stored URL alone isn't
    // enough: with COM1 in use, the serial component's name differs and chosen is false.
    const bool chosen = !current.isEmpty() && RS232COM->deviceName() == current;
    remotePortItem->setChecked(chosen);

    const QStringList recent = recentRemotePorts();
    QMap<QString, Dialogs::RemotePortFiles> files = rememberedRemotePortFiles();
    // The files in use replace the remembered ones, which may be older: settings are written only
    // after a connection opens.
    if (chosen)
        files.insert(current, m_remoteFiles);
    QString proposed = chosen ? current : recent.value(0, QStringLiteral("rfc2217://"));
    for (;;) {
        const std::optional<Dialogs::RemotePortChoice> answer
            = m_dialogs->remotePort(this, { recent, proposed, files });
        if (!answer)
            return;
        // A malformed URL is refused here, before anything is connected to, and comes
        // back in the dialog for correction.
        const devices::RemotePortParse parsed = devices::parseRemotePortUrl(answer->url);
        // Files that check a server, given for a port in the clear, would be dropped
        // without a word: the operator meant TLS.
        const bool filesInTheClear = parsed.address && !parsed.address->tls
            && answer->files != Dialogs::RemotePortFiles {};
        if (!parsed.address || filesInTheClear) {
            ShowMessage(parsed.address ? QStringLiteral("The CA file, client certificate and key "
                                                        "check a port served inside TLS: name it "
                                                        "rfc2217s://HOST:PORT.")
                                       : parsed.error);
            proposed = answer->url;
            // Filed under the text as typed, since it may not parse to a URL, so the next round of
            // the dialog is given the files again.
            files.insert(answer->url.trimmed(), answer->files);
            continue;
        }
        // From here on the URL is the form the parsed address gives, not the typed text.
        // recentRemotePorts uses the same form, so the two can be compared as strings.
        const QString url = parsed.address->url();
        m_remoteFiles = parsed.address->tls ? answer->files : Dialogs::RemotePortFiles {};
        // The TLS options, the item's data and its caption are in place before COMportClick, which
        // is handed nothing but the item.
        remotePort().setTlsOptions(
            { m_remoteFiles.caFile, m_remoteFiles.certificateFile, m_remoteFiles.keyFile, {} });
        remotePortItem->setData(url);
        remotePortItem->setProperty(CaptionProperty, url);
        COMportClick(remotePortItem);
        return;
    }
}

// Moves the URL to the front: with A, B, C kept, opening B gives B, A, C. The opened URL takes its
// files from m_remoteFiles, the others keep those already stored.
void TRS232Pr::rememberRemotePort(const QString &url)
{
    // Only a port that connected is offered again.
    QSettings settings = setup::programSettings();
    QStringList kept = recentRemotePorts();
    kept.removeAll(url);
    kept.prepend(url);
    kept = kept.mid(0, RecentRemotePorts);
    settings.setValue(RecentRemotePortsKey, kept);
    // Must be read before the group is removed, or the other URLs' files would be lost. Only URLs
    // in kept are written back, so one pushed off the end loses its files too.
    const QMap<QString, Dialogs::RemotePortFiles> before = rememberedRemotePortFiles();
    settings.remove(RemotePortFilesGroup);
    for (const QString &recent : std::as_const(kept)) {
        const Dialogs::RemotePortFiles files = recent == url ? m_remoteFiles : before.value(recent);
        if (files == Dialogs::RemotePortFiles {})
            continue;
        // URLs hold characters that QSettings reads as structure.
        settings.beginGroup(
            RemotePortFilesGroup + QLatin1Char('/') + QString::fromLatin1(recent.toUtf8().toHex()));
        settings.setValue(QStringLiteral("ca"), files.caFile);
        settings.setValue(QStringLiteral("certificate"), files.certificateFile);
        settings.setValue(QStringLiteral("key"), files.keyFile);
        settings.endGroup();
    }
}

// A URL without files has no entry in the map, so looking it up with value() gives empty files.
QMap<QString, Dialogs::RemotePortFiles> TRS232Pr::rememberedRemotePortFiles()
{
    QSettings settings = setup::programSettings();
    QMap<QString, Dialogs::RemotePortFiles> files;
    for (const QString &url : recentRemotePorts()) {
        // The group's name must be built exactly as rememberRemotePort builds it. Hex leaves no
        // slash to open a nested group: "a/b" becomes 612f62.
        settings.beginGroup(
            RemotePortFilesGroup + QLatin1Char('/') + QString::fromLatin1(url.toUtf8().toHex()));
        const Dialogs::RemotePortFiles remembered { settings.value(QStringLiteral("ca")).toString(),
            settings.value(QStringLiteral("certificate")).toString(),
            settings.value(QStringLiteral("key")).toString() };
        settings.endGroup();
        if (!(remembered == Dialogs::RemotePortFiles {}))
            files.insert(url, remembered);
    }
    return files;
}

QStringList TRS232Pr::recentRemotePorts()
{
    // Only well-formed URLs come back, however the settings file was edited.
    QStringList urls;
    // toStringList returns a list of its own, so the loop doesn't depend on the temporary settings
    // object. A missing key gives an empty list.
    for (const QString &text :
        setup::programSettings().value(RecentRemotePortsKey).toStringList()) {
        const devices::RemotePortParse parsed = devices::parseRemotePortUrl(text);
        // Duplicates are judged by the address's own form, so two spellings that give the same URL
        // count once, at the place of the first.
        if (parsed.address && !urls.contains(parsed.address->url()))
            urls.append(parsed.address->url());
    }
    // Cut after filtering, so malformed or repeated entries don't use up places. The newest come
    // first, and the oldest fall off.
    return urls.mid(0, RecentRemotePorts);
}

} // namespace app
