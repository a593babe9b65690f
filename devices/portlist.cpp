#include "devices/portlist.h"

#include "devices/portlist_platform.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace devices {

namespace {

constexpr QStringView Separator = u" \u2014 ";

// udev names a link usb-<vendor>_<model>_<serial>-if<nn>[-port<n>]. The bus prefix and
// the first interface's suffix say nothing to a technician; the serial number, which
// tells two identical adapters apart, sits in the middle and stays. Later interfaces
// of a multi-port adapter keep their suffix, so their items differ.
QString shortCaption(const QString &linkName)
{
    static const QStringList firstInterface { QStringLiteral("-if00-port0"),
        QStringLiteral("-if00") };
    QString caption = linkName;
    if (caption.startsWith(QLatin1String("usb-")))
        caption.remove(0, 4);
    for (const QString &suffix : firstInterface) {
        if (caption.endsWith(suffix) && caption.size() > suffix.size()) {
            caption.chop(suffix.size());
            break;
        }
    }
    return caption.isEmpty() ? linkName : caption;
}

QString toolTip(const SystemPort &port)
{
    QStringList parts;
    if (!platform::captionIsDescription() && !port.description.isEmpty())
        parts << port.description;
    if (!port.manufacturer.isEmpty()
        && port.manufacturer.compare(port.description, Qt::CaseInsensitive) != 0)
        parts << port.manufacturer;
    // An adapter that names neither itself nor its maker can still be looked up.
    if (parts.isEmpty() && port.vendorId && port.productId)
        parts << QStringLiteral("USB ID %1:%2")
                     .arg(*port.vendorId, 4, 16, QLatin1Char('0'))
                     .arg(*port.productId, 4, 16, QLatin1Char('0'));
    if (!port.serialNumber.isEmpty())
        parts << port.serialNumber;
    const QString text = parts.join(Separator);
    if (!platform::tipShowsLocation())
        return text;
    return text.isEmpty() ? port.systemLocation
                          : QStringLiteral("%1 (%2)").arg(text, port.systemLocation);
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// ttyUSB2 before ttyUSB10, and case aside, as a person reads a list.
int naturalCompare(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            const qsizetype startA = i;
            const qsizetype startB = j;
            while (i < a.size() && isAsciiDigit(a[i]))
                ++i;
            while (j < b.size() && isAsciiDigit(b[j]))
                ++j;
            QStringView numberA = a.sliced(startA, i - startA);
            QStringView numberB = b.sliced(startB, j - startB);
            while (numberA.size() > 1 && numberA.front() == QLatin1Char('0'))
                numberA = numberA.sliced(1);
            while (numberB.size() > 1 && numberB.front() == QLatin1Char('0'))
                numberB = numberB.sliced(1);
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size() ? -1 : 1;
            if (const int order = numberA.compare(numberB))
                return order;
            continue;
        }
        const char16_t foldedA = a[i].toCaseFolded().unicode();
        const char16_t foldedB = b[j].toCaseFolded().unicode();
        if (foldedA != foldedB)
            return foldedA < foldedB ? -1 : 1;
        ++i;
        ++j;
    }
    const qsizetype restA = a.size() - i;
    const qsizetype restB = b.size() - j;
    return restA == restB ? 0 : (restA < restB ? -1 : 1);
}

bool menuOrder(const PortEntry &a, const PortEntry &b)
{
    if (platform::sortsByDeviceName()) {
        if (const int order = naturalCompare(a.deviceName, b.deviceName))
            return order < 0;
    }
    if (const int order = naturalCompare(a.caption, b.caption))
        return order < 0;
    if (const int order = a.caption.compare(b.caption))
        return order < 0;
    return a.deviceName < b.deviceName;
}

} // namespace

QList<PortEntry> otherSerialPorts()
{
    return otherSerialPorts(systemPortSource());
}

QList<PortEntry> otherSerialPorts(const PortSource &source)
{
    const QList<SystemPort> ports = source.ports ? source.ports() : QList<SystemPort> {};
    const QList<ByIdLink> links = source.byIdLinks ? source.byIdLinks() : QList<ByIdLink> {};

    // Where several links name one device, the first by name, so the item keeps its
    // device name from one opening of the menu to the next.
    QHash<QString, QString> linkFor;
    for (const ByIdLink &link : links) {
        if (link.target.isEmpty())
            continue;
        const auto known = linkFor.constFind(link.target);
        if (known == linkFor.constEnd() || link.linkPath < *known)
            linkFor.insert(link.target, link.linkPath);
    }

    QList<PortEntry> entries;
    QList<bool> fromLink;
    QSet<QString> seen;
    for (const SystemPort &port : ports) {
        if (port.systemLocation.isEmpty() || platform::excluded(port)
            || seen.contains(port.systemLocation))
            continue;
        seen.insert(port.systemLocation);
        PortEntry entry;
        entry.description = toolTip(port);
        const auto link = linkFor.constFind(port.systemLocation);
        if (link != linkFor.constEnd()) {
            entry.deviceName = *link;
            entry.caption = shortCaption(QFileInfo(*link).fileName());
        } else {
            platform::nameWithoutLink(port, entry);
        }
        entries << entry;
        fromLink << (link != linkFor.constEnd());
    }

    // Shortening must not give two items one caption: those keep the link's whole name.
    QHash<QString, int> captionCount;
    for (const PortEntry &entry : std::as_const(entries))
        ++captionCount[entry.caption];
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (fromLink[i] && captionCount.value(entries[i].caption) > 1)
            entries[i].caption = QFileInfo(entries[i].deviceName).fileName();
    }

    std::sort(entries.begin(), entries.end(), menuOrder);
    return entries;
}

} // namespace devices
