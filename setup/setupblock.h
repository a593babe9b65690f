#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>

namespace setup {

// The 128-byte setup block that units and setup files hold.
using SetupBlock = std::array<std::uint8_t, 128>;

// Byte 0 of every block this program builds. A unit's own may differ, and is taken.
inline constexpr std::uint8_t LeadByte = 16;

// Bytes 1 to 3 hold the unit ID; a shorter ID is padded with blanks.
inline constexpr qsizetype UnitIdLength = 3;
// The first UnitIdLength bytes of `id`, blanks after them up to that length.
QByteArray paddedUnitId(QByteArrayView id);
// Puts `id`, padded so, into bytes 1 to 3.
void setUnitId(SetupBlock &block, QByteArrayView id);

// The option flags of byte 6. Bits 0 and 1 hold the parity: 2 even, 3 odd, 0 none.
inline constexpr qint32 ParityMask = 0x03;
inline constexpr qint32 ParityEven = 2;
inline constexpr qint32 ParityOdd = 3;
inline constexpr qint32 CheckSumBit = 0x04;
inline constexpr qint32 ComplementBit = 0x08;
inline constexpr qint32 RepeaterBit = 0x10;
inline constexpr qint32 IdModeBit = 0x20;
inline constexpr qint32 HardHandBit = 0x40;
inline constexpr qint32 SevenBitsBit = 0x80;

// Units with firmware "1.1", "2.0", "2.1" or "2.2" have the character-delay setting
// and exchange 8 setup bytes. The whole text counts, case and all.
inline bool hasCharDelay(QByteArrayView firmwareVersion)
{
    return firmwareVersion == "1.1" || firmwareVersion == "2.0" || firmwareVersion == "2.1"
        || firmwareVersion == "2.2";
}

// How many setup bytes follow the lead byte in an exchange with a unit: the character
// delay, byte 8, is the one more that a unit with that setting has.
inline constexpr qint32 BlockLengthWithDelay = 8;
inline constexpr qint32 BlockLengthWithoutDelay = 7;

// The state of the window's setup controls, free of widgets. List positions are the
// lists' own: -1 means nothing is selected, and a position at which a list has no
// entry reads back as -1 from the real list.
struct SetupControls {
    bool checkSum = false;
    bool complement = false;
    bool repeaterMode = false;
    bool idMode = false;
    bool hardHand = false;
    int antKar = -1; // 0 = "8", 1 = "7"
    int paritetsbits = -1; // 0 = none, 1 = even, 2 = odd
    int baudrate = -1; // 0 = 300 ... 6 = 19200
    int hfValg = -1; // 0 = "1200"; 1 and 2 carry codes but have no entry
    // IDnavn, one byte per character (Latin-1 both ways, so every byte value
    // survives a trip through the edit box).
    QByteArray idText;
    QString karDelay;
};

// The window's working copies of the block's fields.
struct SetupValues {
    QByteArray unitId; // 8-bit characters, 3 of them after a build or an apply
    qint32 flagsByte = 0;
    qint32 baudCode = 0;
    qint32 radioCode = 0;
    qint32 charDelay = 0;
};

// The message of a failed character-delay validation.
inline constexpr char CharDelayRangeMessage[] = "Range for time between characters 1-255 mS";

// Reads the character-delay text as a whole number: leading blanks, then an optional
// sign and decimal digits, or hexadecimal digits after "$", "x" or "0x" (either case);
// nothing may follow. Anything else, and a number beyond 32 bits, reads as -1.
qint32 parseCharDelay(QStringView text);

// The delays a unit accepts, in milliseconds.
constexpr bool charDelayInRange(qint32 charDelay)
{
    return charDelay >= 1 && charDelay <= 255;
}

// Fills values.flagsByte, baudCode, radioCode and unitId from the controls and returns
// the block built from them and values.charDelay. A list with nothing selected (or at
// a position outside its code table) keeps the code already in `values`.
SetupBlock buildSetupBlock(
    const SetupControls &controls, SetupValues &values, QByteArrayView firmwareVersion);

// Sets values.unitId, baudCode, radioCode, flagsByte and charDelay from the block and
// returns the controls as they are to be shown, starting from `controls` as they are
// now: what the block cannot express (parity bits of 1, the repeater mode) stays.
// idText stops at a zero byte, since the edit box cannot hold one.
SetupControls applySetupBlock(const SetupBlock &block, QByteArrayView firmwareVersion,
    SetupValues &values, SetupControls controls);

} // namespace setup
