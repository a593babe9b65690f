#pragma once

#include "cli/environment.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// The command line as the program and the tests run it.

namespace cli {

// Runs one command line, arguments[0] being the program; returns the exit code.
int run(const QStringList &arguments, const Environment &environment);
// The same from the bytes the system gave the program: an argument that is not UTF-8
// text is refused, as no file could be named by it for sure.
int run(const QList<QByteArray> &arguments, const Environment &environment);

// The completion scripts of bash, zsh and fish, made from the same table as --help.
QByteArray bashCompletion();
QByteArray zshCompletion();
QByteArray fishCompletion();

} // namespace cli
