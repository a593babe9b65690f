#pragma once

#include "unitregister/location.h"

#include <QString>

#include <optional>

namespace unitregister {

// Which register a station's entries go to: one setting for the station, which the
// window's Register dialog writes and the command line reads as well; the environment
// variable over it, for a script or a service; --register over both.
struct RegisterChoice {
    enum class Source { Option, Variable, Setting, Default };
    std::optional<Location> location; // none: `problem` says why
    Source source = Source::Default;
    QString problem;
};

inline constexpr char RegisterVariable[] = "KESTROVA_REGISTER";

// `option`: --register's value when given; `variable` and `setting` empty when not set;
// the default is register.sqlite in `folder`.
RegisterChoice chooseRegister(const std::optional<QString> &option, const QString &variable,
    const QString &setting, const QString &folder);
// Where a choice came from, as --where says it.
QString sourceText(RegisterChoice::Source source);

// The station's setting.
struct StationSetting {
    QString location; // as typed; empty for the register on this PC
    bool keep = true; // the window keeps an entry of every exchange
};
StationSetting readStationSetting();
void writeStationSetting(const StationSetting &setting);

} // namespace unitregister
