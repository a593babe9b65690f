// SPDX-License-Identifier: GPL-3.0-or-later
#include "spreadsheet/xlsxwriter.h"
#include "spreadsheetreaders.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

using spreadsheet::Cell;
using spreadsheet::XlsxWriter;

namespace {

// A workbook of a title row and one row, saved at `path`; what went wrong, if anything.
QString saveWorkbook(
    const QString &path, const QList<spreadsheet::Column> &columns, const QList<Cell> &row)
{
    XlsxWriter writer(QStringLiteral("sheet"), columns);
    QSaveFile file(path);
    if (!writer.addRow(row) || !file.open(QIODevice::WriteOnly) || !writer.finish(file))
        return writer.errorString() + file.errorString();
    return file.commit() ? QString() : file.errorString();
}

} // namespace

class tst_XlsxWriter : public QObject {
    Q_OBJECT
private slots:
    void cellsAsReadersTakeThem_data();
    void cellsAsReadersTakeThem();
    void noPieceOfTextIsReadAsACharacterCode();
    void longestText();
    void outputThatFails();
    void diskFull();
};

void tst_XlsxWriter::cellsAsReadersTakeThem_data()
{
    addReaderRows(SheetFile::Workbook);
}

// Text that a spreadsheet would take for a number, a date or a formula, text beyond
// Latin-1 and outside the BMP, blanks at the ends: every reader gets it as it was.
void tst_XlsxWriter::cellsAsReadersTakeThem()
{
    QFETCH(SheetReader, reader);
    const QStringList texts { QStringLiteral("001"), QStringLiteral("1E3"), QStringLiteral("0E1"),
        QStringLiteral("=1+1"), QStringLiteral("-A1"), QStringLiteral("2026-03-04"),
        QStringLiteral(" padded "), QString::fromUtf8("p\xc3\xa5 \xf0\x9f\x98\x80 unit"),
        // What a reader would take for the character of a number: Excel "_xHHHH_",
        // LibreOffice also fewer digits for a control character, and the escape of "_".
        QStringLiteral("_x0041_"), QStringLiteral("ver _x005F_x0041_"),
        QStringLiteral("a_x0001_b_x1_"), QStringLiteral("_X00e5__x") };
    QList<spreadsheet::Column> columns;
    QList<Cell> row;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        columns.append({ QStringLiteral("c%1").arg(i) });
        row.append(texts[i]);
    }
    columns.append({ QStringLiteral("n") });
    row.append(qint64(4321));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cells.xlsx"));
    const QString problem = saveWorkbook(path, columns, row);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    const ReadSheet read = readSheet(reader, path, dir.path());
    if (!read.available)
        QSKIP("this reader is not installed");
    QVERIFY2(read.problem.isEmpty(), qPrintable(read.problem));
    QCOMPARE(read.rows.size(), 2);
    const QList<SheetCell> &cells = read.rows[1];
    QCOMPARE(cells.size(), texts.size() + 1);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QCOMPARE(cells[i].text, texts[i]);
        if (reader == SheetReader::Openpyxl)
            QCOMPARE(cells[i].type, QStringLiteral("str"));
    }
    QCOMPARE(cells.last().text, QStringLiteral("4321"));
    if (reader == SheetReader::Openpyxl)
        QCOMPARE(cells.last().type, QStringLiteral("int"));
}

