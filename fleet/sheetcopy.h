#pragma once

#include <QString>

namespace fleet {

struct FleetSummary;

// Where a fleet's spreadsheet of its records went.
struct SheetCopy {
    bool written = false;
    QString path; // where it was written
    // Under a new name beside the usual one, which another program holds open so that
    // no new file can take its place: a spreadsheet program on Windows, showing it.
    bool beside = false;
    QString error; // when not written
};

// Writes the records' spreadsheet (writeSheet) to `sheetPath`, or, where another program
// holds that name open, to the first name beside it that none holds: "batch7.csv
// (2).xlsx", "(3)" and so on.
SheetCopy writeSheetCopy(const QString &recordsPath, const QString &sheetPath);

// The same for a fleet that ends with `summary`, which then says where the spreadsheet
// went; the warning for the operator where it was not written, else empty.
QString writeFleetSheet(
    const QString &recordsPath, const QString &sheetPath, FleetSummary &summary);

// The name beside `sheetPath` with the number `n` before its last suffix.
QString sheetPathBeside(const QString &sheetPath, int n);

// Whether another program holds the file open in a way that keeps a new file from taking
// its name. Only Windows has such holds: elsewhere a name can always be replaced.
bool isHeldAgainstReplacing(const QString &path);

} // namespace fleet
