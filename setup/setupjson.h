// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "setup/setupblock.h"

#include <QByteArray>
#include <QByteArrayView>

// A setup as text, for setups kept in version control and reviewed there: the setup
// object that `show --json` prints, with its format, one member a line. The fields say the
// setup as a freshly started window shows it after Read from file; `bytes` holds all 128
// bytes, so that what no field shows (the lead byte, bytes 9 to 127, a parity of 1) comes
// back byte for byte.
namespace setup {

// The JSON form of the block, a line end after it.
QByteArray setupJsonText(const SetupBlock &block);

// The block that the text says: `bytes`, with every field that says otherwise than
// `bytes` shows it written into its bits, as the window would build it. Every field and
// `bytes` must be there; "format" may be, and must then be 1; "file" and "warnings", which
// `show --json` adds, are let through. Anything else, a key given twice, a value of
// another type or outside its list, throws InOutError::InvalidFormat naming the key: the
// text is never guessed at.
SetupBlock setupFromJsonText(QByteArrayView text);

} // namespace setup
