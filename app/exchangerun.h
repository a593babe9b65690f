#pragma once

#include "app/registerwindow.h"
#include "setup/setupblock.h"
#include "unitlink/exchange.h"
#include "unitlink/outcome.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace app {

// One exchange with a unit as the window runs it: which one it is, whether it runs, and
// what came of it, from which the trace's last line and the register's entry are made.
// Each exchange begins with a fresh one; what the last one found stays until the next.
class ExchangeRun {
public:
    enum class Kind { Read, Program, Verify };

    // What the window holds as the exchange ends.
    struct WindowFacts {
        QString port;
        qint32 moduleType = 0;
        QByteArray firmware;
        QByteArray banner;
        setup::SetupBlock setup {};
        QString file; // the setup file last opened
    };

    void begin(Kind kind);
    void stop() { m_running = false; }
    bool running() const { return m_running; }
    Kind kind() const { return m_kind; }

    // How the exchange engine ended it. Unset before the first exchange, and after one
    // that ended in an error or never began (a character delay out of range).
    void ended(unitlink::ExchangeEnd end) { m_end = end; }
    std::optional<unitlink::ExchangeEnd> end() const { return m_end; }
    void bannerReceived() { m_bannerReceived = true; }
    // What a verify found in the unit, and whether it is the window's setup.
    void verified(const setup::SetupBlock &inUnit, bool same);

    // How the exchange ended in the words of the command line's trace and report;
    // `completed` is false when it ended in an error.
    unitlink::Outcome outcome(bool completed) const;
    // The register's entry of the exchange; none when it got no banner.
    std::optional<WindowRegister::Exchange> entry(
        unitlink::Outcome outcome, const WindowFacts &window) const;

private:
    // The entry's command: "window read", "window program", "window verify".
    QString command() const;
    // The setup an entry keeps: what the unit held, what was sent, or nothing.
    std::optional<setup::SetupBlock> keptSetup(
        unitlink::Outcome outcome, const WindowFacts &window) const;

    Kind m_kind = Kind::Read;
    bool m_running = false;
    std::optional<unitlink::ExchangeEnd> m_end;
    // Set by a verify, whose outcome the end alone does not tell (verified, differs).
    std::optional<unitlink::Outcome> m_verifiedOutcome;
    bool m_bannerReceived = false;
    setup::SetupBlock m_verifiedBlock {};
};

} // namespace app
