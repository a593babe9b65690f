#include "cli/interrupt.h"

namespace cli {

void InterruptWatch::interruptedBy(int signal)
{
    // Only the first one counts: the exchange is given up once.
    if (m_signal)
        return;
    m_signal = signal;
    emit interrupted();
}

} // namespace cli
