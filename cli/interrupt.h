#pragma once

#include <QObject>

#include <memory>

namespace cli {

// Ctrl+C while an exchange runs: the signal only wakes the event loop, and interrupted()
// is emitted from there, inside whatever wait the exchange is in, so the port can be
// closed and the exchange given up in an orderly way. A second Ctrl+C ends the program
// at once. One watch at a time; the previous handling comes back when it goes.
class InterruptWatch final : public QObject {
    Q_OBJECT
public:
    explicit InterruptWatch(QObject *parent = nullptr);
    ~InterruptWatch() override;

signals:
    void interrupted();

private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
};

} // namespace cli
