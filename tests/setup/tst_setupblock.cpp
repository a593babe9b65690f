#include "setup/setupblock.h"
#include "setup/windowsetup.h"

#include <QTest>

#include <algorithm>

// Allows whole sets of controls to be stored as cells of the data tables.
Q_DECLARE_METATYPE(setup::SetupControls)

namespace {

// The controls as the window has them at start.
setup::SetupControls startControls()
{
    // Taken from the window's own code, so the rows rely on its values: baud position 5, checksum
    // on, no parity, 8 bits, and the radio choice that gives code 2. A change there alters the
    // expected bytes of nearly every row.
    return setup::WindowSetup::startControls();
}

setup::SetupBlock blockFromHex(const char *head, std::uint8_t rest = 0xFF)
{
    const QByteArray bytes = QByteArray::fromHex(head);
    setup::SetupBlock block;
    // The whole block is filled first and the head is then copied over its start; the other order
    // would wipe out the head. The head must not be longer than the block, as the copy does not
    // check the length.
    block.fill(rest);
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

QByteArray bytesOf(const setup::SetupBlock &block)
{
    // The length is given explicitly because blocks may contain zero bytes, at which a plain C
    // string would end.
    return QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size()));
}

} // namespace

class TestSetupBlock : public QObject {
    Q_OBJECT
private slots:
    void startBuild();
    void build_data();
    void build();
    void apply_data();
    void apply();
    void applyThenBuild_data();
    void applyThenBuild();
    void parseCharDelay_data();
    void parseCharDelay();
};

void TestSetupBlock::startBuild()
{
    setup::SetupValues values;
    // The delay is an input, as it is taken from the values and not from the control's text. The
    // other values are outputs here and are compared after the build.
    values.charDelay = 15;
    const setup::SetupBlock block = setup::buildSetupBlock(startControls(), values, "1.1");

    QByteArray expected = QByteArray::fromHex("10202020FE0204400F");
    // Nine bytes of content and 119 of filling make 128. The head reads: 10, three blanks for the
    // ID, FE for the baud rate, 02 for the radio, 04 for the flags, 40, and 0F for the delay of
    // 15.
    expected.append(119, char(0xFF));
    // Comparing as spaced hex makes a failure readable byte by byte.
    QCOMPARE(bytesOf(block).toHex(' '), expected.toHex(' '));
    QCOMPARE(values.unitId, QByteArray("   "));
    QCOMPARE(values.flagsByte, 4);
    QCOMPARE(values.baudCode, 254);
    QCOMPARE(values.radioCode, 2);
    QCOMPARE(values.charDelay, 15);
}

