#include "cli/filecommands.h"

#include "cli/setupinput.h"
#include "setup/setupfile.h"
#include "setup/setupview.h"

#include <cstdint>

namespace cli {

using namespace setup;

namespace {

// Output is handed on in pieces of about this size, so that showing many files needs
// little memory.
constexpr qsizetype OutputChunk = 64 * 1024;

} // namespace

// A file whose lead byte is not the one this program writes may be another program's
// (EEPROM images of microcontroller tool chains use *.eep too); a unit's own lead byte
// may differ, so it is read all the same.
QStringList setupFileWarnings(const SetupBlock &block)
{
    if (block[0] == LeadByte)
        return {};
    return { QStringLiteral("the lead byte is 0x%1, not 0x%2: this may not be a setup file")
                 .arg(block[0], 2, 16, QLatin1Char('0'))
                 .arg(LeadByte, 2, 16, QLatin1Char('0')) };
}

std::optional<SetupBlock> readSetupFileOrSay(const QString &path, const Console &console)
{
    try {
        return readSetupInput(path);
    } catch (const InOutError &e) {
        console.error(path, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

int showCommand(const Invocation &run)
{
    const bool json = run.isSet("json");
    int exitCode = Success;
    QByteArray buffer;
    bool first = true;
    for (const QString &path : run.arguments) {
        SetupBlock block;
        try {
            block = readSetupInput(path);
        } catch (const InOutError &e) {
            // What came before the failing file is shown before its error.
            run.console.out(buffer);
            buffer.clear();
            run.console.error(path, QString::fromUtf8(e.what()));
            exitCode = FileError;
            continue;
        }
        const QStringList warnings = setupFileWarnings(block);
        if (!warnings.isEmpty()) {
            run.console.out(buffer);
            buffer.clear();
            for (const QString &warning : warnings)
                run.console.warning(path, warning);
        }
        if (json) {
            appendShowJson(buffer, path, block, warnings);
        } else {
            if (!first)
                buffer += '\n';
            appendShowText(buffer, path, block);
        }
        first = false;
        if (buffer.size() >= OutputChunk) {
            run.console.out(buffer);
            buffer.clear();
        }
    }
    run.console.out(buffer);
    return exitCode;
}

int diffCommand(const Invocation &run)
{
    const QString &pathA = run.arguments[0];
    const QString &pathB = run.arguments[1];
    const std::optional<SetupBlock> a = readSetupFileOrSay(pathA, run.console);
    const std::optional<SetupBlock> b = readSetupFileOrSay(pathB, run.console);
    if (!a || !b)
        return FileError;
    QStringList warnings;
    for (const auto &[path, block] : { std::pair { pathA, *a }, std::pair { pathB, *b } }) {
        for (const QString &warning : setupFileWarnings(block)) {
            run.console.warning(path, warning);
            warnings << printable(path) + QStringLiteral(": ") + warning;
        }
    }
    const QList<Difference> list = differences(*a, *b);
    QByteArray text;
    if (run.isSet("json"))
        appendDifferencesJson(text, pathA, pathB, list, warnings);
    else
        appendDifferencesText(text, list);
    run.console.out(text);
    return list.isEmpty() ? Success : Differences;
}

} // namespace cli
