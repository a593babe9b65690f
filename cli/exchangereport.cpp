#include "cli/exchangereport.h"

#include "cli/environment.h"
#include "setup/unitkinds.h"

namespace cli {

using namespace setup;

QString kindName(qint32 moduleType)
{
    return QString::fromLatin1(unitlink::kindWord(moduleType));
}

QString kindKeyword(qint32 moduleType)
{
    const setup::UnitKind *kind = setup::unitKindOf(moduleType);
    return kind ? QLatin1String(kind->keyword) : QString();
}

void appendReportText(QByteArray &out, const ExchangeReport &report)
{
    const auto line = [&out](const char *label, const QString &text) {
        out += label;
        out += ": ";
        out += text.toUtf8();
        out += '\n';
    };
    line("port", shown(report.port));
    line("result", report.result);
    if (report.identification) {
        if (!kindName(report.identification->moduleType).isEmpty())
            line("kind", kindName(report.identification->moduleType));
        line("firmware",
            QLatin1Char('"') + escaped(report.identification->firmwareVersion) + QLatin1Char('"'));
    }
    if (report.bannerSeen)
        line("banner", QLatin1Char('"') + escaped(report.banner) + QLatin1Char('"'));
    line("time", QStringLiteral("%1 s").arg(double(report.milliseconds) / 1000.0, 0, 'f', 3));
    if (report.setup)
        appendShowText(out, report.file, *report.setup);
    else if (!report.file.isNull())
        line("file", printable(report.file));
    if (report.differences && !report.differences->isEmpty()) {
        out += '\n';
        appendDifferencesText(out, *report.differences);
    }
}

void appendReportJson(QByteArray &out, const ExchangeReport &report)
{
    const auto orNull = [](const QString &text) -> JsonValue {
        if (text.isNull())
            return nullptr;
        return text;
    };
    QList<JsonMember> members {
        { "format", JsonFormat },
        { "command", report.command },
        { "port", report.port },
        { "result", report.result },
        { "error", orNull(report.error) },
    };
    if (report.identification) {
        const QString kind = kindKeyword(report.identification->moduleType);
        members.append({ "kind", kind.isEmpty() ? JsonValue(nullptr) : JsonValue(kind) });
        members.append({ "firmware", QString::fromLatin1(report.identification->firmwareVersion) });
    } else {
        members.append({ "kind", nullptr });
        members.append({ "firmware", nullptr });
    }
    members.append(
        { "banner", report.bannerSeen ? JsonValue(QString::fromLatin1(report.banner)) : nullptr });
    members.append({ "milliseconds", report.milliseconds });
    members.append({ "file", orNull(report.file) });
    if (report.setup) {
        JsonRaw setup;
        appendJsonObject(setup.text, setupJsonMembers(*report.setup));
        members.append({ "setup", setup });
    } else {
        members.append({ "setup", nullptr });
    }
    if (report.compares) {
        if (report.differences) {
            members.append({ "same", report.differences->isEmpty() });
            members.append({ "differences", differencesJson(*report.differences) });
        } else {
            members.append({ "same", nullptr });
            members.append({ "differences", nullptr });
        }
    }
    appendJsonObject(out, members);
    out += '\n';
}

} // namespace cli