void TestSetupBlock::build_data()
{
    QTest::addColumn<setup::SetupControls>("controls");
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<int>("baudBefore");
    QTest::addColumn<int>("radioBefore");
    QTest::addColumn<int>("charDelay");
    QTest::addColumn<QByteArray>("head"); // bytes 0 to 8, as hex

    const setup::SetupControls start = startControls();
    // Every call works on its own copy of the start controls, so a row's change never reaches the
    // rows after it.
    auto with = [&](auto change) {
        setup::SetupControls c = start;
        change(c);
        return c;
    };
    const QByteArray v11("1.1");

    // All flags together fill byte 6: 0x80 for 7 bits, 0x40 for hardware handshake, 0x20 for ID
    // mode, 0x10 for repeater mode, 0x08 for complement, 0x04 for checksum and 0x03 for odd parity
    // add up to 0xFF.
    QTest::newRow("every flag") << with([](auto &c) {
        c.complement = c.repeaterMode = c.idMode = c.hardHand = true;
        c.antKar = 1;
        c.paritetsbits = 2;
    }) << v11 << 0 << 0 << 15 << QByteArray("10202020FE02FF400F");
    // Checksum is the one flag set at start, so clearing it leaves 0x00. In the rows below its
    // 0x04 is still included: even parity gives 0x06 and odd parity 0x07.
    QTest::newRow("no flag") << with([](auto &c) { c.checkSum = false; }) << v11 << 0 << 0 << 15
                             << QByteArray("10202020FE0200400F");
    QTest::newRow("even parity") << with([](auto &c) { c.paritetsbits = 1; }) << v11 << 0 << 0 << 15
                                 << QByteArray("10202020FE0206400F");
    QTest::newRow("odd parity") << with([](auto &c) { c.paritetsbits = 2; }) << v11 << 0 << 0 << 15
                                << QByteArray("10202020FE0207400F");
    // A list with nothing selected counts as no parity, unlike the baud and radio lists, where the
    // previous code is kept.
    QTest::newRow("no parity selected") << with([](auto &c) { c.paritetsbits = -1; }) << v11 << 0
                                        << 0 << 15 << QByteArray("10202020FE0204400F");
    QTest::newRow("7 bits") << with([](auto &c) { c.antKar = 1; }) << v11 << 0 << 0 << 15
                            << QByteArray("10202020FE0284400F");
    QTest::newRow("hidden hardware handshake") << with([](auto &c) { c.hardHand = true; }) << v11
                                               << 0 << 0 << 15 << QByteArray("10202020FE0244400F");
    QTest::newRow("ID mode") << with([](auto &c) { c.idMode = true; }) << v11 << 0 << 0 << 15
                             << QByteArray("10202020FE0224400F");

    // Indexed by list position. From one position to the next the code in byte 4 gains the next
    // lower bit: C0, E0, F0, and so on up to FF.
    const char *baudHeads[] = { "10202020C00204400F", "10202020E00204400F", "10202020F00204400F",
        "10202020F80204400F", "10202020FC0204400F", "10202020FE0204400F", "10202020FF0204400F" };
    for (int p = 0; p < 7; ++p)
        QTest::addRow("baud position %d", p) << with([p](auto &c) { c.baudrate = p; }) << v11 << 0
                                             << 0 << 15 << QByteArray(baudHeads[p]);
    QTest::newRow("no baud selected keeps code")
        << with([](auto &c) { c.baudrate = -1; }) << v11 << 0x77 << 0 << 15
        << QByteArray("1020202077020440"
                      "0F");

    // Byte 7 depends on the radio code: 0x80 for code 0 and 0x40 for the other codes tested. The
    // code before is 2 in both rows, to show that a selection replaces it.
    QTest::newRow("radio position 1 is code 0") << with([](auto &c) { c.hfValg = 1; }) << v11 << 0
                                                << 2 << 15 << QByteArray("10202020FE0004800F");
    QTest::newRow("radio position 2 is code 1") << with([](auto &c) { c.hfValg = 2; }) << v11 << 0
                                                << 2 << 15 << QByteArray("10202020FE0104400F");
    QTest::newRow("no radio selected keeps 0") << with([](auto &c) { c.hfValg = -1; }) << v11 << 0
                                               << 0 << 15 << QByteArray("10202020FE0004800F");
    QTest::newRow("no radio selected keeps 1") << with([](auto &c) { c.hfValg = -1; }) << v11 << 0
                                               << 1 << 15 << QByteArray("10202020FE0104400F");
    // Even a code that no list position stands for is kept, and byte 7 is derived from the kept
    // code: 9 gives 0x40, while a kept 0 gives 0x80.
    QTest::newRow("no radio selected keeps 9") << with([](auto &c) { c.hfValg = -1; }) << v11 << 0
                                               << 9 << 15 << QByteArray("10202020FE0904400F");

    // A short ID is filled up with blanks to three bytes, so "AB" becomes 41 42 20.
    QTest::newRow("ID AB") << with([](auto &c) { c.idText = "AB"; }) << v11 << 0 << 0 << 15
                           << QByteArray("10414220FE0204400F");
    QTest::newRow("ID ABC") << with([](auto &c) { c.idText = "ABC"; }) << v11 << 0 << 0 << 15
                            << QByteArray("10414243FE0204400F");
    QTest::newRow("ID longer than 3 is cut") << with([](auto &c) { c.idText = "ABCD"; }) << v11 << 0
                                             << 0 << 15 << QByteArray("10414243FE0204400F");
    QTest::newRow("ID of 8-bit bytes") << with([](auto &c) { c.idText = "\xE6\x80\xFF"; }) << v11
                                       << 0 << 0 << 15 << QByteArray("10E680FFFE0204400F");
    // The ID is stored whether or not ID mode is on. The flags stay at 0x04, which shows that the
    // text does not switch the mode on.
    QTest::newRow("ID taken without ID mode") << with([](auto &c) {
        c.idText = "Q";
        c.idMode = false;
    }) << v11 << 0 << 0 << 15 << QByteArray("10512020FE0204400F");

    for (const char *version : { "1.1", "2.0", "2.1", "2.2" })
        QTest::addRow("delay under firmware %s", version)
            << start << QByteArray(version) << 0 << 0 << 200 << QByteArray("10202020FE020440C8");
    // The version has to match exactly. A blank at either end, a missing digit, a letter behind or
    // a comma is enough to leave the delay out, and byte 8 is then FF instead of C8 for 200.
    for (const char *version : { "1.0", "2.3", "1.1 ", " 2.0", "2.", "", "11", "2.2a", "1,1" })
        QTest::addRow("no delay under firmware '%s'", version)
            << start << QByteArray(version) << 0 << 0 << 200 << QByteArray("10202020FE020440FF");
    // Byte 8 is FF both for a delay of 255 and for no delay, so the block alone cannot tell the
    // two apart.
    QTest::newRow("delay 255 looks like no delay")
        << start << v11 << 0 << 0 << 255 << QByteArray("10202020FE020440FF");
}

