// SPDX-License-Identifier: GPL-3.0-or-later
#include "spreadsheet/xlsxwriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>
#include <xlsxwriter.h>

namespace spreadsheet {

namespace {

constexpr qint64 CopyChunk = 256 * 1024;

// libxlsxwriter takes names as UTF-8 on every system: Windows' calls it makes turn them
// into UTF-16, and Qt 6 names files in UTF-8 elsewhere.
QByteArray nameFor(const QString &path)
{
    return QDir::toNativeSeparators(path).toUtf8();
}

QString problemOf(lxw_error error)
{
    return QString::fromUtf8(lxw_strerror(error));
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Readers take "_x", hex digits and "_" inside one piece of a cell's text for the
// character of that number (Excel "_xHHHH_"; LibreOffice fewer digits too, for control
// characters), and libxlsxwriter writes text as it is given: a banner or an ID would be
// shown otherwise than the unit sent it. The standard's escape of that "_" (_x005F_) is
// not undone by openpyxl, nor so by pandas, in the inline text of a sheet written row
// by row. Cut into runs right after each "_x", no piece holds such a sequence, and every
// reader joins the runs into the text as it was.
QList<QByteArray> runsOf(const QByteArray &utf8)
{
    QList<QByteArray> runs;
    qsizetype start = 0;
    for (qsizetype i = 0; i + 2 < utf8.size(); ++i) {
        if (utf8[i] == '_' && (utf8[i + 1] == 'x' || utf8[i + 1] == 'X')
            && isHexDigit(utf8[i + 2])) {
            runs.append(utf8.mid(start, i + 2 - start));
            start = i + 2;
        }
    }
    runs.append(utf8.mid(start));
    return runs;
}

} // namespace

struct XlsxWriter::Workbook {
    // Rows go to the temporary files as they come, and the file is put together at the
    // end; both in a folder of the writer's own, which goes with it.
    QTemporaryDir folder { QDir::temp().filePath(QStringLiteral("kestrova-sheet-XXXXXX")) };
    QByteArray folderName = nameFor(folder.path());
    QString path = folder.filePath(QStringLiteral("sheet.xlsx"));
    lxw_workbook *book = nullptr;
    lxw_worksheet *sheet = nullptr;
    lxw_format *text = nullptr;
    lxw_row_t row = 0;
    lxw_col_t columns = 0;
    QString error;

    ~Workbook()
    {
        if (book)
            lxw_workbook_free(book);
    }

    bool fail(const QString &why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }

    bool check(lxw_error result) { return result == LXW_NO_ERROR || fail(problemOf(result)); }

    bool write(lxw_col_t column, const Cell &cell, lxw_format *format)
    {
        if (const QString *value = std::get_if<QString>(&cell)) {
            if (value->size() > MaxTextLength)
                return fail(QStringLiteral("row %1 has text of %2 characters; a cell holds "
                                           "%3 at most")
                                .arg(row + 1)
                                .arg(value->size())
                                .arg(MaxTextLength));
            const QByteArray utf8 = value->toUtf8();
            const QList<QByteArray> runs = runsOf(utf8);
            if (runs.size() == 1)
                return check(worksheet_write_string(sheet, row, column, utf8.constData(), format));
            std::vector<lxw_rich_string_tuple> fragments;
            for (const QByteArray &run : runs)
                fragments.push_back({ format, const_cast<char *>(run.constData()) });
            std::vector<lxw_rich_string_tuple *> pointers;
            for (lxw_rich_string_tuple &fragment : fragments)
                pointers.push_back(&fragment);
            pointers.push_back(nullptr);
            return check(worksheet_write_rich_string(sheet, row, column, pointers.data(), format));
        }
        if (const qint64 *value = std::get_if<qint64>(&cell))
            return check(worksheet_write_number(sheet, row, column, double(*value), nullptr));
        return true;
    }
};

XlsxWriter::XlsxWriter(const QString &sheetName, const QList<Column> &columns)
    : m_workbook(std::make_unique<Workbook>())
{
    Workbook &w = *m_workbook;
    if (!w.folder.isValid()) {
        w.fail(QStringLiteral("no temporary folder: %1").arg(w.folder.errorString()));
        return;
    }
    // Rows are written out as they come, so a sheet of a million rows needs no more
    // memory than one of ten.
    lxw_workbook_options options {};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = w.folderName.data();
    options.use_zip64 = LXW_TRUE;
    const QByteArray file = nameFor(w.path);
    w.book = workbook_new_opt(file.constData(), &options);
    const QByteArray name = sheetName.toUtf8();
    w.sheet = w.book ? workbook_add_worksheet(w.book, name.constData()) : nullptr;
    if (!w.sheet) {
        w.fail(QStringLiteral("the workbook cannot be made"));
        return;
    }
    // Cells typed in later stay text too.
    w.text = workbook_add_format(w.book);
    format_set_num_format(w.text, "@");
    lxw_format *title = workbook_add_format(w.book);
    format_set_num_format(title, "@");
    format_set_bold(title);
    w.columns = lxw_col_t(columns.size());
    for (lxw_col_t i = 0; i < w.columns; ++i) {
        if (!w.check(worksheet_set_column(w.sheet, i, i, columns[i].width, nullptr))
            || !w.write(i, columns[i].title, title))
            return;
    }
    worksheet_freeze_panes(w.sheet, 1, 0);
    ++w.row;
}

XlsxWriter::~XlsxWriter() = default;

bool XlsxWriter::addRow(const QList<Cell> &cells)
{
    Workbook &w = *m_workbook;
    if (!w.error.isEmpty())
        return false;
    if (w.row >= MaxRows)
        return w.fail(QStringLiteral("more than %1 rows; a sheet holds no more").arg(MaxRows - 1));
    for (lxw_col_t i = 0; i < lxw_col_t(cells.size()); ++i) {
        if (!w.write(i, cells[i], w.text))
            return false;
    }
    ++w.row;
    return true;
}

bool XlsxWriter::finish(QIODevice &out)
{
    Workbook &w = *m_workbook;
    if (!w.error.isEmpty())
        return false;
    if (w.columns > 0 && !w.check(worksheet_autofilter(w.sheet, 0, 0, w.row - 1, w.columns - 1)))
        return false;
    const lxw_error closed = workbook_close(w.book);
    w.book = nullptr;
    if (!w.check(closed))
        return false;
    QFile made(w.path);
    if (!made.open(QIODevice::ReadOnly))
        return w.fail(made.errorString());
    QByteArray chunk(CopyChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = made.read(chunk.data(), chunk.size());
        if (got < 0)
            return w.fail(made.errorString());
        if (got == 0)
            return true;
        // A system takes a write that does not fit in part, and says why only when it
        // refuses the next: the rest is written again.
        for (qint64 written = 0; written < got;) {
            const qint64 n = out.write(chunk.constData() + written, got - written);
            if (n <= 0)
                return w.fail(out.errorString());
            written += n;
        }
    }
}

QString XlsxWriter::errorString() const
{
    return m_workbook->error;
}

} // namespace spreadsheet
