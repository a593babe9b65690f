#include "cli/systemwords.h"

namespace cli {

// Windows numbers every adapter as a COM port, often far above COM4.
const char *systemPortWords()
{
    return "PORT is a COM port: COM1 to COM4 or any other, such as COM7 or COM12 (\"ports\"\n"
           "lists those there are), ";
}

// A COM port opens for one program at a time: an opening for a moment is what tells.
const char *systemPortsJudgement()
{
    return "For each it says what an\n"
           "opening for a moment found: you may open it, it is held by another program, or\n"
           "it is not found; a port that Windows lists is never \"not found\", and a\n"
           "Bluetooth link, which an opening would dial, is only said to be present.";
}

} // namespace cli