void TestSetupBlock::build()
{
    QFETCH(setup::SetupControls, controls);
    QFETCH(QByteArray, firmware);
    QFETCH(int, baudBefore);
    QFETCH(int, radioBefore);
    QFETCH(int, charDelay);
    QFETCH(QByteArray, head);

    setup::SetupValues values;
    values.baudCode = baudBefore;
    values.radioCode = radioBefore;
    values.charDelay = charDelay;
    // The flags and the ID are preset to values that no row expects, so the comparisons below fail
    // if the build leaves either of them unchanged.
    values.flagsByte = 0x5A; // never kept
    values.unitId = "old";
    const setup::SetupBlock block = setup::buildSetupBlock(controls, values, firmware);

    QByteArray expected = QByteArray::fromHex(head);
    // A mistyped head is caught here; with another length the filling would no longer bring the
    // block to 128 bytes.
    QCOMPARE(expected.size(), 9);
    expected.append(119, char(0xFF));
    QCOMPARE(bytesOf(block).toHex(' '), expected.toHex(' '));
    QCOMPARE(values.unitId, expected.mid(1, 3));
    // The cast to an unsigned byte comes first because char may be signed: FE would otherwise turn
    // into -2 and not into 254.
    QCOMPARE(values.baudCode, int(std::uint8_t(expected[4])));
    QCOMPARE(values.radioCode, int(std::uint8_t(expected[5])));
    QCOMPARE(values.flagsByte, int(std::uint8_t(expected[6])));
    // The delay in the values stays as given even where the firmware takes none and the block
    // carries FF.
    QCOMPARE(values.charDelay, charDelay);
}

