// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/convertcommand.h"

#include "cli/setupinput.h"
#include "setup/setupfile.h"

namespace cli {

namespace {

// Reading ends before writing starts, so an IN that cannot be read leaves OUT untouched.
// run.arguments must hold both names, since they are indexed without a check.
int convertCommand(const Invocation &run)
{
    const QString &in = run.arguments[0];
    const QString &out = run.arguments[1];
    // Standard output has no name to say its form by.
    if (out == QLatin1String(StandardInputName))
        return run.usageError(QStringLiteral("OUT is a file: its name says its form"));
    // Declared outside both try blocks because reading and writing are caught apart: the same
    // exception type comes from either, and the separate handlers let the message name IN or OUT,
    // whichever failed. Both end with exit code 3.
    setup::SetupBlock block;
    try {
        block = readSetupInput(in);
    } catch (const setup::InOutError &e) {
        run.console.error(in, QString::fromUtf8(e.what()));
        return FileError;
    }
    try {
        // The name alone picks the form, whatever form IN had: setup.json is written as text,
        // setup.eep as the 128-byte record.
        setup::writeSetupFileByName(out, block);
    } catch (const setup::InOutError &e) {
        run.console.error(out, QString::fromUtf8(e.what()));
        return FileError;
    }
    return Success;
}

} // namespace

CommandSpec convertCommandSpec()
{
    return { "convert", "IN OUT", "Turns a setup file into the other form: *.eep, *.json.",
        "Turns setup file IN into OUT, each in the form its name says: a name that ends\n"
        "in .json holds the setup as text, the setup object that show --json prints with\n"
        "its format, one key a line, for setups kept in version control; any other name\n"
        "the 128-byte setup file. The 128 bytes come back as they were, bytes 9 to 127\n"
        "included. In the text, a field edited by hand wins over \"bytes\"; a value\n"
        "outside its list, a missing field or an unknown key is refused (exit code 3),\n"
        "never guessed at. - as IN is standard input, in the 128-byte form.",
        {},
        { { "IN", "The setup file to read; - is standard input.", Completion::SetupFile },
            { "OUT", "The setup file to write, replaced whole.", Completion::SetupFile } },
        &convertCommand };
}

} // namespace cli
