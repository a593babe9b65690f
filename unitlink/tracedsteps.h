#pragma once

#include "unitlink/exchange.h"
#include "unitlink/tracingdevice.h"

#include <QString>

namespace unitlink {

// An exchange's steps written to a trace in one set of words, then handed on to the
// steps that show them: the window's line trace reads as the command line's --trace
// writes, because both wrap their own steps in this.
class TracedSteps final : public ExchangeSteps {
public:
    // Without a trace the steps are only handed on.
    TracedSteps(ExchangeSteps &shown, const Trace *trace)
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
    void unitIdentified(const Identification &identification) override;
    void setupReceived(const setup::SetupBlock &block, qint32 blockLength) override;
    void over() override;

    // What the caller saw beside the steps (an interruption, an error), in the same trace.
    void note(const QString &event) const;

private:
    ExchangeSteps &m_shown;
    const Trace *m_trace;
};

} // namespace unitlink
