#pragma once

#include <QObject>

#include <memory>

namespace cli {

// Ctrl+C, SIGTERM or SIGHUP while an exchange runs (on Windows: Ctrl+C or Ctrl+Break,
// and the console's closing, a logoff or a shutdown, which count as SIGTERM): the
// signal only wakes the event loop, and interrupted() is emitted from there, inside
// whatever wait the exchange is in, so the port can be closed (and its lock file
// removed) and the exchange given up in an orderly way. A second signal of the same
// kind ends the program at once. One watch at a time; the previous handling comes back
// when it goes.
class InterruptWatch final : public QObject {
    Q_OBJECT
public:
    explicit InterruptWatch(QObject *parent = nullptr);
    ~InterruptWatch() override;

    // The first signal that came, as its number (SIGINT for Ctrl+C and Ctrl+Break,
    // SIGTERM for the end of the console or the session); 0 before any.
    int signalNumber() const { return m_signal; }

signals:
    void interrupted();

private:
    Q_INVOKABLE void interruptedBy(int signal);

    int m_signal = 0;

private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
};

} // namespace cli
