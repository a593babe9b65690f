// SPDX-License-Identifier: GPL-3.0-or-later
#include "setup/setupfile.h"
#include "setup/setupjson.h"
#include "setup/setupview.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Fills the whole block with rest first and then lays the decoded head over its start, so "1030"
// with rest 0xFF gives 10 30 ff ff and so on. An empty head leaves nothing but rest. The copy has
// no bounds check, so head must not decode to more bytes than the block holds.
setup::SetupBlock blockFromHex(const QByteArray &head, std::uint8_t rest = 0xFF)
{
    const QByteArray bytes = QByteArray::fromHex(head);
    setup::SetupBlock block;
    block.fill(rest);
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

// The size is passed along because a block may hold zero bytes, which would end a plain C string.
// As hex, both sides of a failed QCOMPARE can be read.
QByteArray hexOf(const setup::SetupBlock &block)
{
    return QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size()))
        .toHex();
}

// The window's block at start with the ID 001 and ID mode on, a delay of 20.
const QByteArray Plain = "10303031fe02244014";

// The JSON form of a block with one member's value replaced, as a hand edit leaves it.
QByteArray edited(const setup::SetupBlock &block, const QByteArray &key, const QByteArray &value)
{
    QByteArray text = setup::setupJsonText(block);
    // The value part is lazy, so a comma at the end of the line falls into group 1 and not into
    // the value. The pattern needs each member on a line of its own, and the quotes around the key
    // keep id from matching idMode.
    const QRegularExpression member(
        QStringLiteral("\"%1\": [^\\n]*?(,?)\\n").arg(QString::fromLatin1(key)));
    // The \1 puts the captured comma back, so a member in the middle keeps its comma and the last
    // one stays without. A key that is not found leaves the text unchanged.
    const QString replaced = QString::fromUtf8(text).replace(
        member, QStringLiteral("\"%1\": %2\\1\n").arg(QString::fromLatin1(key), value));
    return replaced.toUtf8();
}

} // namespace

// Qt Test calls a test once for each row added by the slot of the same name ending in _data. The
// tests that read JSON back compare whole blocks, so a field that disturbs a neighbouring bit or
// byte fails too.
class TestSetupJson : public QObject {
    Q_OBJECT
private slots:
    void strings_data();
    void strings();
    void backByteForByte_data();
    void backByteForByte();
    void fieldEditedByHand_data();
    void fieldEditedByHand();
    void refused_data();
    void refused();
    void showJsonIsASetup();
    void filesByName();
};

// The one JSON writer of every command and the fleet's events.
void TestSetupJson::strings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("ASCII") << QStringLiteral("unit-7.eep") << QByteArray("\"unit-7.eep\"");
    QTest::newRow("Latin-1") << QString::fromUtf8("\xc3\xa6\xc3\xb8\xc3\xa5")
                             << QByteArray("\"\xc3\xa6\xc3\xb8\xc3\xa5\"");
    QTest::newRow("CJK in the BMP") << QString::fromUtf8("\xe8\xa3\x85\xe7\xbd\xae")
                                    << QByteArray("\"\xe8\xa3\x85\xe7\xbd\xae\"");
    // U+1F600 is the pair D83D DE00 in a QString and must come out as one sequence of four bytes;
    // coding each half by itself would give invalid UTF-8.
    QTest::newRow("an emoji outside the BMP") << QString::fromUtf8("unit-\xf0\x9f\x98\x80.eep")
                                              << QByteArray("\"unit-\xf0\x9f\x98\x80.eep\"");
    QTest::newRow("two emoji side by side") << QString::fromUtf8("\xf0\x9f\x98\x80\xf0\x9f\x93\xa1")
                                            << QByteArray("\"\xf0\x9f\x98\x80\xf0\x9f\x93\xa1\"");
    QTest::newRow("a flag of two code points") << QString::fromUtf8(
        "\xf0\x9f\x87\xa9\xf0\x9f\x87\xb0") << QByteArray("\"\xf0\x9f\x87\xa9\xf0\x9f\x87\xb0\"");
    // U+10FFFF is the pair DBFF DFFF, the upper end of both surrogate ranges.
    QTest::newRow("the last code point")
        << QString::fromUtf8("\xf4\x8f\xbf\xbf") << QByteArray("\"\xf4\x8f\xbf\xbf\"");
    QTest::newRow("an emoji beside escapes") << QString::fromUtf8("\"\xf0\x9f\x98\x80\\\n")
                                             << QByteArray("\"\\\"\xf0\x9f\x98\x80\\\\\\u000a\"");
    // JSON demands escapes for control characters only below U+0020; DEL and U+009B are expected
    // as escapes too.
    QTest::newRow("control characters")
        << QString::fromUtf8("\x01\x7f\xc2\x9b") << QByteArray("\"\\u0001\\u007f\\u009b\"");
    // A Windows file name may hold a surrogate without its partner.
    QTest::newRow("a high surrogate alone")
        << QString(QChar(0xD83D)) + QLatin1Char('a') << QByteArray("\"\\ud83da\"");
    QTest::newRow("a low surrogate alone")
        << QLatin1Char('a') + QString(QChar(0xDE00)) << QByteArray("\"a\\ude00\"");
    // The first D83D is followed by another high surrogate, so it has no partner and is escaped
    // alone, while the second one pairs with DE00. Taking two units at each high surrogate would
    // tear the emoji apart.
    QTest::newRow("two high surrogates, then a low") << QString(QChar(0xD83D))
            + QString::fromUtf8("\xf0\x9f\x98\x80") << QByteArray("\"\\ud83d\xf0\x9f\x98\x80\"");
}

