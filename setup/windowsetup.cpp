#include "windowsetup.h"

namespace setup {

namespace {

// Entries of the window's lists. The radio list has one entry, "1200"; its positions
// for the codes 0 and 1 select nothing.
constexpr int BaudrateEntries = 7;
constexpr int HfValgEntries = 1;

int selectable(int position, int entries)
{
    return position >= 0 && position < entries ? position : -1;
}

} // namespace

SetupControls WindowSetup::startControls()
{
    SetupControls c;
    c.checkSum = true;
    c.antKar = 0;
    c.paritetsbits = 0;
    c.baudrate = 5;
    c.hfValg = 0;
    c.karDelay = QStringLiteral("15");
    return c;
}

void WindowSetup::applySetupBlock()
{
    controls = setup::applySetupBlock(block, firmwareVersion, values, controls);
    controls.baudrate = selectable(controls.baudrate, BaudrateEntries);
    controls.hfValg = selectable(controls.hfValg, HfValgEntries);
}

bool WindowSetup::validateCharDelay()
{
    values.charDelay = parseCharDelay(controls.karDelay);
    return charDelayInRange(values.charDelay);
}

void WindowSetup::buildSetupBlock()
{
    block = setup::buildSetupBlock(controls, values, firmwareVersion);
}

std::optional<SetupBlock> blockToProgram(const SetupBlock &fileBlock)
{
    WindowSetup window = loadedIntoFreshWindow(fileBlock);
    if (!window.validateCharDelay())
        return std::nullopt;
    // Built before any unit is identified: byte 8 follows the start version.
    window.buildSetupBlock();
    return window.block;
}

std::optional<SetupBlock> blockAfterRead(
    const SetupBlock &received, const QByteArray &firmwareVersion)
{
    WindowSetup window;
    window.firmwareVersion = firmwareVersion;
    window.block = received;
    window.applySetupBlock();
    if (!window.validateCharDelay())
        return std::nullopt;
    window.buildSetupBlock();
    return window.block;
}

WindowSetup loadedIntoFreshWindow(const SetupBlock &fileBlock)
{
    WindowSetup window;
    window.block = fileBlock;
    window.applySetupBlock();
    return window;
}

} // namespace setup
