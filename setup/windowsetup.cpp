/*
 * Takes a setup block through the window's steps: into controls and working copies, the delay text
 * into a number, then back into a block. The steps share the state of one WindowSetup, so order
 * matters: applying a block fills the controls that the delay check and the build read. Each free
 * function starts from a fresh WindowSetup, so nothing carries over between calls.
 */
#include "setup/windowsetup.h"

namespace setup {

namespace {

// A position at which a list has no entry (the radio list's for the codes 0 and 1)
// selects nothing.
template <std::size_t Entries>
int selectable(int position, const std::array<const char *, Entries> &)
{
    // In the one-entry radio list 0 stays 0, while 1 and 2 become -1.
    return position >= 0 && std::size_t(position) < Entries ? position : -1;
}

} // namespace

SetupControls WindowSetup::startControls()
{
    SetupControls c;
    c.checkSum = true;
    c.antKar = 0;
    c.paritetsbits = 0;
    // Position 5 of the baud list, " 9600".
    c.baudrate = 5;
    c.hfValg = 0;
    c.karDelay = QStringLiteral("15");
    return c;
}

void WindowSetup::applySetupBlock()
{
    // The setup:: prefix is needed, since the bare name would find this member.
    controls = setup::applySetupBlock(block, firmwareVersion, values, controls);
    controls.baudrate = selectable(controls.baudrate, WindowLists.baudrate);
    controls.hfValg = selectable(controls.hfValg, WindowLists.hfValg);
}

bool WindowSetup::validateCharDelay()
{
    // Stored even when out of range, so callers must stop on false before they build.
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
    // Set before applying, since both applying and building use the version.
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
