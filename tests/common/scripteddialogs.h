#pragma once

#include "app/dialogs.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Stands in for the operator at every box and file dialog: records what was shown and
// answers file dialogs from a script (nullopt = Cancel). A file dialog that the
// script did not expect answers Cancel and is recorded, so the test can fail on it.
class ScriptedDialogs final : public app::Dialogs {
public:
    struct Box {
        QString caption;
        QString text;
        Icon icon;
        QString information; // the line under the text, if any
    };
    struct FileDialog {
        bool save;
        FileRequest request;
    };

    QList<Box> boxes;
    QList<FileDialog> fileDialogs;
    QList<std::optional<QString>> fileAnswers;
    // The remote port dialog: what it offered each time, and the operator's answers
    // (nullopt = Cancel; none left = Cancel).
    QList<RemotePortRequest> remoteRequests;
    QList<std::optional<QString>> remoteAnswers;
    // The files the operator gives with each answer; none left: those remembered.
    QList<RemotePortFiles> remoteFileAnswers;
    // Questions about servers' certificates and keys' passphrases, and the answers
    // (none left: no, and Cancel).
    QStringList trustQuestions;
    QList<bool> trustAnswers;
    QStringList passphraseQuestions;
    QList<std::optional<QString>> passphraseAnswers;
    // Runs while a box is open, as the operator might act meanwhile.
    std::function<void(const Box &)> onBox;
    // Runs while a file dialog is open.
    std::function<void()> onFileDialog;

    void messageBox(
        QWidget *parent, const QString &caption, const QString &text, Icon icon) override
    {
        messageBoxWithInformation(parent, caption, text, QString(), icon);
    }
    void messageBoxWithInformation(QWidget *, const QString &caption, const QString &text,
        const QString &information, Icon icon) override
    {
        boxes.append({ caption, text, icon, information });
        if (onBox)
            onBox(boxes.constLast());
    }
    std::optional<QString> openFileName(QWidget *, const FileRequest &request) override
    {
        return answer(false, request);
    }
    std::optional<QString> saveFileName(QWidget *, const FileRequest &request) override
    {
        return answer(true, request);
    }
    std::optional<RemotePortChoice> remotePort(QWidget *, const RemotePortRequest &request) override
    {
        remoteRequests.append(request);
        const std::optional<QString> url
            = remoteAnswers.isEmpty() ? std::nullopt : remoteAnswers.takeFirst();
        if (!url)
            return std::nullopt;
        const RemotePortFiles files = remoteFileAnswers.isEmpty()
            ? request.files.value(url->trimmed())
            : remoteFileAnswers.takeFirst();
        return RemotePortChoice { *url, files };
    }
    bool trustCertificate(QWidget *, const QString &, const QString &text) override
    {
        trustQuestions.append(text);
        return !trustAnswers.isEmpty() && trustAnswers.takeFirst();
    }
    std::optional<QString> passphrase(QWidget *, const QString &text) override
    {
        passphraseQuestions.append(text);
        return passphraseAnswers.isEmpty() ? std::nullopt : passphraseAnswers.takeFirst();
    }

private:
    std::optional<QString> answer(bool save, const FileRequest &request)
    {
        fileDialogs.append({ save, request });
        if (onFileDialog)
            onFileDialog();
        if (fileAnswers.isEmpty())
            return std::nullopt;
        return fileAnswers.takeFirst();
    }
};
