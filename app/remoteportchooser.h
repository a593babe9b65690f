#pragma once

#include "app/dialogs.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace devices {
class Rfc2217Device;
struct RemoteRefusal;
} // namespace devices

namespace app {

// "Remote port...": the URL of a port on another machine and the files it is checked
// with, asked for and checked before anything is connected to; the operator's answers
// when the port asks about an unknown certificate or a key's passphrase; and the ports
// that connected, offered again.
class RemotePortChooser final : public QObject {
    Q_OBJECT
public:
    // The port's waits give up when `stop` holds (Esc). Boxes open over `window`.
    RemotePortChooser(devices::Rfc2217Device &remote, Dialogs &dialogs, QWidget &window,
        std::function<bool()> stop);
    ~RemotePortChooser() override;

    // The URL the operator chose, its files given to the remote port; nullopt when the
    // operator cancelled. `current` is the remote port's URL while it is the port
    // chosen, else empty: the dialog proposes it with its files.
    std::optional<QString> choose(const QString &current);

private:
    bool trustCertificate(const devices::RemoteRefusal &question);
    std::optional<QByteArray> passphrase(const QString &keyFile, bool again);

    devices::Rfc2217Device &m_remote;
    Dialogs &m_dialogs;
    QWidget &m_window;
    // The files chosen in the dialog for the remote port, kept once it connects.
    Dialogs::RemotePortFiles m_files;
};

} // namespace app
