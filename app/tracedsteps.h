#pragma once

#include "unitlink/exchange.h"
#include "unitlink/tracingdevice.h"

// An exchange's steps written to a trace in the command line's words, then handed on
// to the steps that show them: the window's line trace reads as `--trace` writes.
namespace app {

class TracedSteps final : public unitlink::ExchangeSteps {
public:
    TracedSteps(unitlink::ExchangeSteps &shown, const unitlink::Trace &trace)
        : m_shown(shown)
        , m_trace(trace)
    {
    }

    void started() override;
    void powerPromptShown() override;
    void powerPromptHidden() override;
    void unitSwitchedOff() override;
    void unitSwitchedOn() override;
    void bannerReceived(const QByteArray &banner) override;
    qint32 moduleType() const override { return m_shown.moduleType(); }
    void unitIdentified(const unitlink::Identification &identification) override;
    void setupReceived(const setup::SetupBlock &block, qint32 blockLength) override;
    void over() override;

private:
    unitlink::ExchangeSteps &m_shown;
    const unitlink::Trace &m_trace;
};

} // namespace app