void TestSetupBlock::apply_data()
{
    QTest::addColumn<QByteArray>("head"); // bytes 0 to 8, as hex; the rest 0xFF
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<setup::SetupControls>("before");
    QTest::addColumn<setup::SetupControls>("after");
    QTest::addColumn<QByteArray>("unitId");
    QTest::addColumn<int>("charDelay");

    const setup::SetupControls start = startControls();
    // What the start block shows, changed by each row.
    auto shown = [&](auto change) {
        setup::SetupControls c = start;
        c.idText = "   ";
        change(c);
        return c;
    };
    const QByteArray v11("1.1");
    const auto same = [](auto &) {};

    QTest::newRow("start block") << QByteArray("10202020FE0204400F") << v11 << start << shown(same)
                                 << QByteArray("   ") << 15;
    QTest::newRow("lead byte 0 is taken like any other")
        << QByteArray("00202020FE0204400F") << v11 << start << shown(same) << QByteArray("   ")
        << 15;
    // The flags byte is FF, yet repeaterMode is missing from the expected controls: applying a
    // block does not carry bit 0x10 back to its check box.
    QTest::newRow("every flag") << QByteArray("10202020FE02FF400F") << v11 << start
                                << shown([](auto &c) {
                                       c.complement = c.idMode = c.hardHand = true;
                                       c.antKar = 1;
                                       c.paritetsbits = 2;
                                   })
                                << QByteArray("   ") << 15;
    QTest::newRow("no flag") << QByteArray("10202020FE0200400F") << v11 << start
                             << shown([](auto &c) { c.checkSum = false; }) << QByteArray("   ")
                             << 15;
    QTest::newRow("even parity") << QByteArray("10202020FE0202400F") << v11 << start
                                 << shown([](auto &c) {
                                        c.checkSum = false;
                                        c.paritetsbits = 1;
                                    })
                                 << QByteArray("   ") << 15;
    {
        // The two parity bits have four values: 0 selects none, 2 even and 3 odd, while 1 leaves
        // the list as it was. To show this, the rows start once from odd and once from no
        // selection, and both come out unchanged.
        setup::SetupControls odd = start;
        odd.paritetsbits = 2;
        QTest::newRow("parity bits 1 leave odd") << QByteArray(
            "10202020FE0201400F") << v11 << odd << shown([](auto &c) {
            c.checkSum = false;
            c.paritetsbits = 2;
        }) << QByteArray("   ") << 15;
        setup::SetupControls none = start;
        none.paritetsbits = -1;
        QTest::newRow("parity bits 1 leave nothing selected") << QByteArray(
            "10202020FE0201400F") << v11 << none << shown([](auto &c) {
            c.checkSum = false;
            c.paritetsbits = -1;
        }) << QByteArray("   ") << 15;
    }
    {
        setup::SetupControls repeater = start;
        repeater.repeaterMode = true;
        QTest::newRow("repeater bit not restored")
            << QByteArray("10202020FE0210400F") << v11 << start
            << shown([](auto &c) { c.checkSum = false; }) << QByteArray("   ") << 15;
        // The reverse case: with the bit clear, a box that was checked stays checked. Applying
        // neither sets nor clears it.
        QTest::newRow("repeater check box left checked") << QByteArray(
            "10202020FE0200400F") << v11 << repeater << shown([](auto &c) {
            c.checkSum = false;
            c.repeaterMode = true;
        }) << QByteArray("   ") << 15;
    }

    // The same codes in the same order as in the build table, now read in the other direction. The
    // hex digits come out in lower case, which fromHex() accepts as well.
    const int baudCodes[] = { 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF };
    for (int p = 0; p < 7; ++p)
        QTest::addRow("baud code %02X", baudCodes[p])
            << (QByteArray("10202020") + QByteArray::number(baudCodes[p], 16) + "0204400F") << v11
            << start << shown([p](auto &c) { c.baudrate = p; }) << QByteArray("   ") << 15;
    // An unknown code clears the selection, but the byte itself is still stored in the values.
    // That is how a later build can keep it.
    for (const char *code : { "00", "77", "FD", "80" })
        QTest::addRow("unknown baud code %s selects nothing", code)
            << (QByteArray("10202020") + code + "0204400F") << v11 << start
            << shown([](auto &c) { c.baudrate = -1; }) << QByteArray("   ") << 15;

    QTest::newRow("radio code 0") << QByteArray("10202020FE0004800F") << v11 << start
                                  << shown([](auto &c) { c.hfValg = 1; }) << QByteArray("   ")
                                  << 15;
    QTest::newRow("radio code 1") << QByteArray("10202020FE0104400F") << v11 << start
                                  << shown([](auto &c) { c.hfValg = 2; }) << QByteArray("   ")
                                  << 15;
    for (const char *code : { "03", "FF", "80" })
        QTest::addRow("unknown radio code %s selects nothing", code)
            << (QByteArray("10202020FE") + code + "04400F") << v11 << start
            << shown([](auto &c) { c.hfValg = -1; }) << QByteArray("   ") << 15;

    // The control and the value part here: the text shows "1", the lowest delay that passes the
    // range check, while the value keeps the 0 from the block.
    QTest::newRow("delay 0 shows 1")
        << QByteArray("10202020FE02044000") << v11 << start
        << shown([](auto &c) { c.karDelay = "1"; }) << QByteArray("   ") << 0;
    QTest::newRow("delay 255") << QByteArray("10202020FE020440FF") << v11 << start
                               << shown([](auto &c) { c.karDelay = "255"; }) << QByteArray("   ")
                               << 255;
    for (const char *version : { "2.0", "2.1", "2.2" })
        QTest::addRow("delay under firmware %s", version)
            << QByteArray("10202020FE020440C8") << QByteArray(version) << start
            << shown([](auto &c) { c.karDelay = "200"; }) << QByteArray("   ") << 200;
    // Under these versions byte 8 is not read. It holds C8, which would be 200, but both the text
    // and the value become 15.
    for (const char *version : { "1.0", "3.0", "", "2.2 " })
        QTest::addRow("delay 15 under firmware '%s'", version)
            << QByteArray("10202020FE020440C8") << QByteArray(version) << start << shown(same)
            << QByteArray("   ") << 15;
    QTest::newRow("delay 0 ignored under firmware 1.0")
        << QByteArray("10202020FE02044000") << QByteArray("1.0") << start << shown(same)
        << QByteArray("   ") << 15;

    QTest::newRow("ID AB and blank")
        << QByteArray("10414220FE0204400F") << v11 << start
        << shown([](auto &c) { c.idText = "AB "; }) << QByteArray("AB ") << 15;
    QTest::newRow("ID of blanks kept")
        << QByteArray("10202041FE0204400F") << v11 << start
        << shown([](auto &c) { c.idText = "  A"; }) << QByteArray("  A") << 15;
    QTest::newRow("ID of 8-bit bytes")
        << QByteArray("10E680FFFE0204400F") << v11 << start
        << shown([](auto &c) { c.idText = "\xE6\x80\xFF"; }) << QByteArray("\xE6\x80\xFF") << 15;
    // The text ends at the zero byte and shows "A", while the stored ID keeps all three bytes. The
    // length 3 is needed because a QByteArray made from the literal alone would also stop at the
    // zero.
    QTest::newRow("ID with a zero byte")
        << QByteArray("10410042FE0204400F") << v11 << start
        << shown([](auto &c) { c.idText = "A"; }) << QByteArray("A\0B", 3) << 15;
    QTest::newRow("ID starting with a zero byte")
        << QByteArray("10004142FE0204400F") << v11 << start << shown([](auto &c) { c.idText = ""; })
        << QByteArray("\0AB", 3) << 15;
}

