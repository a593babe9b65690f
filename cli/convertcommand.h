// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/commandspec.h"

namespace cli {

// The convert command: a setup file from one form into the other, each form by its
// file's name (the 128-byte record, or the setup in JSON for *.json).
CommandSpec convertCommandSpec();

} // namespace cli
