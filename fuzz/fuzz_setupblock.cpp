// Any block from a unit or a file, shown and built again at once, under any firmware
// text: nothing the block holds may break the codec, and what the controls can carry
// must come back.
#include "setup/setupblock.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 128 + 2)
        return 0;
    setup::SetupBlock in;
    std::copy_n(data, in.size(), in.begin());
    data += 128;
    size -= 128;

    // One byte of control state as it was before the apply, then the firmware text.
    const std::uint8_t state = data[0];
    const QByteArray firmware(reinterpret_cast<const char *>(data + 1),
        static_cast<qsizetype>(std::min<std::size_t>(size - 1, 8)));

    setup::SetupControls before;
    before.repeaterMode = state & 0x01;
    before.paritetsbits = int((state >> 1) & 0x03) - 1; // -1 to 2
    before.hfValg = int((state >> 3) & 0x03) - 1;
    before.baudrate = int((state >> 5) & 0x07) - 1; // -1 to 6

    setup::SetupValues values;
    const setup::SetupControls shown = setup::applySetupBlock(in, firmware, values, before);
    check(values.unitId.size() == 3);
    check(shown.idText.size() <= 3 && !shown.idText.contains('\0'));
    check(shown.baudrate >= -1 && shown.baudrate <= 6);
    check(shown.hfValg >= -1 && shown.hfValg <= 2);
    check(shown.paritetsbits >= -1 && shown.paritetsbits <= 2);

    values.charDelay = setup::parseCharDelay(shown.karDelay);
    check(setup::charDelayInRange(values.charDelay));
    const setup::SetupBlock out = setup::buildSetupBlock(shown, values, firmware);

    check(out[0] == 16);
    check(std::all_of(out.begin() + 9, out.end(), [](std::uint8_t b) { return b == 0xFF; }));
    check(out[4] == in[4]);
    check(out[5] == in[5]);
    check(out[7] == (in[5] == 0 ? 128 : 64));
    // Every flag but the repeater mode comes back; parity bits of 1 show the list as
    // it was.
    check((out[6] & 0xEC) == (in[6] & 0xEC));
    check((out[6] & 0x10) == (before.repeaterMode ? 0x10 : 0));
    if ((in[6] & 0x03) != 1)
        check((out[6] & 0x03) == (in[6] & 0x03));
    const bool delay = setup::hasCharDelay(firmware);
    check(out[8] == (delay ? std::max<std::uint8_t>(in[8], 1) : 0xFF));
    for (int i = 0; i < 3; ++i) {
        const bool cut = std::find(in.begin() + 1, in.begin() + 1 + i + 1, 0) != in.begin() + 2 + i;
        check(out[1 + i] == (cut ? ' ' : in[1 + i]));
    }
    return 0;
}
