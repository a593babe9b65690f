// SPDX-License-Identifier: GPL-3.0-or-later
#include "spreadsheet/csvcell.h"

#include <QTest>

// Checks how text becomes a CSV cell and comes back unchanged, through the spreadsheet functions
// guarded, unguarded and csvField. Qt Test calls each _data slot before its namesake, which then
// runs once per row and fetches the values by column name. The guarded rows are checked in both
// directions, the earlier cells only when read, the quoting only when written.
class tst_CsvCell : public QObject {
    Q_OBJECT
private slots:
    void guarded_data();
    void guarded();
    void earlierCellsRead_data();
    void earlierCellsRead();
    void quoting_data();
    void quoting();
};

void tst_CsvCell::guarded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");

    QTest::newRow("plain text") << "Kestrova HF RS232 ver 2.1"
                                << "Kestrova HF RS232 ver 2.1";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("an ID of digits") << "001"
                                     << "001";
    // A sign with digits and at most one point is a plain number, so this row and the next three
    // stay bare.
    QTest::newRow("minus one") << "-1"
                               << "-1";
    QTest::newRow("plus a decimal") << "+2.5"
                                    << "+2.5";
    QTest::newRow("minus a point first") << "-.5"
                                         << "-.5";
    QTest::newRow("minus a point last") << "-1."
                                        << "-1.";
    QTest::newRow("equals") << "=1+1"
                            << "'=1+1";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("minus a cell") << "-A1"
                                  << "'-A1";
    QTest::newRow("plus a cell") << "+A1"
                                 << "'+A1";
    // The whole text has to be a number: "-1+2" only begins with one, so it gets the apostrophe.
    QTest::newRow("a sum after a number") << "-1+2"
                                          << "'-1+2";
    QTest::newRow("two points") << "-1.2.3"
                                << "'-1.2.3";
    QTest::newRow("an exponent") << "-1E5"
                                 << "'-1E5";
    QTest::newRow("a lone minus") << "-"
                                  << "'-";
    QTest::newRow("a lone plus") << "+"
                                 << "'+";
    // At least one digit is needed, or a sign and a point would pass as a number.
    QTest::newRow("a sign and a point") << "-."
                                        << "'-.";
    QTest::newRow("a minus with a blank") << "- 1"
                                          << "'- 1";
    QTest::newRow("a leading tab") << "\t=1"
                                   << "'\t=1";
    QTest::newRow("a leading carriage return") << "\r1"
                                               << "'\r1";
    // Only the start of the text counts.
    QTest::newRow("equals later") << "a=1"
                                  << "a=1";
    QTest::newRow("an apostrophe before a formula") << "'=1"
                                                    << "''=1";
    // Left bare, this text would come back as "-1", since unguarded takes the apostrophe off
    // "'-1". The second apostrophe keeps the two texts apart.
    QTest::newRow("an apostrophe before a number") << "'-1"
                                                   << "''-1";
    QTest::newRow("two apostrophes") << "''"
                                     << "'''";
    // No guard is added here, so unguarded must leave this apostrophe alone rather than strip
    // every leading one.
    QTest::newRow("an apostrophe before a letter") << "'abc"
                                                   << "'abc";
    QTest::newRow("a lone apostrophe") << "'"
                                       << "'";
}

void tst_CsvCell::guarded()
{
    QFETCH(QString, text);
    QFETCH(QString, cell);
    QCOMPARE(spreadsheet::guarded(text), cell);
    // The way back must give the exact text, so no two texts may share a cell.
    QCOMPARE(spreadsheet::unguarded(cell), text);
}

// Earlier versions put the apostrophe before every leading "+" and "-".
void tst_CsvCell::earlierCellsRead_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("text");
    // guarded now leaves "-1" bare, so this pair holds only for reading and can't join the rows of
    // guarded_data.
    QTest::newRow("minus one") << "'-1"
                               << "-1";
    QTest::newRow("plus one") << "'+1"
                              << "+1";
    QTest::newRow("equals") << "'=1"
                            << "=1";
}

void tst_CsvCell::earlierCellsRead()
{
    QFETCH(QString, cell);
    QFETCH(QString, text);
    QCOMPARE(spreadsheet::unguarded(cell), text);
}

void tst_CsvCell::quoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << "COM3" << QByteArray("COM3");
    QTest::newRow("a comma") << "a,b" << QByteArray("\"a,b\"");
    // The inner quote is doubled and the field enclosed: three characters become six bytes.
    QTest::newRow("a quote") << "a\"b" << QByteArray("\"a\"\"b\"");
    QTest::newRow("a line feed") << "a\nb" << QByteArray("\"a\nb\"");
    QTest::newRow("a carriage return") << "a\rb" << QByteArray("\"a\rb\"");
    // Five UTF-16 units become eight bytes, without quotes.
    QTest::newRow("UTF-8") << QString::fromUtf8("p\xc3\xa5-\xf0\x9f\x98\x80")
                           << QByteArray("p\xc3\xa5-\xf0\x9f\x98\x80");
}

void tst_CsvCell::quoting()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, field);
    QCOMPARE(spreadsheet::csvField(text), field);
}

// The guiless main makes a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_CsvCell)
#include "tst_csvcell.moc"