void TestSetupBlock::apply()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, firmware);
    QFETCH(setup::SetupControls, before);
    QFETCH(setup::SetupControls, after);
    QFETCH(QByteArray, unitId);
    QFETCH(int, charDelay);

    const setup::SetupBlock block = blockFromHex(head.constData());
    setup::SetupValues values;
    // No row expects 77, so the check of the delay proves that it is always replaced, also under
    // firmware that carries none.
    values.charDelay = 77;
    const setup::SetupControls shown = setup::applySetupBlock(block, firmware, values, before);

    QCOMPARE(values.unitId, unitId);
    // The codes are compared with the raw bytes of the block, so unknown codes too must arrive in
    // the values unaltered.
    QCOMPARE(values.baudCode, int(block[4]));
    QCOMPARE(values.radioCode, int(block[5]));
    QCOMPARE(values.flagsByte, int(block[6]));
    QCOMPARE(values.charDelay, charDelay);

    // The fields are compared one at a time so that a failure names the control that is wrong.
    QCOMPARE(shown.idText, after.idText);
    QCOMPARE(shown.baudrate, after.baudrate);
    QCOMPARE(shown.hfValg, after.hfValg);
    QCOMPARE(shown.paritetsbits, after.paritetsbits);
    QCOMPARE(shown.karDelay, after.karDelay);
    QCOMPARE(shown.antKar, after.antKar);
    QCOMPARE(shown.checkSum, after.checkSum);
    QCOMPARE(shown.complement, after.complement);
    QCOMPARE(shown.repeaterMode, after.repeaterMode);
    QCOMPARE(shown.idMode, after.idMode);
    QCOMPARE(shown.hardHand, after.hardHand);
}