// Excel takes "_xHHHH_" in any one piece of a cell's inline text for the character of
// that number, and no reader here does it as Excel does: the sheet itself shows that no
// piece holds such a sequence, and that the pieces of each cell make its text.
void tst_XlsxWriter::noPieceOfTextIsReadAsACharacterCode()
{
    const QStringList texts { QStringLiteral("_x0041_"), QStringLiteral("_x0041__x0042_"),
        QStringLiteral("a_x00E5_b"), QStringLiteral("_x005F_x0041_"), QStringLiteral("_x_x0041_"),
        QStringLiteral("plain") };
    QList<spreadsheet::Column> columns;
    QList<Cell> row;
    for (const QString &text : texts) {
        columns.append({ text });
        row.append(text);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pieces.xlsx"));
    const QString problem = saveWorkbook(path, columns, row);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Each cell of the sheet as the texts of its <t> elements, in order.
    const char *const script = R"(
import json, re, sys, zipfile
sheet = zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml').decode()
print(json.dumps([re.findall(r'<t(?: [^>]*)?>([^<]*)</t>', cell)
                  for cell in re.findall(r'<c [^>]*>(.*?)</c>', sheet)]))
)";
#ifdef Q_OS_WIN
    // Under Wine a Windows program cannot wait for a host's program: the writer is the
    // same on every system.
    QSKIP("the host's Python cannot be waited for from a Windows program");
#endif
    if (!QFileInfo::exists(sheetreaders::Python))
        QSKIP("no Python to open the workbook with");
    QProcess python;
    python.start(sheetreaders::Python, { QStringLiteral("-c"), QLatin1String(script), path });
    QVERIFY(python.waitForFinished(60'000));
    const QJsonArray cells = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    // The titles, then the row.
    QCOMPARE(cells.size(), 2 * texts.size());
    static const QRegularExpression code(QStringLiteral("_x[0-9A-Fa-f]{4}_"));
    for (qsizetype i = 0; i < cells.size(); ++i) {
        QString joined;
        for (const QJsonValue &piece : cells[i].toArray()) {
            QVERIFY2(!code.match(piece.toString()).hasMatch(), qPrintable(piece.toString()));
            joined += piece.toString();
        }
        QCOMPARE(joined, texts[i % texts.size()]);
    }
}

// A cell holds so much text; more fails the workbook rather than cut the text.
void tst_XlsxWriter::longestText()
{
    XlsxWriter writer(QStringLiteral("t"), { { QStringLiteral("text") } });
    QVERIFY(writer.addRow({ QString(XlsxWriter::MaxTextLength, u'x') }));
    QVERIFY(!writer.addRow({ QString(XlsxWriter::MaxTextLength + 1, u'x') }));
    QVERIFY2(
        writer.errorString().contains(QLatin1String("row 3")), qPrintable(writer.errorString()));
    QVERIFY(!writer.addRow({ QStringLiteral("more") }));
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    QVERIFY(!writer.finish(out));
    QCOMPARE(out.size(), 0);
}

void tst_XlsxWriter::outputThatFails()
{
    XlsxWriter writer(QStringLiteral("t"), { { QStringLiteral("text") } });
    QVERIFY(writer.addRow({ QStringLiteral("001") }));
    QBuffer out;
    QVERIFY(out.open(QIODevice::ReadOnly));
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
    QVERIFY(!writer.finish(out));
    QVERIFY(!writer.errorString().isEmpty());
}

// A disk that fills up as the workbook is copied out, as the system takes writes then:
// the first that does not fit is taken in part, the next refused. The writer says why in
// the system's words, not only that a write fell short.
void tst_XlsxWriter::diskFull()
{
    class FillingUp : public QIODevice {
    public:
        qint64 room = 1000;

    protected:
        qint64 readData(char *, qint64) override { return -1; }
        qint64 writeData(const char *, qint64 size) override
        {
            if (room == 0) {
                setErrorString(QStringLiteral("No space left on device"));
                return -1;
            }
            const qint64 taken = std::min(size, room);
            room -= taken;
            return taken;
        }
    };
    XlsxWriter writer(QStringLiteral("t"), { { QStringLiteral("text") } });
    QVERIFY(writer.addRow({ QStringLiteral("001") }));
    FillingUp out;
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QVERIFY(!writer.finish(out));
    QCOMPARE(writer.errorString(), QStringLiteral("No space left on device"));
}

QTEST_GUILESS_MAIN(tst_XlsxWriter)
#include "tst_xlsxwriter.moc"
