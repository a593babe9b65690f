#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <memory>

namespace devices {

// A host name looked up on a thread of its own that nobody ever waits for. A name
// server that does not answer keeps the system's resolver for many seconds, and Qt's
// own look-ups hold the program's exit and Ctrl+C until they end; this one is simply
// left behind.
class HostLookup {
public:
    explicit HostLookup(const QString &host);

    bool finished() const;
    // The addresses found, once finished(); empty when the name is unknown.
    QList<QHostAddress> addresses() const;

private:
    // The system's look-up, on the look-up's thread; empty when the name is unknown.
    static QList<QHostAddress> resolve(const QString &host);

    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace devices
