#include "fleet/sheetcopy.h"

#include "fleet/fleet.h"
#include "fleet/sheet.h"

#include <QFileInfo>

namespace fleet {

namespace {

// Each fleet writes the next free one of these while the usual name stays held; one
// that an operator opened too is passed over.
constexpr int LastBeside = 99;

} // namespace

QString sheetPathBeside(const QString &sheetPath, int n)
{
    const QFileInfo info(sheetPath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    const QString beside = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
    return sheetPath.left(sheetPath.size() - name.size()) + beside;
}

SheetCopy writeSheetCopy(const QString &recordsPath, const QString &sheetPath)
{
    SheetCopy copy;
    if (!isHeldAgainstReplacing(sheetPath)) {
        copy.written = writeSheet(recordsPath, sheetPath, copy.error);
        // Held since the look, or refused for a reason of its own.
        if (copy.written || !isHeldAgainstReplacing(sheetPath)) {
            copy.path = sheetPath;
            return copy;
        }
    }
    for (int n = 2; n <= LastBeside; ++n) {
        const QString beside = sheetPathBeside(sheetPath, n);
        if (isHeldAgainstReplacing(beside))
            continue;
        copy.error.clear();
        copy.written = writeSheet(recordsPath, beside, copy.error);
        copy.path = beside;
        copy.beside = true;
        return copy;
    }
    copy.written = false;
    copy.error = QStringLiteral("%1 and every name beside it are held open by other programs")
                     .arg(sheetPath);
    return copy;
}

QString writeFleetSheet(const QString &recordsPath, const QString &sheetPath, FleetSummary &summary)
{
    const SheetCopy sheet = writeSheetCopy(recordsPath, sheetPath);
    if (!sheet.written)
        return QStringLiteral("the spreadsheet is not written: %1").arg(sheet.error);
    summary.sheetPath = sheet.path;
    summary.sheetBeside = sheet.beside;
    return {};
}

} // namespace fleet