void TestSetupJson::strings()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, json);
    QByteArray out;
    setup::appendJsonObject(out, { { "k", text } });
    QCOMPARE(out, "{\"k\":" + json + '}');
    // A JSON reader gets the text back.
    QCOMPARE(QJsonDocument::fromJson(out).object().value(QLatin1String("k")).toString(), text);
}

// The 128 bytes to JSON and back, bytes no field shows included.
void TestSetupJson::backByteForByte_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("rest");
    // Bytes 1 to 3 hold the ID, 4 the RS232 baud code, 5 the radio code, 6 the flags and 8 the
    // character delay. The hex column gives these first bytes, the other column the value of the
    // bytes after them.
    QTest::newRow("the window's block") << Plain << 0xFF;
    QTest::newRow("bytes 9 to 127 not 0xff") << Plain << 0x5A;
    QTest::newRow("bytes 9 to 127 zero") << Plain << 0x00;
    QTest::newRow("another lead byte") << QByteArray("00303031fe02244014") << 0xFF;
    // Parity has two bits but only three names, so the fourth code, 1, can come back only by way
    // of the bytes member.
    QTest::newRow("a parity code of 1") << QByteArray("10303031fe02254014") << 0xFF;
    // A delay of 0 is shown as 1 in its field, so the 0 has to come from bytes.
    QTest::newRow("a character delay of 0") << QByteArray("10303031fe02244000") << 0xFF;
    QTest::newRow("a zero byte in the ID") << QByteArray("10410042fe02244014") << 0xFF;
    // Read as Latin-1 these are U+00E5, the control character U+009B and a line feed. The ID must
    // still stay on one line of the text, or the count of line feeds would be off.
    QTest::newRow("ID bytes beyond ASCII") << QByteArray("10e59b0afe02244014") << 0xFF;
    QTest::newRow("a baud code with no entry") << QByteArray("10303031070224400f") << 0xFF;
    // An edit to radio code 0 writes 0x80 into byte 7. A radio field that was not edited must
    // leave the 0xff alone.
    QTest::newRow("radio code 0 with byte 7 as 0xff") << QByteArray("10303031fe0024ff14") << 0xFF;
    QTest::newRow("radio code 1") << QByteArray("10303031fe0124400f") << 0xFF;
    QTest::newRow("repeater and every flag") << QByteArray("10303031fe02ff4014") << 0xFF;
    QTest::newRow("every byte 0") << QByteArray() << 0x00;
}

void TestSetupJson::backByteForByte()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, rest);
    setup::SetupBlock block = blockFromHex(hex, std::uint8_t(rest));
    // A tail of many values, not one run.
    if (rest == 0x5A) {
        // Here 0x5A only marks the row, as the tail is overwritten with i * 7 cut to a byte: byte
        // 9 becomes 63, byte 37 becomes 259 - 256 = 3. A byte that moved to another place is thus
        // noticed.
        for (std::size_t i = 9; i < block.size(); ++i)
            block[i] = std::uint8_t(i * 7);
    }
    const QByteArray text = setup::setupJsonText(block);
    QVERIFY(text.endsWith("}\n"));
    // Two braces and 13 members, each on its own line. The helpers that edit or drop a member by
    // its line depend on this layout.
    QCOMPARE(text.count('\n'), 15);
    QCOMPARE(hexOf(setup::setupFromJsonText(text)), hexOf(block));
}

