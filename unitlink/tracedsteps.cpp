/*
 * Puts a line in the trace for a step of an exchange and then calls the same step on m_shown, so
 * the line is already written when the shown side starts to act. note() is the common way in, also
 * for a caller with something of its own to record, and it does nothing when m_trace is null.
 */
#include "unitlink/tracedsteps.h"

#include "setup/setupview.h"

namespace unitlink {

void TracedSteps::note(const QString &event) const
{
    if (m_trace)
        m_trace->note(event);
}

void TracedSteps::started()
{
    note(QStringLiteral("exchange started"));
    m_shown.started();
}

void TracedSteps::powerPromptShown()
{
    note(QStringLiteral("power prompt shown"));
    m_shown.powerPromptShown();
}

void TracedSteps::powerPromptHidden()
{
    note(QStringLiteral("power prompt hidden"));
    m_shown.powerPromptHidden();
}

void TracedSteps::unitSwitchedOff()
{
    note(QStringLiteral("unit switched off"));
    m_shown.unitSwitchedOff();
}

void TracedSteps::unitSwitchedOn()
{
    note(QStringLiteral("unit switched on"));
    m_shown.unitSwitchedOn();
}

void TracedSteps::bannerReceived(const QByteArray &banner)
{
    // Escaped: whatever a unit sends must not steer the view or a terminal.
    note(QStringLiteral("banner \"%1\"").arg(setup::escaped(banner)));
    m_shown.bannerReceived(banner);
}

void TracedSteps::unitIdentified(const Identification &id)
{
    if (id.typeMismatch)
        note(QStringLiteral("wrong kind of unit: %1").arg(id.message));
    else
        note(QStringLiteral("unit identified: firmware \"%1\", %2 setup bytes")
                 .arg(setup::escaped(id.firmwareVersion))
                 .arg(id.blockLength));
    // Both outcomes go on: a wrong kind of unit changes the traced words, not what the shown steps
    // are told.
    m_shown.unitIdentified(id);
}

void TracedSteps::setupReceived(const setup::SetupBlock &block, qint32 blockLength)
{
    note(QStringLiteral("setup bytes received"));
    m_shown.setupReceived(block, blockLength);
}

void TracedSteps::over()
{
    note(QStringLiteral("exchange over"));
    m_shown.over();
}

} // namespace unitlink
