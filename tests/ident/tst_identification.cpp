/*
 * Checks what identifyUnit reads from a unit's banner line: the firmware version, the block length
 * that goes with it, and whether the unit is of the kind the caller chose. Version and kind are
 * each driven by a table whose rows are fetched by column name, with one call of identifyUnit per
 * row. The last slot checks that the two results do not get in each other's way. No state is
 * shared between slots or rows, so rows can be added or moved freely.
 */
#include "unitlink/identification.h"

#include <QTest>

using unitlink::identifyUnit;

// Qt Test pairs version() and kind() with their tables by name alone, the slot's name plus _data,
// so both slots of a pair must be renamed together.
class tst_Identification : public QObject {
    Q_OBJECT
private slots:
    void version_data();
    void version();
    void kind_data();
    void kind();
    void mismatchStillGivesVersion();
};

void tst_Identification::version_data()
{
    // Banners are wrapped in QByteArray in the rows because Qt Test streams a bare literal as a
    // QString, which does not fit this column.
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<int>("callerBlockLength");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("blockLength");

    // The version is the three bytes that start four past the first "ver". Here "ver" is at offset
    // 18, so bytes 22 to 24 give 2.1, and the line end is left out.
    QTest::newRow("blank after ver, CR LF")
        << QByteArray("Kestrova HF RS232 ver 2.1\r\n") << 7 << QByteArray("2.1") << 8;
    QTest::newRow("1.1") << QByteArray("HF RS232 ver 1.1\n") << 7 << QByteArray("1.1") << 8;
    QTest::newRow("2.0") << QByteArray("HF RS232 ver 2.0\n") << 7 << QByteArray("2.0") << 8;
    QTest::newRow("2.2") << QByteArray("HF RS232 ver 2.2\n") << 7 << QByteArray("2.2") << 8;
    QTest::newRow("1.0 gives 7 whatever the caller had")
        << QByteArray("HF RS232 ver 1.0\n") << 8 << QByteArray("1.0") << 7;
    QTest::newRow("3.0 keeps the caller's 7")
        << QByteArray("HF RS232 ver 3.0\n") << 7 << QByteArray("3.0") << 7;
    // A caller's value of 5 tells keeping the length from setting it to 7, which the row before
    // cannot.
    QTest::newRow("3.0 keeps any caller's value")
        << QByteArray("HF RS232 ver 3.0\n") << 5 << QByteArray("3.0") << 5;
    QTest::newRow("any separator after ver is skipped")
        << QByteArray("HF RS232 ver:2.1\n") << 7 << QByteArray("2.1") << 8;
    // One byte after the marker is skipped whatever it is. Here that is the 2, and what remains is
    // no known version, so the caller's length stays.
    QTest::newRow("no blank after ver")
        << QByteArray("HF RS232 ver2.1\r\n") << 7 << QByteArray(".1\r") << 7;
    QTest::newRow("longer version cut to three")
        << QByteArray("HF RS232 ver 2.10\n") << 7 << QByteArray("2.1") << 8;
    // The search minds case. With no marker the cut starts at offset 3, the same as adding 4 to a
    // search result of -1, which gives RS2 here.
    QTest::newRow("upper-case marker read as no marker")
        << QByteArray("HF RS232 VER 2.1\n") << 7 << QByteArray("RS2") << 7;
    QTest::newRow("no marker, fourth to sixth bytes")
        << QByteArray("ab 2.0 HF RS232\n") << 7 << QByteArray("2.0") << 8;
    // The first "ver" counts, even inside a word: it is at offset 10 in "over", so the cut at 14
    // takes the real marker as the version.
    QTest::newRow("over before the marker")
        << QByteArray("Kestrova over ver 2.1\n") << 7 << QByteArray("ver") << 7;
    QTest::newRow("server alone serves as marker")
        << QByteArray("HF RS232 server 2.2\n") << 7 << QByteArray("2.2") << 8;
    QTest::newRow("server before the marker")
        << QByteArray("HF RS232 server ver 2.2\n") << 7 << QByteArray("ver") << 7;
    // The cut would start at 9 + 4 = 13, which is the banner's length, so nothing is left. In the
    // next row it would start one past the end, and the result must still be empty.
    QTest::newRow("ends with ver and line feed")
        << QByteArray("HF RS232 ver\n") << 7 << QByteArray() << 7;
    QTest::newRow("ends with ver") << QByteArray("HF RS232 ver") << 7 << QByteArray() << 7;
    // A short remainder is given as it is, line feed included, neither padded nor trimmed.
    QTest::newRow("ends with ver, blank, one digit")
        << QByteArray("HF RS232 ver 2\n") << 7 << QByteArray("2\n") << 7;
    QTest::newRow("ends with ver and blank")
        << QByteArray("HF RS232 ver \n") << 7 << QByteArray("\n") << 7;
    QTest::newRow("empty banner") << QByteArray() << 7 << QByteArray() << 7;
    QTest::newRow("banner of three bytes") << QByteArray("ab\n") << 7 << QByteArray() << 7;
    QTest::newRow("8-bit bytes kept")
        << QByteArray("HF RS232 ver \xb2.\xb1\n") << 7 << QByteArray("\xb2.\xb1") << 7;
}

