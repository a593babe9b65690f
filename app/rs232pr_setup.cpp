#include "rs232pr.h"

// Setup values and setup files: the window reads its controls into plain values,
// hands them to the setup library and sets the controls from the result.

namespace app {

bool TRS232Pr::ValidateCharDelay()
{
    return true;
}

void TRS232Pr::BuildSetupBlock()
{
}

void TRS232Pr::ApplySetupBlock()
{
}

void TRS232Pr::SaveFileClick()
{
}

void TRS232Pr::ReadFileClick()
{
}

} // namespace app
