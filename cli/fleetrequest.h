#pragma once

#include "cli/commandspec.h"
#include "cli/exchangeregister.h"
#include "cli/remoteoptions.h"
#include "setup/setupblock.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

// Everything a fleet's command line asks for that can be found out before any port is
// opened.
struct FleetRequest {
    QStringList ports;
    QString recordsPath;
    std::optional<int> count; // --count; every free ID when not given
    QList<QByteArray> release; // --release, in the order given
    QList<QByteArray> ids;
    UnitOptions unit;
    RemotePortOptions remote;
    RegisterChoice registerTo;
    QString batch; // empty: the fleet's own pool
    QStringList holdStations;
    QString file; // FILE as given
    setup::SetupBlock setup {}; // what every unit gets but its ID
};

// What the fleet's own errors are said of: "kestrova-setup-cli fleet".
QString fleetSubject();

// Checks what the command line asks for, in the order the errors are reported: nobody
// switches a unit off and on for a fleet that cannot run. On failure the error has been
// printed and exitCode says which.
std::optional<FleetRequest> checkedFleetRequest(const Invocation &run, int &exitCode);

} // namespace cli
