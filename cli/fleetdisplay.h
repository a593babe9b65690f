#pragma once

#include "cli/environment.h"
#include "fleet/fleet.h"
#include "setup/setupview.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace cli {

// What the fleet shows while it runs: on a terminal, one live line per port and a
// summary line beneath, drawn again in place; elsewhere plain lines; with --json one
// object per event on standard output.
class FleetDisplay final : public fleet::FleetObserver {
public:
    enum class Mode { Terminal, Lines, Json };

    FleetDisplay(const Console &console, std::function<QString()> finishOut, Mode mode,
        const QStringList &ports, QString timeoutText);

    void portChanged(const fleet::PortStatus &status) override;
    void recorded(const fleet::Record &record, const fleet::FleetSummary &soFar) override;
    void warning(const QString &text) override;

    // The rate and the time left go on while nothing else changes.
    void tick(const fleet::FleetSummary &now);
    void finish(const fleet::FleetSummary &summary, const QString &recordsPath, int exitCode);

    // Standard output went away (a reader that closed its end of the pipe, a full
    // disk): the fleet ends as Ctrl+C ends it.
    std::function<void(const QString &why)> outputLost;
    bool outputWasLost() const { return m_lost; }

private:
    void json(QList<setup::JsonMember> members);
    void out(QByteArrayView text);
    QString fitted(const QString &line) const;
    void clearDrawn();
    void above(const QString &line);
    void draw();

    const Console &m_console;
    std::function<QString()> m_finishOut;
    bool m_lost = false;
    Mode m_mode;
    QString m_timeoutText;
    QList<fleet::PortStatus> m_ports;
    fleet::FleetSummary m_summary;
    bool m_haveSummary = false;
    int m_drawnLines = 0;
};

} // namespace cli