// A field that says otherwise than `bytes` shows it wins; every other bit stays.
void TestSetupJson::fieldEditedByHand_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("RS232 baud rate") << Plain << QByteArray("rs232BaudRate") << QByteArray("19200")
                                     << QByteArray("10303031ff02244014");
    // A code without a baud rate in the list is given as an object, and its number goes into byte
    // 4 unchanged.
    QTest::newRow("a baud code with no entry")
        << Plain << QByteArray("rs232BaudRate") << QByteArray("{\"code\": 7}")
        << QByteArray("103030310702244014");
    // Two bytes change for one field: byte 5 takes the code 0 and byte 7 goes from 0x40 to 0x80.
    // The next row goes the other way, to code 2 and 0x40.
    QTest::newRow("radio code 0 sets byte 7")
        << Plain << QByteArray("radioBaudRate") << QByteArray("{\"code\": 0}")
        << QByteArray("10303031fe00248014");
    QTest::newRow("radio 1200 again sets byte 7")
        << QByteArray("10303031fe0024ff14") << QByteArray("radioBaudRate") << QByteArray("1200")
        << QByteArray("10303031fe02244014");
    // The ID always fills three bytes, so "AB" becomes 41 42 20 with a blank at the end.
    QTest::newRow("a shorter ID is padded")
        << Plain << QByteArray("id") << QByteArray("\"AB\"") << QByteArray("10414220fe02244014");
    QTest::newRow("an empty ID") << Plain << QByteArray("id") << QByteArray("\"\"")
                                 << QByteArray("10202020fe02244014");
    // Six bytes of UTF-8 in the text become three bytes of Latin-1 in the block.
    QTest::newRow("an ID beyond ASCII")
        << Plain << QByteArray("id") << QByteArray("\"\xc3\xa6\xc3\xb8\xc3\xa5\"")
        << QByteArray("10e6f8e5fe02244014");
    // ID mode is bit 0x20 of byte 6, so 0x24 becomes 0x04 and the checksum bit 0x04 stays. The
    // other flag rows change their own bits in the same way.
    QTest::newRow("ID mode off") << Plain << QByteArray("idMode") << QByteArray("false")
                                 << QByteArray("10303031fe02044014");
    QTest::newRow("seven bits") << Plain << QByteArray("bitsPerCharacter") << QByteArray("7")
                                << QByteArray("10303031fe02a44014");
    // Odd parity is the code 3 in the low two bits: 0x25 becomes 0x27.
    QTest::newRow("odd parity over a code of 1")
        << QByteArray("10303031fe02254014") << QByteArray("parity") << QByteArray("\"odd\"")
        << QByteArray("10303031fe02274014");
    // Only the checksum bit goes, 0x25 to 0x21. Writing the parity back from its name would lose
    // the code 1.
    QTest::newRow("a code of 1 stays under an unchanged parity")
        << QByteArray("10303031fe02254014") << QByteArray("checksum") << QByteArray("false")
        << QByteArray("10303031fe02214014");
    QTest::newRow("checksum off") << Plain << QByteArray("checksum") << QByteArray("false")
                                  << QByteArray("10303031fe02204014");
    QTest::newRow("complement on") << Plain << QByteArray("complement") << QByteArray("true")
                                   << QByteArray("10303031fe022c4014");
    QTest::newRow("repeater mode on") << Plain << QByteArray("repeaterMode") << QByteArray("true")
                                      << QByteArray("10303031fe02344014");
    QTest::newRow("handshake on") << Plain << QByteArray("handshake") << QByteArray("true")
                                  << QByteArray("10303031fe02644014");
    QTest::newRow("character delay") << Plain << QByteArray("characterDelay") << QByteArray("255")
                                     << QByteArray("10303031fe022440ff");
    QTest::newRow("a delay of 0 shown as 1 stays 0 when not edited")
        << QByteArray("10303031fe02244000") << QByteArray("handshake") << QByteArray("true")
        << QByteArray("10303031fe02644000");
    // A number counts by its value and not by its spelling, so 42.0 is 0x2a; a real fraction such
    // as 1.5 is refused.
    QTest::newRow("a number written as a decimal")
        << Plain << QByteArray("characterDelay") << QByteArray("42.0")
        << QByteArray("10303031fe0224402a");
}

