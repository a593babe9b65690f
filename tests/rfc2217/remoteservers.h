#pragma once

// Real RFC 2217 servers for the tests and the benchmark: ser2net and a server on
// pyserial's PortManager, each serving a pseudo-terminal whose other end the test
// holds, on 127.0.0.1 only. With modem lines, the server runs with libmodemshim, and
// the test reads DTR and RTS and drives CTS through the shim's file.

#include "modemshimfile.h"
#include "pseudoterminal.h"
#include "ptyunit.h"

#include <QByteArray>
#include <QMetaType>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>
#include <termios.h>

namespace remote {

enum class Server { Ser2net, PortManager };
QString serverName(Server server);

// One server process. start() returns an empty text when the server listens, or what
// went wrong; the destructor stops it.
class RemoteServer {
public:
    struct Options {
        bool modemLines = true; // loaded with libmodemshim
        // The line settings the server opens the device with; the client must change them.
        speed_t presetSpeed = B1200;
        bool presetTwoStopBits = true;
        // pyserial's server: how often it reads the modem lines.
        std::chrono::milliseconds poll { 10 };
        // ser2net: waits two characters' time after the device's last byte before it
        // sends them on, at least 1 ms (its default).
        bool charDelay = true;
        // ser2net only: how its accepter serves the port, as this program needs it or
        // as a technician may have written it instead.
        enum class Accepter { Rfc2217, TelnetWithoutRfc2217, PlainTcp };
        Accepter accepter = Accepter::Rfc2217;
        // ser2net only: RFC 2217 inside TLS with this key and certificate (PEM files);
        // with an authdir, a client certificate is demanded and looked up there.
        QString tlsKey;
        QString tlsCertificate;
        QString authDir;
    };

    RemoteServer(Server server, const Pty &pty);
    RemoteServer(Server server, const Pty &pty, Options options);
    ~RemoteServer();

    QString start();
    void stop();

    quint16 port() const { return m_port; }
    // rfc2217s:// when the server speaks TLS; `host` in place of 127.0.0.1.
    QString url(const QString &host = QStringLiteral("127.0.0.1")) const;
    // The modem lines of the served device (empty path without modem lines).
    const ModemShimFile &lines() const { return m_lines; }
    QString log() const;

private:
    // Writes the configuration for m_port and starts the process; an empty text when it
    // started.
    QString launch();

    Server m_server;
    QString m_device;
    Options m_options;
    QTemporaryDir m_dir;
    ModemShimFile m_lines;
    QProcess m_process;
    quint16 m_port = 0;
};

// A pty served by one of the servers; error is empty when the server listens.
struct ServedPty {
    Pty pty;
    std::unique_ptr<RemoteServer> server;
    QString error;

    explicit ServedPty(Server kind);
    ServedPty(Server kind, RemoteServer::Options options);
};

// A unit behind a served pty, its modem lines in the server's shim file. ser2net reads
// the lines about once a second, so the unit stays off well over a second: a shorter
// pulse is missed, as it would be with a real unit.
class ServedUnit : public PtyUnit {
public:
    ServedUnit(Pty &pty, const ModemShimFile &lines)
        : PtyUnit(
            pty, { [&lines] { return lines.rts(); }, [&lines](bool on) { lines.setCts(on); } })
    {
        offFor = std::chrono::milliseconds(1500);
    }
};

// ser2net serving a port in a way that no RFC 2217 client can use, as a technician may
// have written its accepter: telnet without (rfc2217), plain tcp, or TLS while the URL
// says rfc2217://.
enum class Misserved { TelnetWithoutRfc2217, PlainTcp, TlsNamedInTheClear };

// The columns "misserved", "code" (the error number opening the port gives) and "words"
// (what the plain line under it must hold), with a row for each.
void addMisservedRows();

// Such a server, listening unless `error` says why not; url() as the technician typed it.
struct MisservedPort {
    explicit MisservedPort(Misserved how);
    QString url() const;

    QTemporaryDir keys;
    std::optional<ServedPty> served;
    QString error;
};

} // namespace remote

Q_DECLARE_METATYPE(remote::Misserved)
