// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The programs that people and scripts open the program's tables with, run for real:
// LibreOffice as a double-click opens a file, openpyxl and pandas as a script reads one.
// Each gives the table back as rows of cells, with the type the reader took each for.

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>
#include <QUrl>

enum class SheetReader { LibreOffice, Openpyxl, Pandas };

struct SheetCell {
    // "str", "int", "float" as Python names them; "shown" for LibreOffice's text.
    QString type;
    QString text;
    bool operator==(const SheetCell &) const = default;
};

struct ReadSheet {
    bool available = true; // false: the reader is not installed here
    QString problem; // the reader failed
    QList<QList<SheetCell>> rows;
};

namespace sheetreaders {

// Debian's interpreter, where python3-openpyxl and python3-pandas live, whatever else is
// first on PATH.
inline const QString Python = QStringLiteral("/usr/bin/python3");
constexpr int Missing = 77;

// Every cell as [type, text], one row a list, as JSON on standard output.
inline const char *const OpenpyxlScript = R"(
import json, sys
try:
    import openpyxl
except ImportError:
    sys.exit(77)
sheet = openpyxl.load_workbook(sys.argv[1], read_only=True).active
print(json.dumps([[[type(v).__name__, '' if v is None else str(v)] for v in row]
                  for row in sheet.iter_rows(values_only=True)]))
)";
// As a script that keeps IDs reads a table: every cell as text, the header first.
inline const char *const PandasScript = R"(
import json, sys
try:
    import pandas
except ImportError:
    sys.exit(77)
path = sys.argv[1]
read = pandas.read_csv if path.endswith('.csv') else pandas.read_excel
frame = read(path, dtype=str, keep_default_na=False)
rows = [list(frame.columns)] + frame.values.tolist()
print(json.dumps([[[type(v).__name__, str(v)] for v in row] for row in rows]))
)";

inline QList<SheetCell> csvCells(const QByteArray &line)
{
    QList<SheetCell> cells;
    QString cell;
    bool quoted = false;
    const QString text = QString::fromUtf8(line);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted && c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
            cell += c;
            ++i;
        } else if (c == u'"') {
            quoted = !quoted;
        } else if (c == u',' && !quoted) {
            cells.append({ QStringLiteral("shown"), cell });
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.append({ QStringLiteral("shown"), cell });
    return cells;
}

inline ReadSheet python(const char *script, const QString &path)
{
    ReadSheet read;
    if (!QFileInfo::exists(Python)) {
        read.available = false;
        return read;
    }
    QProcess process;
    process.start(Python, { QStringLiteral("-c"), QLatin1String(script), path });
    if (!process.waitForFinished(120'000)) {
        read.problem = QStringLiteral("the reader did not end");
        return read;
    }
    if (process.exitCode() == Missing) {
        read.available = false;
        return read;
    }
    const QJsonDocument document = QJsonDocument::fromJson(process.readAllStandardOutput());
    if (process.exitCode() != 0 || !document.isArray()) {
        read.problem = QString::fromUtf8(process.readAllStandardError());
        return read;
    }
    for (const QJsonValue &row : document.array()) {
        QList<SheetCell> cells;
        for (const QJsonValue &cell : row.toArray())
            cells.append({ cell.toArray()[0].toString(), cell.toArray()[1].toString() });
        read.rows.append(cells);
    }
    return read;
}

// LibreOffice opens the file as a double-click does and saves what it shows as CSV.
inline ReadSheet libreOffice(const QString &path, const QString &scratch)
{
    ReadSheet read;
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        read.available = false;
        return read;
    }
    const QString out = QDir(scratch).filePath(QStringLiteral("shown"));
    const QString profile
        = QUrl::fromLocalFile(QDir(scratch).filePath(QStringLiteral("profile"))).toString();
    // Comma, double quote, UTF-8 both ways: what a user picks for a CSV of the program's.
    QStringList arguments { QStringLiteral("-env:UserInstallation=") + profile,
        QStringLiteral("--headless"), QStringLiteral("--convert-to"),
        QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), QStringLiteral("--outdir"),
        out };
    if (path.endsWith(QLatin1String(".csv")))
        arguments << QStringLiteral("--infilter=CSV:44,34,76");
    QProcess office;
    office.start(soffice, arguments << path);
    if (!office.waitForFinished(120'000) || office.exitCode() != 0) {
        read.problem = QStringLiteral("LibreOffice did not convert %1").arg(path);
        return read;
    }
    QFile shown(QDir(out).filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".csv")));
    if (!shown.open(QIODevice::ReadOnly)) {
        read.problem = QStringLiteral("LibreOffice wrote no %1").arg(shown.fileName());
        return read;
    }
    for (const QByteArray &line : shown.readAll().split('\n')) {
        if (!line.isEmpty())
            read.rows.append(csvCells(line.endsWith('\r') ? line.chopped(1) : line));
    }
    return read;
}

} // namespace sheetreaders

// A test's table of readers: each that reads a workbook, or, for a CSV, each that reads
// one.
enum class SheetFile { Workbook, Csv };
inline void addReaderRows(SheetFile file)
{
    QTest::addColumn<SheetReader>("reader");
    QTest::newRow("LibreOffice") << SheetReader::LibreOffice;
    if (file == SheetFile::Workbook) {
        QTest::newRow("openpyxl") << SheetReader::Openpyxl;
        QTest::newRow("pandas read_excel") << SheetReader::Pandas;
    } else {
        QTest::newRow("pandas read_csv") << SheetReader::Pandas;
    }
}

// The file as the reader gives it; `scratch` is a folder the reader may write in.
inline ReadSheet readSheet(SheetReader reader, const QString &path, const QString &scratch)
{
#ifdef Q_OS_WIN
    // Under Wine a Windows program can start the host's programs but not wait for them or
    // learn how they ended: tests/wine/check_sheet.sh reads the Windows build's workbooks
    // with these readers from the host.
    Q_UNUSED(reader);
    Q_UNUSED(path);
    Q_UNUSED(scratch);
    return { false, {}, {} };
#endif
    switch (reader) {
    case SheetReader::LibreOffice:
        return sheetreaders::libreOffice(path, scratch);
    case SheetReader::Openpyxl:
        return sheetreaders::python(sheetreaders::OpenpyxlScript, path);
    case SheetReader::Pandas:
        return sheetreaders::python(sheetreaders::PandasScript, path);
    }
    return {};
}