void TestSetupJson::fieldEditedByHand()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);
    // Bytes 9 to 127 not as the window builds them: they must stay.
    const setup::SetupBlock block = blockFromHex(hex, 0x11);
    const QByteArray text = edited(block, key, value);
    // Guards the test itself: a key that the pattern did not find would leave the text as it was,
    // and this shows it at once.
    QVERIFY2(text != setup::setupJsonText(block), text.constData());
    QCOMPARE(hexOf(setup::setupFromJsonText(text)), hexOf(blockFromHex(expected, 0x11)));
}

void TestSetupJson::refused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    const setup::SetupBlock block = blockFromHex(Plain);
    const QByteArray text = setup::setupJsonText(block);
    // Drops the line that names the key. If that was the last member, the line before it ends in a
    // comma that JSON forbids, and the text would be refused as not JSON instead of for the
    // missing key; the final replace removes that comma.
    const auto without = [&text](const char *key) {
        QByteArray shorter;
        for (const QByteArray &line : text.split('\n')) {
            if (!line.contains(QByteArray("\"") + key + '"'))
                shorter += line + '\n';
        }
        return shorter.replace(",\n}", "\n}");
    };

    QTest::newRow("not JSON") << QByteArray("{\"id\": ") << "not a setup in JSON";
    QTest::newRow("an array") << QByteArray("[1, 2]")
                              << "not a setup in JSON: the text is no object";
    // The text now also lacks "parity", so this row fixes the order too: an unknown key is
    // reported before a missing one.
    QTest::newRow("an unknown key") << QByteArray(text).replace("\"parity\"", "\"paritet\"")
                                    << "\"paritet\" is no key of a setup";
    // QJsonDocument keeps just one value for a repeated key, so its object alone cannot show the
    // repetition.
    QTest::newRow("a key given twice")
        << QByteArray(text).replace("\"checksum\": true", "\"checksum\": true, \"checksum\": false")
        << "\"checksum\" is given more than once";
    QTest::newRow("a field missing") << without("handshake") << "\"handshake\" is missing";
    QTest::newRow("bytes missing") << without("bytes") << "\"bytes\" is missing";
    // Without the first two digits 127 bytes are left.
    QTest::newRow("bytes too short") << QByteArray(text).replace("\"bytes\": \"10", "\"bytes\": \"")
                                     << "\"bytes\" is not the 128 bytes of a setup in hex";
    // QByteArray::fromHex skips characters that are no hex digits, and the 255 digits left here
    // still decode to 128 bytes. Counting the decoded bytes would not catch this.
    QTest::newRow("bytes not hex") << QByteArray(text).replace("\"bytes\": \"10", "\"bytes\": \"1x")
                                   << "\"bytes\" is not the 128 bytes";
    QTest::newRow("another format")
        << edited(block, "format", "2") << "\"format\" is 2; this program reads setups of format 1";
    QTest::newRow("a baud rate outside its list")
        << edited(block, "rs232BaudRate", "9601")
        << "\"rs232BaudRate\" is 9601, not one of 300, 600, 1200, 2400, 4800, 9600, 19200 or "
           "{\"code\": 0 to 255}";
    QTest::newRow("a baud rate as text") << edited(block, "rs232BaudRate", "\"9600\"")
                                         << "\"rs232BaudRate\" is \"9600\", not one of";
    QTest::newRow("a code beyond a byte") << edited(block, "radioBaudRate", "{\"code\": 256}")
                                          << "\"radioBaudRate\" is {\"code\":256}, not one of 1200";
    QTest::newRow("a code with another key")
        << edited(block, "radioBaudRate", "{\"code\": 2, \"x\": 1}") << "\"radioBaudRate\" is";
    QTest::newRow("parity outside its list") << edited(
        block, "parity", "\"mark\"") << "\"parity\" is \"mark\", not \"none\", \"even\" or \"odd\"";
    QTest::newRow("bits outside the list")
        << edited(block, "bitsPerCharacter", "9") << "\"bitsPerCharacter\" is 9, not 8 or 7";
    QTest::newRow("a flag as a number")
        << edited(block, "checksum", "1") << "\"checksum\" is 1, not true or false";
    // A 0 in byte 8 is shown as 1, so a 0 in the field can only be an edit, and it is refused.
    QTest::newRow("a delay of 0") << edited(block, "characterDelay", "0")
                                  << "\"characterDelay\" is 0, not a number of milliseconds from "
                                     "1 to 255";
    // Cut to a byte, 256 would turn into 0.
    QTest::newRow("a delay of 256")
        << edited(block, "characterDelay", "256") << "\"characterDelay\" is 256";
    QTest::newRow("a delay with a fraction")
        << edited(block, "characterDelay", "1.5") << "\"characterDelay\" is 1.5";
    QTest::newRow("an ID of four")
        << edited(block, "id", "\"0011\"") << "\"id\" is \"0011\", longer than 3 characters";
    // One character of three UTF-8 bytes: the length is fine, but U+88C5 has no Latin-1 byte.
    QTest::newRow("an ID beyond Latin-1")
        << edited(block, "id", "\"\xe8\xa3\x85\"")
        << "\"id\" is \"\xe8\xa3\x85\", but a unit holds only characters of Latin-1";
    QTest::newRow("an ID as a number") << edited(block, "id", "1") << "\"id\" is 1, not a text";
    // The key holds a real escape character once parsed, and the message must spell it out as the
    // text \x1b.
    QTest::newRow("a control character in a key") << QByteArray(text).replace(
        "\"parity\"", "\"pa\\u001bity\"") << "\"pa\\x1bity\" is no key of a setup";
}

