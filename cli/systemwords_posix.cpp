/*
 * Words the help's port paragraphs for systems that name devices under /dev; both functions return
 * string literals, which callers must not free.
 */
#include "cli/systemwords.h"

namespace cli {

const char *systemPortWords()
{
    return "PORT is COM1 to COM4, a serial device such as /dev/ttyUSB0 or a /dev/serial/by-id\n"
           "link, ";
}

const char *systemPortsJudgement()
{
    // Has no final line break; the caller supplies it.
    return "For each it says whether you may\n"
           "open it, judged by the device's owner, group and mode and your groups, and what\n"
           "to do when you may not; whether it is the system console; and which programs\n"
           "hold it open, where that can be seen. No device is opened.";
}

} // namespace cli
