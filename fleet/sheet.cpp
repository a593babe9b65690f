#include "fleet/sheet.h"

#include "fleet/records.h"
#include "spreadsheet/xlsxwriter.h"

#include <QFile>
#include <QSaveFile>

#include <array>

namespace fleet {

namespace {

// Wide enough for what each column usually holds, in the records' order.
constexpr std::array<double, 10> ColumnWidths { 25, 25, 14, 7, 9, 28, 6, 18, 11, 12 };

QList<spreadsheet::Cell> rowOf(const Record &record)
{
    QList<spreadsheet::Cell> cells;
    for (const setup::JsonMember &member : recordJsonMembers(record)) {
        if (const qint64 *number = std::get_if<qint64>(&member.value))
            cells.append(*number);
        else if (const QString *text = std::get_if<QString>(&member.value))
            cells.append(*text);
        else
            cells.append(std::monostate {});
    }
    return cells;
}

} // namespace

QString sheetPathFor(const QString &recordsPath)
{
    return recordsPath + QStringLiteral(".xlsx");
}

bool writeSheet(const QString &recordsPath, const QString &sheetPath, QString &error)
{
    const RecordFormat format = formatFor(recordsPath);
    QFile records(recordsPath);
    if (!records.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(recordsPath, records.errorString());
        return false;
    }
    QList<spreadsheet::Column> columns;
    for (const setup::JsonMember &member : recordJsonMembers(Record {}))
        columns.append({ QLatin1String(member.key), ColumnWidths[std::size_t(columns.size())] });
    spreadsheet::XlsxWriter sheet(QStringLiteral("records"), columns);

    RecordsScan scan(format, RecordsScan::Kind::Records);
    const auto each = [&sheet](const Record &record) { sheet.addRow(rowOf(record)); };
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = records.read(chunk.data(), chunk.size());
        if (got < 0) {
            error = QStringLiteral("%1: %2").arg(recordsPath, records.errorString());
            return false;
        }
        if (got == 0 || !scan.feed(QByteArrayView(chunk.constData(), got), each))
            break;
    }
    if (!scan.finish()) {
        error = QStringLiteral("%1: %2").arg(recordsPath, scan.problem());
        return false;
    }
    QSaveFile file(sheetPath);
    // Unbuffered, so that a write that does not fit fails where the writer sees why.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error = QStringLiteral("%1: %2").arg(sheetPath, file.errorString());
        return false;
    }
    if (!sheet.finish(file)) {
        error = QStringLiteral("%1: %2").arg(sheetPath, sheet.errorString());
        return false;
    }
    // QSaveFile's last buffer is written out as it commits, and a failure to write it
    // was seen to commit an empty file all the same: it is written out first.
    if (!file.flush() || !file.commit()) {
        error = QStringLiteral("%1: %2").arg(sheetPath, file.errorString());
        return false;
    }
    return true;
}

} // namespace fleet
