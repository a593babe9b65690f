#pragma once

#include "setupblock.h"

#include <QByteArray>

#include <optional>

namespace setup {

// The setup state of a freshly started window, free of widgets: its controls at their
// start values, the firmware version "1.1", the working copies at 0 and a block of
// zeros. Programs other than the window walk the same steps through it, so that they
// save and send exactly the bytes the window would.
struct WindowSetup {
    SetupControls controls = startControls();
    QByteArray firmwareVersion = QByteArrayLiteral("1.1");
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