void TestSetupJson::refused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    try {
        setup::setupFromJsonText(text);
        QFAIL("the text was taken");
    } catch (const setup::InOutError &e) {
        QCOMPARE(e.errorCode(), setup::InOutError::InvalidFormat);
        // The rows give only the start of a message, so the longer ones may end in the list of
        // allowed values.
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(message), e.what());
    }
}

// A line of show --json saved as a file is a setup; so is one with a byte order mark.
void TestSetupJson::showJsonIsASetup()
{
    const setup::SetupBlock block = blockFromHex(Plain, 0x00);
    QByteArray line;
    // The line carries a file name and a warning besides the setup. The reader must accept these
    // although it refuses keys it does not know.
    setup::appendShowJson(line, QStringLiteral("unit.eep"), block, { QStringLiteral("a warning") });
    QCOMPARE(hexOf(setup::setupFromJsonText(line)), hexOf(block));
    QCOMPARE(hexOf(setup::setupFromJsonText("\xEF\xBB\xBF" + setup::setupJsonText(block))),
        hexOf(block));
}

// The form by the name: *.json in any case is text, any other name the record.
void TestSetupJson::filesByName()
{
    QTemporaryDir dir;
    const setup::SetupBlock block = blockFromHex(Plain, 0x33);
    // The capitals check that the suffix is compared without regard to case.
    const QString json = dir.filePath(QStringLiteral("unit.JSON"));
    const QString eep = dir.filePath(QStringLiteral("unit.eep"));
    setup::writeSetupFileByName(json, block);
    setup::writeSetupFileByName(eep, block);
    QFile text(json);
    QVERIFY(text.open(QIODevice::ReadOnly));
    QCOMPARE(text.readAll(), setup::setupJsonText(block));
    QCOMPARE(QFileInfo(eep).size(), 128);
    QCOMPARE(hexOf(setup::readSetupFileByName(json)), hexOf(block));
    QCOMPARE(hexOf(setup::readSetupFileByName(eep)), hexOf(block));

    // A file far longer than a setup is not read into memory.
    const QString big = dir.filePath(QStringLiteral("big.json"));
    QFile file(big);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(1024 * 1024));
    // Closed before the read, so that no open handle of the test stands in its way.
    file.close();
    try {
        setup::readSetupFileByName(big);
        QFAIL("a megabyte was taken for a setup");
    } catch (const setup::InOutError &e) {
        QCOMPARE(e.errorCode(), setup::InOutError::InvalidFormat);
    }
    // The window's words for a file that is not there.
    try {
        setup::readSetupFileByName(dir.filePath(QStringLiteral("missing.json")));
        QFAIL("a missing file was read");
    } catch (const setup::InOutError &e) {
        QCOMPARE(e.errorCode(), setup::InOutError::FileNotFound);
    }
}

// No widget is used, so a core application without a display is enough. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSetupJson)
#include "tst_setupjson.moc"
