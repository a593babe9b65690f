#pragma once

#include "cli/commands.h"

#include <QByteArray>
#include <QStringList>

// One run of the command line in this process: arguments in, exit code and the two
// output streams out.
struct CliRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

inline CliRun runCli(const QStringList &arguments, cli::Environment environment = {})
{
    CliRun run;
    environment.out = [&run](QByteArrayView text) { run.out += text; };
    environment.err = [&run](QByteArrayView text) { run.err += text; };
    run.code
        = cli::run(QStringList { QStringLiteral("kestrova-setup-cli") } + arguments, environment);
    return run;
}
