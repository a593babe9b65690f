/*
 * Stands between an exchange and the steps that show it: each event is noted in m_trace first and
 * then passed on unchanged to m_shown, so the note is there before the display reacts. Both are
 * held by reference and must outlive this object.
 */
#include "app/tracedsteps.h"

#include "setup/setupview.h"

namespace app {

void TracedSteps::started()
{
    m_trace.note(QStringLiteral("exchange started"));
    m_shown.started();
}

void TracedSteps::powerPromptShown()
{
    m_trace.note(QStringLiteral("power prompt shown"));
    m_shown.powerPromptShown();
}

void TracedSteps::powerPromptHidden()
{
    m_trace.note(QStringLiteral("power prompt hidden"));
    m_shown.powerPromptHidden();
}

void TracedSteps::unitSwitchedOff()
{
    m_trace.note(QStringLiteral("unit switched off"));
    m_shown.unitSwitchedOff();
}

void TracedSteps::unitSwitchedOn()
{
    m_trace.note(QStringLiteral("unit switched on"));
    m_shown.unitSwitchedOn();
}

void TracedSteps::bannerReceived(const QByteArray &banner)
{
    // Escaped: whatever a unit sends must not steer the view or a terminal.
    m_trace.note(QStringLiteral("banner \"%1\"").arg(setup::escaped(banner)));
    // The raw bytes go on; only the trace gets the escaped form.
    m_shown.bannerReceived(banner);
}

void TracedSteps::unitIdentified(const unitlink::Identification &id)
{
    if (id.typeMismatch)
        m_trace.note(QStringLiteral("wrong kind of unit: %1").arg(id.message));
    else
        m_trace.note(QStringLiteral("unit identified: firmware \"%1\", %2 setup bytes")
                         .arg(setup::escaped(id.firmwareVersion))
                         .arg(id.blockLength));
    // Passed on after a mismatch too. A matching unit with firmware 1.2 and 64 bytes is noted as:
    // unit identified: firmware "1.2", 64 setup bytes.
    m_shown.unitIdentified(id);
}

void TracedSteps::setupReceived(const setup::SetupBlock &block, qint32 blockLength)
{
    m_trace.note(QStringLiteral("setup bytes received"));
    m_shown.setupReceived(block, blockLength);
}

void TracedSteps::over()
{
    m_trace.note(QStringLiteral("exchange over"));
    m_shown.over();
}

} // namespace app
