#pragma once

#include <QString>

namespace fleet {

// Where the records are written again as a spreadsheet: the records' name with .xlsx
// after it.
QString sheetPathFor(const QString &recordsPath);

// Writes the records as a workbook (.xlsx) whose cells are text, but for the durations, so
// that IDs such as 001 or 1E5, firmware 1.0 and hex bytes show as the fleet wrote them in
// Excel, LibreOffice and pandas alike: a spreadsheet reads a CSV's cells as numbers where
// it can. Read line by line and written to a new file that replaces the old one whole.
// False with `error` set.
bool writeSheet(const QString &recordsPath, const QString &sheetPath, QString &error);

} // namespace fleet