// A block taken from a unit or a file and built again at once, as a program
// exchange right after a read does: the validation reads back what apply showed.
void TestSetupBlock::applyThenBuild_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<QByteArray>("in"); // bytes 0 to 8, as hex; the rest 0xFF
    QTest::addColumn<QByteArray>("out");

    const QByteArray v11("1.1");
    QTest::newRow("start block") << v11 << QByteArray("10202020FE0204400F")
                                 << QByteArray("10202020FE0204400F");
    // Applying shows "1" for the delay 0, and that text is what gets parsed and built, so 00
    // returns as 01.
    QTest::newRow("delay 0 comes back as 1")
        << v11 << QByteArray("10202020FE02044000") << QByteArray("10202020FE02044001");
    // Byte 7 is not carried over but worked out again from the radio code, so a 40 that does not
    // fit code 0 is replaced by 80.
    QTest::newRow("radio code 0 kept with byte 7 128")
        << v11 << QByteArray("10202020FE0004400F") << QByteArray("10202020FE0004800F");
    QTest::newRow("radio code 1 kept with byte 7 64")
        << v11 << QByteArray("10202020FE0104800F") << QByteArray("10202020FE0104400F");
    // Code 7 selects nothing in the list, and a build without a selection takes the code from the
    // values, where applying has put it.
    QTest::newRow("unknown radio code kept")
        << v11 << QByteArray("10202020FE0704400F") << QByteArray("10202020FE0704400F");
    QTest::newRow("unknown baud code kept") << v11
                                            << QByteArray("1020202077020440"
                                                          "0F")
                                            << QByteArray("1020202077020440"
                                                          "0F");
    QTest::newRow("8-bit ID unchanged")
        << v11 << QByteArray("10E680FFFE0204400F") << QByteArray("10E680FFFE0204400F");
    // The zero byte cuts the text to "A", and building pads it with blanks: 41 00 42 returns as 41
    // 20 20.
    QTest::newRow("ID cut at zero byte and padded")
        << v11 << QByteArray("10410042FE0204400F") << QByteArray("10412020FE0204400F");
    // Bit 0x10 is not shown by the controls, whose box is clear at start, so 14 is rebuilt as 04.
    QTest::newRow("repeater bit dropped")
        << v11 << QByteArray("10202020FE0214400F") << QByteArray("10202020FE0204400F");
    // Parity value 1 leaves the list at its start position, which is none. The 01 is therefore
    // lost and 05 becomes 04.
    QTest::newRow("parity bits 1 become the start list's none")
        << v11 << QByteArray("10202020FE0205400F") << QByteArray("10202020FE0204400F");
    QTest::newRow("lead byte and byte 7 rebuilt")
        << v11 << QByteArray("55202020FE0204000F") << QByteArray("10202020FE0204400F");
    QTest::newRow("firmware 1.0 carries no delay") << QByteArray(
        "1.0") << QByteArray("10202020FE02044000") << QByteArray("10202020FE020440FF");
}

void TestSetupBlock::applyThenBuild()
{
    QFETCH(QByteArray, firmware);
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);

    setup::SetupValues values;
    const setup::SetupControls shown
        = setup::applySetupBlock(blockFromHex(in.constData()), firmware, values, startControls());
    // The delay takes the way through the shown text, and this must happen before the build, which
    // reads it from the values. The range check in between is the condition for building.
    values.charDelay = setup::parseCharDelay(shown.karDelay);
    QVERIFY(setup::charDelayInRange(values.charDelay));
    const setup::SetupBlock rebuilt = setup::buildSetupBlock(shown, values, firmware);

    QCOMPARE(bytesOf(rebuilt).toHex(' '), bytesOf(blockFromHex(out.constData())).toHex(' '));
}

