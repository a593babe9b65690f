#pragma once

#include <QIcon>

namespace app {

// The program's own icon in every size the icon theme has: the window manager, the task
// bar and the window switcher each take a picture drawn for their size rather than
// 32x32 scaled. The 32x32 one is the designed picture. Each picture is read when it is
// first asked for, not at start: most platforms ask for one or two sizes, and some for
// none until the window is shown.
QIcon programIcon();

} // namespace app
