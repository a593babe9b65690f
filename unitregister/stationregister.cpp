/*
 * Settles which register a station uses and stores that station's own setting. The first source
 * that is set decides alone: if its location cannot be used, the choice comes back without one and
 * no later source is tried. chooseRegister() reads neither environment nor settings itself; its
 * caller passes both in.
 */
#include "unitregister/stationregister.h"

#include "setup/programsettings.h"

namespace unitregister {

RegisterChoice chooseRegister(const std::optional<QString> &option, const QString &variable,
    const QString &setting, const QString &folder)
{
    RegisterChoice choice;
    QString text;
    // A given option counts even when empty and is passed on untrimmed, while a variable of only
    // blanks falls through to the setting.
    if (option) {
        choice.source = RegisterChoice::Source::Option;
        text = *option;
    } else if (!variable.trimmed().isEmpty()) {
        choice.source = RegisterChoice::Source::Variable;
        text = variable.trimmed();
    } else if (!setting.trimmed().isEmpty()) {
        choice.source = RegisterChoice::Source::Setting;
        text = setting.trimmed();
    } else {
        choice.location = defaultLocation(folder);
        return choice;
    }
    choice.location = parseLocation(text, choice.problem);
    // Only a parsed location is checked for its driver, so the parser's own message is not
    // overwritten.
    if (choice.location)
        choice.problem = driverProblem(*choice.location);
    // Any problem drops the location, so callers never receive both.
    if (!choice.problem.isEmpty())
        choice.location.reset();
    return choice;
}

QString sourceText(RegisterChoice::Source source)
{
    switch (source) {
    case RegisterChoice::Source::Option:
        return QStringLiteral("--register");
    case RegisterChoice::Source::Variable:
        return QStringLiteral("the environment variable %1").arg(QLatin1String(RegisterVariable));
    case RegisterChoice::Source::Setting:
        return QStringLiteral("the station's setting (the window's Tools > Register...)");
    case RegisterChoice::Source::Default:
        break;
    }
    return QStringLiteral("the default: this PC's own");
}

StationSetting readStationSetting()
{
    const QSettings settings = setup::programSettings();
    StationSetting setting;
    setting.location = settings.value(QStringLiteral("register/location")).toString();
    // A station that never saved this key reads true, matching the struct's default.
    setting.keep = settings.value(QStringLiteral("register/keep"), true).toBool();
    return setting;
}

void writeStationSetting(const StationSetting &setting)
{
    QSettings settings = setup::programSettings();
    settings.setValue(QStringLiteral("register/location"), setting.location);
    settings.setValue(QStringLiteral("register/keep"), setting.keep);
}

} // namespace unitregister
