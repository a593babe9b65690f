#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace app {

// Every box and file dialog the window shows goes through this interface, so tests
// can script the operator's answers and read what was shown. The program uses
// QtDialogs; tests bring their own.
class Dialogs {
public:
    enum class Icon { None, Error };

    struct FileRequest {
        QString initialDir;
        QString fileName; // proposed name; may be empty
        QString defaultSuffix; // without the dot
        QString filterName; // e.g. "Setup data"
        QString filterPattern; // e.g. "*.eep"
        // Other forms offered after the first, each with the suffix that a name typed
        // without one is given once the operator picks it.
        struct Form {
            QString filterName;
            QString filterPattern;
            QString suffix;
        };
        QList<Form> otherForms;
        bool confirmOverwrite = false;
    };

    // The files an rfc2217s:// port is checked with; paths only, never their contents.
    struct RemotePortFiles {
        QString caFile; // empty: the system's certificate authorities
        QString certificateFile; // a client certificate, with its key
        QString keyFile;
        bool operator==(const RemotePortFiles &) const = default;
    };
    struct RemotePortRequest {
        QStringList recent; // URLs chosen before, the latest first
        QString proposed; // shown for editing; may be empty
        QMap<QString, RemotePortFiles> files; // remembered per URL
    };
    struct RemotePortChoice {
        QString url; // as typed; checked by the caller
        RemotePortFiles files;
    };

    virtual ~Dialogs() = default;

    // A modal box with one OK button. Text is always shown as plain text.
    virtual void messageBox(QWidget *parent, const QString &caption, const QString &text, Icon icon)
        = 0;
    // The plain box with one OK button and no icon, under the application's title.
    void plainMessage(QWidget *parent, const QString &text);
    // The same box with a line of `information` under the text: what the program found
    // out about the failure. Plain text too. A dialog that has no place for it shows
    // the text alone.
    virtual void messageBoxWithInformation(QWidget *parent, const QString &caption,
        const QString &text, const QString &information, Icon icon)
    {
        Q_UNUSED(information);
        messageBox(parent, caption, text, icon);
    }

    // The chosen path, or nullopt when the operator cancelled.
    virtual std::optional<QString> openFileName(QWidget *parent, const FileRequest &request) = 0;
    virtual std::optional<QString> saveFileName(QWidget *parent, const FileRequest &request) = 0;

    // The URL of a port on another machine, as typed or picked from the recent ones, with
    // the files of an rfc2217s:// port; nullopt when the operator cancelled. The text is
    // checked by the caller. Dialogs that offer no such choice answer as an operator who
    // cancels.
    virtual std::optional<RemotePortChoice> remotePort(
        QWidget *parent, const RemotePortRequest &request)
    {
        Q_UNUSED(parent);
        Q_UNUSED(request);
        return std::nullopt;
    }

    // A server's certificate that is not known: true when the operator trusts it.
    // Dialogs that cannot ask answer no.
    virtual bool trustCertificate(QWidget *parent, const QString &caption, const QString &text)
    {
        Q_UNUSED(parent);
        Q_UNUSED(caption);
        Q_UNUSED(text);
        return false;
    }
    // The passphrase of an encrypted key; nullopt when the operator cancelled.
    virtual std::optional<QString> passphrase(QWidget *parent, const QString &text)
    {
        Q_UNUSED(parent);
        Q_UNUSED(text);
        return std::nullopt;
    }
};

// A file dialog for setup files in the 128-byte form, in the current folder.
Dialogs::FileRequest setupFileRequest();

// The real dialogs.
class QtDialogs final : public Dialogs {
public:
    void messageBox(
        QWidget *parent, const QString &caption, const QString &text, Icon icon) override;
    void messageBoxWithInformation(QWidget *parent, const QString &caption, const QString &text,
        const QString &information, Icon icon) override;
    std::optional<QString> openFileName(QWidget *parent, const FileRequest &request) override;
    std::optional<QString> saveFileName(QWidget *parent, const FileRequest &request) override;
    std::optional<RemotePortChoice> remotePort(
        QWidget *parent, const RemotePortRequest &request) override;
    bool trustCertificate(QWidget *parent, const QString &caption, const QString &text) override;
    std::optional<QString> passphrase(QWidget *parent, const QString &text) override;
};

} // namespace app
