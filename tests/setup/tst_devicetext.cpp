#include "setup/devicetext.h"

#include <QTest>

namespace {

// One byte of each kind that the rules tell apart: a letter, the quote, the backslash,
// CR, LF and TAB, a C0 control, DEL, a C1 control, a Latin-1 letter (æ), a space.
const QByteArray Mixed("A\"\\\r\n\t\x01\x7f\x85\xe6 ");

QString latin1(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

class tst_DeviceText : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void recordCellReadsBack_data();
    void recordCellReadsBack();
    void quotedForMessage_data();
    void quotedForMessage();
};

void tst_DeviceText::rules_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("shown");

    // A terminal shows the Latin-1 letters as the window does; a unit's bytes also get
    // their quotes and backslashes escaped, as they are shown inside quotes.
    QTest::newRow("escaped") << "escaped" << latin1("A\\\"\\\\\\r\\n\\t\\x01\\x7f\\x85\xe6 ");
    QTest::newRow("printable") << "printable" << latin1("A\"\\\\x0d\\x0a\\x09\\x01\\x7f\\x85\xe6 ");
    // A record cell stays ASCII and reads back.
    QTest::newRow("recordCell") << "recordCell"
                                << latin1("A\"\\\\\\x0d\\x0a\\x09\\x01\\x7f\\x85\\xe6 ");
    // A port's name in a record: on one line, the rest as it is.
    QTest::newRow("recordLine") << "recordLine"
                                << latin1("A\"\\\\x0d\\x0a\\x09\\x01\\x7f\x85\xe6 ");
    QTest::newRow("messageBytes") << "messageBytes"
                                  << latin1("A\"\\\\x0d\\x0a\\x09\\x01\\x7f\\x85\\xe6 ");
    QTest::newRow("undecodedBytes")
        << "undecodedBytes" << latin1("A\\x22\\x5c\\x0d\\x0a\\x09\\x01\\x7f\\x85\\xe6 ");
}

void tst_DeviceText::rules()
{
    QFETCH(QString, rule);
    QFETCH(QString, shown);

    const QString asText = QString::fromLatin1(Mixed);
    QString result;
    if (rule == QLatin1String("escaped"))
        result = setup::escaped(Mixed);
    else if (rule == QLatin1String("printable"))
        result = setup::printable(asText);
    else if (rule == QLatin1String("recordCell"))
        result = setup::recordCell(Mixed);
    else if (rule == QLatin1String("recordLine"))
        result = setup::recordLine(asText);
    else if (rule == QLatin1String("messageBytes"))
        result = setup::messageBytes(Mixed);
    else if (rule == QLatin1String("undecodedBytes"))
        result = setup::undecodedBytes(Mixed);
    QCOMPARE(result, shown);
}

void tst_DeviceText::recordCellReadsBack_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("every kind") << Mixed;
    QTest::newRow("backslashes that look like escapes") << QByteArray("\\x41\\\\x\\");
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    QTest::newRow("all 256 bytes") << all;
}

void tst_DeviceText::recordCellReadsBack()
{
    QFETCH(QByteArray, bytes);
    const QString cell = setup::recordCell(bytes);
    for (const QChar c : cell)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7F, qPrintable(cell));
    QCOMPARE(setup::fromRecordCell(cell.toLatin1()), bytes);
}

void tst_DeviceText::quotedForMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("short") << "host"
                           << "\"host\"";
    QTest::newRow("80 characters")
        << QString(80, QLatin1Char('a')) << QLatin1Char('"') + QString(80, QLatin1Char('a')) + '"';
    QTest::newRow("81 characters, cut") << QString(81,
        QLatin1Char('a')) << QLatin1Char('"') + QString(80, QLatin1Char('a')) + QChar(0x2026) + '"';
}

void tst_DeviceText::quotedForMessage()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    QCOMPARE(setup::quotedForMessage(text), quoted);
}

QTEST_GUILESS_MAIN(tst_DeviceText)
#include "tst_devicetext.moc"
