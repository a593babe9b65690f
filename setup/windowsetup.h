#pragma once

#include "setup/setupblock.h"

#include <QByteArray>

#include <array>
#include <optional>

namespace setup {

// The entries of the window's four lists by position, as the window shows them, blanks
// and all. Positions are what the block's codes map to; the radio list's positions 1
// and 2 stand for codes but have no entry.
struct ListCaptions {
    std::array<const char *, 7> baudrate { "   300", "   600", " 1200", " 2400", " 4800", " 9600",
        "19200" };
    std::array<const char *, 1> hfValg { "1200" };
    std::array<const char *, 2> antKar { "8", "7" };
    std::array<const char *, 3> paritetsbits { "N (None)", "E (Even)", "O (Odd)" };
};
inline constexpr ListCaptions WindowLists;

// The firmware version a window assumes until a unit names its own.
inline constexpr char StartFirmwareVersion[] = "1.1";

// The setup state of a freshly started window, free of widgets: its controls at their
// start values, the firmware version "1.1", the working copies at 0 and a block of
// zeros. Programs other than the window walk the same steps through it, so that they
// save and send exactly the bytes the window would.
struct WindowSetup {
    SetupControls controls = startControls();
    QByteArray firmwareVersion = StartFirmwareVersion;
    SetupValues values;
    SetupBlock block {};

    // Checksum on, ID mode off with no ID, 8 bits, no parity, 9600 baud, radio 1200,
    // character delay "15".
    static SetupControls startControls();

    // The block into the working copies and the controls, as the window's lists take
    // the positions: a position at which a list has no entry selects nothing.
    void applySetupBlock();
    // The character-delay text into values.charDelay; false when it is out of range
    // (the window then shows CharDelayRangeMessage and builds nothing).
    bool validateCharDelay();
    void buildSetupBlock();
};

// What a fresh window sends to a unit after Read from file with this file's block and
// then Prog. unit: the block it builds, of which the unit takes bytes 1 to its block
// length. nullopt where the window would refuse with CharDelayRangeMessage.
std::optional<SetupBlock> blockToProgram(const SetupBlock &fileBlock);

// What a fresh window saves after Read unit and then Write to file. `received` is its
// block after the read: zeros, with the unit's lead byte and setup bytes in bytes 0 to
// the unit's block length. nullopt where the window would refuse with
// CharDelayRangeMessage.
std::optional<SetupBlock> blockAfterRead(
    const SetupBlock &received, const QByteArray &firmwareVersion);

// The controls of a fresh window after Read from file with this block, and the working
// copies beside them.
WindowSetup loadedIntoFreshWindow(const SetupBlock &fileBlock);

} // namespace setup