void tst_Identification::version()
{
    QFETCH(QByteArray, banner);
    QFETCH(int, callerBlockLength);
    QFETCH(QByteArray, version);
    QFETCH(int, blockLength);

    const unitlink::Identification result = identifyUnit(banner, 3, callerBlockLength);
    // QByteArray compares null and empty as equal, so the rows with no version accept either.
    QCOMPARE(result.firmwareVersion, version);
    QCOMPARE(result.blockLength, blockLength);
}

void tst_Identification::kind_data()
{
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<int>("moduleType");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("newModuleType");

    // The message names the kind that was chosen, not the one found; the found kind shows only in
    // the new module type.
    const QString notComli = "UNIT is NOT COMLI";
    const QString notModbus = "UNIT is NOT MODBUS";
    const QString notHf = "UNIT is NOT HF RS232";

    QTest::newRow("COMLI unit, COMLI chosen")
        << QByteArray("Kestrova COMLI ver 2.1\n") << 1 << QString() << 1;
    QTest::newRow("MODBUS unit, MODBUS chosen")
        << QByteArray("Kestrova MODBUS ver 2.1\n") << 2 << QString() << 2;
    QTest::newRow("HF RS232 unit, HF RS232 chosen")
        << QByteArray("Kestrova HF RS232 ver 2.1\n") << 3 << QString() << 3;
    // The chosen kind's word is enough wherever it stands; other kinds' words beside it make no
    // mismatch.
    for (int type = 1; type <= 3; ++type) {
        QTest::addRow("all three words pass for type %d", type)
            << QByteArray("HF RS232/MODBUS/COMLI ver 2.1\n") << type << QString() << type;
    }

    QTest::newRow("COMLI chosen, MODBUS unit")
        << QByteArray("MODBUS ver 2.1\n") << 1 << notComli << 2;
    QTest::newRow("COMLI chosen, HF RS232 unit")
        << QByteArray("HF RS232 ver 2.1\n") << 1 << notComli << 3;
    // With two other kinds in the banner, HF RS232 goes before MODBUS.
    QTest::newRow("COMLI chosen, MODBUS and HF RS232")
        << QByteArray("HF RS232 MODBUS ver 2.1\n") << 1 << notComli << 3;
    // With no kind word found the type stays as chosen, yet the mismatch is reported. Comparing
    // the types before and after would miss this case.
    QTest::newRow("COMLI chosen, word in lower case only")
        << QByteArray("comli ver 2.1\n") << 1 << notComli << 1;

    QTest::newRow("MODBUS chosen, COMLI unit")
        << QByteArray("COMLI ver 2.1\n") << 2 << notModbus << 1;
    QTest::newRow("MODBUS chosen, HF RS232 unit")
        << QByteArray("HF RS232 ver 2.1\n") << 2 << notModbus << 3;
    QTest::newRow("MODBUS chosen, COMLI and HF RS232")
        << QByteArray("HF RS232 COMLI ver 2.1\n") << 2 << notModbus << 3;
    QTest::newRow("MODBUS chosen, no kind word")
        << QByteArray("Modbus ver 2.1\n") << 2 << notModbus << 2;

    QTest::newRow("HF RS232 chosen, MODBUS unit")
        << QByteArray("MODBUS ver 2.1\n") << 3 << notHf << 2;
    QTest::newRow("HF RS232 chosen, COMLI unit")
        << QByteArray("COMLI ver 2.1\n") << 3 << notHf << 1;
    // COMLI goes before MODBUS by rank, not by place in the line: the next row swaps the words and
    // still expects 1.
    QTest::newRow("HF RS232 chosen, COMLI then MODBUS in the line")
        << QByteArray("COMLI MODBUS ver 2.1\n") << 3 << notHf << 1;
    QTest::newRow("HF RS232 chosen, MODBUS then COMLI in the line")
        << QByteArray("MODBUS COMLI ver 2.1\n") << 3 << notHf << 1;
    QTest::newRow("HF RS232 chosen, words split differently")
        << QByteArray("HF RS 232 HFRS232 ver 2.1\n") << 3 << notHf << 3;

    QTest::newRow("empty banner, COMLI chosen") << QByteArray() << 1 << notComli << 1;
    QTest::newRow("empty banner, MODBUS chosen") << QByteArray() << 2 << notModbus << 2;
    QTest::newRow("empty banner, HF RS232 chosen") << QByteArray() << 3 << notHf << 3;
}

void tst_Identification::kind()
{
    QFETCH(QByteArray, banner);
    QFETCH(int, moduleType);
    QFETCH(QString, message);
    QFETCH(int, newModuleType);

    const unitlink::Identification result = identifyUnit(banner, moduleType, 7);
    // The flag and the message must agree: a mismatch has a text, and a match has none.
    QCOMPARE(result.typeMismatch, !message.isEmpty());
    QCOMPARE(result.message, message);
    QCOMPARE(result.moduleType, newModuleType);
}

void tst_Identification::mismatchStillGivesVersion()
{
    // Both results change at once here: the type goes from 2 to 1, and version 2.2 raises the
    // length from 7 to 8.
    const unitlink::Identification result = identifyUnit("Kestrova COMLI ver 2.2\r\n", 2, 7);
    QVERIFY(result.typeMismatch);
    QCOMPARE(result.firmwareVersion, QByteArray("2.2"));
    QCOMPARE(result.blockLength, 8);
    QCOMPARE(result.moduleType, 1);
}

QTEST_APPLESS_MAIN(tst_Identification)
#include "tst_identification.moc"