void TestSetupBlock::parseCharDelay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("passes");

    // The allowed range is 1 to 255. Text that is not a number gives -1, which is outside it, so
    // the one range check refuses both unreadable and unsuitable input.
    QTest::newRow("0") << "0" << 0 << false;
    QTest::newRow("1") << "1" << 1 << true;
    QTest::newRow("15") << "15" << 15 << true;
    QTest::newRow("255") << "255" << 255 << true;
    QTest::newRow("256") << "256" << 256 << false;
    QTest::newRow("-5") << "-5" << -5 << false;
    QTest::newRow("-0") << "-0" << 0 << false;
    QTest::newRow("+5") << "+5" << 5 << true;
    QTest::newRow("leading zero 015") << "015" << 15 << true;
    QTest::newRow("abc") << "abc" << -1 << false;
    QTest::newRow("empty") << "" << -1 << false;
    QTest::newRow("blanks only") << "   " << -1 << false;
    // Hex numbers are marked by $, x or 0x, with the letters in either case: $FF is 255 and x1F is
    // 31. Without a mark the digits are decimal, which is why 1F is refused further down.
    QTest::newRow("dollar FF") << "$FF" << 255 << true;
    QTest::newRow("dollar ff") << "$ff" << 255 << true;
    QTest::newRow("dollar 0F") << "$0F" << 15 << true;
    QTest::newRow("0x0f") << "0x0f" << 15 << true;
    QTest::newRow("0X1F") << "0X1F" << 31 << true;
    QTest::newRow("x1F") << "x1F" << 31 << true;
    QTest::newRow("X1f") << "X1f" << 31 << true;
    // Blanks are skipped in front only. Behind or inside the number they make it invalid, and so
    // does a tab in any case tested here.
    QTest::newRow("blank in front") << " 7" << 7 << true;
    QTest::newRow("blanks in front of hex") << "  $A" << 10 << true;
    QTest::newRow("blank behind") << "7 " << -1 << false;
    QTest::newRow("blank inside") << "1 2" << -1 << false;
    QTest::newRow("tab in front") << "\t7" << -1 << false;
    QTest::newRow("blank after sign") << "- 5" << -1 << false;
    QTest::newRow("dollar alone") << "$" << -1 << false;
    QTest::newRow("0x alone") << "0x" << -1 << false;
    QTest::newRow("x alone") << "x" << -1 << false;
    QTest::newRow("sign alone") << "-" << -1 << false;
    QTest::newRow("plus alone") << "+" << -1 << false;
    // A sign is accepted only directly before decimal digits, so neither order of sign and $ is
    // valid.
    QTest::newRow("sign before dollar") << "-$5" << -1 << false;
    QTest::newRow("sign after dollar") << "$-5" << -1 << false;
    QTest::newRow("two signs") << "--5" << -1 << false;
    QTest::newRow("hex digit in decimal") << "1F" << -1 << false;
    QTest::newRow("not a hex digit") << "$1G" << -1 << false;
    // Just a single 0 may stand before the x.
    QTest::newRow("00x5") << "00x5" << -1 << false;
    QTest::newRow("decimal point") << "1.5" << -1 << false;
    QTest::newRow("exponent") << "1e2" << -1 << false;
    // A decimal digit of another script, of a kind that QChar::isDigit() accepts; the parser takes
    // ASCII digits only.
    QTest::newRow("arabic-indic digit") << QString(QChar(0x0663)) << -1 << false;
    QTest::newRow("full-width digit") << QString(QChar(0xFF17)) << -1 << false;
    // Numbers that fit 32 bits are returned as they are and fail on the range alone; one more
    // gives -1.
    QTest::newRow("largest 32-bit") << "2147483647" << 2147483647 << false;
    QTest::newRow("beyond 32 bits") << "2147483648" << -1 << false;
    // Written as a difference because 2147483648 does not fit an int. Negating it directly would
    // give a wider type than the column has.
    QTest::newRow("smallest 32-bit") << "-2147483648" << int(-2147483647 - 1) << false;
    QTest::newRow("below 32 bits") << "-2147483649" << -1 << false;
    QTest::newRow("largest 32-bit hex") << "$7FFFFFFF" << 2147483647 << false;
    // This bit pattern would be a negative 32-bit number, but the text is treated as too large and
    // does not wrap around.
    QTest::newRow("hex beyond 32 bits") << "$80000000" << -1 << false;
    QTest::newRow("very long number") << QString(40, u'9') << -1 << false;
    // The value sets the limit and not the length: 41 characters are fine when the leading ones
    // are zeros, while forty nines are refused.
    QTest::newRow("long zeros then 5") << QString(40, u'0') + u'5' << 5 << true;
}

void TestSetupBlock::parseCharDelay()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QFETCH(bool, passes);

    const qint32 parsed = setup::parseCharDelay(text);
    // The number is checked apart from the range, because a refusal alone would not show whether
    // "256" was read as 256 or as unreadable text.
    QCOMPARE(parsed, number);
    QCOMPARE(setup::charDelayInRange(parsed), passes);
}

// These tests handle only data, so an application object without a graphical interface is enough
// and no display is needed.
QTEST_GUILESS_MAIN(TestSetupBlock)
#include "tst_setupblock.moc"
