#include "app/dialogs.h"

#include "app/screenfit.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

void Dialogs::plainMessage(QWidget *parent, const QString &text)
{
    messageBox(parent, QCoreApplication::applicationName(), text, Icon::None);
}

void QtDialogs::messageBox(QWidget *parent, const QString &caption, const QString &text, Icon icon)
{
    messageBoxWithInformation(parent, caption, text, QString(), icon);
}

void QtDialogs::messageBoxWithInformation(QWidget *parent, const QString &caption,
    const QString &text, const QString &information, Icon icon)
{
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption,
        text, QMessageBox::Ok, parent);
    // Messages can carry text from a unit, a file name or a program's name that any
    // program can choose; never let Qt read it as HTML.
    box.setTextFormat(Qt::PlainText);
    if (!information.isEmpty()) {
        box.setInformativeText(information);
        // Qt guesses the format of the informative text on its own.
        if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    box.exec();
}

namespace {

// Qt's own file dialog is drawn larger than a small screen at 200 % leaves room for:
// every dialog is made to fit the screen of the window it opens over, frame included.
void fitToScreen(QDialog &dialog, const QWidget *parent)
{
    shrinkToFit(&dialog, expectedFrame(&dialog, parent), availableArea(&dialog, parent));
}

// What a browse button beside the field `caption` ("Client key:") chooses, in words a
// screen reader says: "Choose the client key".
QString chooseText(const QString &caption)
{
    QString what = caption.chopped(1);
    if (what.size() > 1 && what.at(1).isLower())
        what[0] = what.at(0).toLower();
    return QStringLiteral("Choose the ") + what;
}

std::optional<QString> runFileDialog(
    QWidget *parent, const Dialogs::FileRequest &request, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    // Neither dialog insists on an existing file: a missing one is reported by the load.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(request.initialDir);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setNameFilter(
        request.filterName + QStringLiteral(" (") + request.filterPattern + QStringLiteral(")"));
    if (!request.confirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    fitToScreen(dialog, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

std::optional<QString> QtDialogs::openFileName(QWidget *parent, const FileRequest &request)
{
    return runFileDialog(parent, request, QFileDialog::AcceptOpen);
}

std::optional<QString> QtDialogs::saveFileName(QWidget *parent, const FileRequest &request)
{
    return runFileDialog(parent, request, QFileDialog::AcceptSave);
}

std::optional<QString> QtDialogs::remotePortUrl(QWidget *parent, const RemotePortRequest &request)
{
    const std::optional<RemotePortChoice> choice = remotePort(parent, request);
    return choice ? std::optional<QString>(choice->url) : std::nullopt;
}

std::optional<Dialogs::RemotePortChoice> QtDialogs::remotePort(
    QWidget *parent, const RemotePortRequest &request)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("remotePortDialog"));
    dialog.setWindowTitle(QStringLiteral("Remote port"));
    auto *label = new QLabel(
        QStringLiteral("A serial port on another machine, served over RFC 2217 (ser2net or a "
                       "device server): rfc2217://host:port, or rfc2217s://host:port inside TLS."),
        &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto *url = new QComboBox(&dialog);
    url->setObjectName(QStringLiteral("remotePortUrl"));
    url->setEditable(true);
    url->setInsertPolicy(QComboBox::NoInsert);
    url->addItems(request.recent);
    url->setEditText(request.proposed);
    url->lineEdit()->setPlaceholderText(QStringLiteral("rfc2217://host:port"));
    url->setMinimumContentsLength(32);
    label->setBuddy(url);
    // The label above explains; a screen reader needs a name it can say.
    url->setAccessibleName(QStringLiteral("Port URL"));
    url->lineEdit()->setAccessibleName(url->accessibleName());

    // The files of a port inside TLS: each a path typed or browsed for.
    auto *tls = new QGroupBox(QStringLiteral("For rfc2217s:// (TLS)"), &dialog);
    auto *form = new QFormLayout(tls);
    // Each field beside its label, as a screen reader finds a field's name: a label is
    // taken for the field it is the buddy of only among that field's siblings.
    const auto fileField = [&](const char *name, const QString &caption, const QString &tip) {
        auto *layout = new QHBoxLayout;
        auto *path = new QLineEdit(tls);
        path->setObjectName(QLatin1String(name));
        path->setToolTip(tip);
        auto *browse = new QPushButton(QStringLiteral("..."), tls);
        browse->setObjectName(QLatin1String(name) + QStringLiteral("Browse"));
        browse->setToolTip(chooseText(caption));
        browse->setAccessibleName(browse->toolTip());
        QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, path, caption] {
            QFileDialog files(&dialog, chooseText(caption), path->text(),
                QStringLiteral("PEM files (*.pem *.crt *.key);;All files (*)"));
            files.setFileMode(QFileDialog::ExistingFile);
            fitToScreen(files, &dialog);
            if (files.exec() == QDialog::Accepted && !files.selectedFiles().isEmpty())
                path->setText(files.selectedFiles().constFirst());
        });
        layout->addWidget(path);
        layout->addWidget(browse);
        auto *rowLabel = new QLabel(caption, tls);
        rowLabel->setBuddy(path);
        form->addRow(rowLabel, layout);
        return path;
    };
    QLineEdit *ca = fileField("remotePortCaFile", QStringLiteral("CA file:"),
        QStringLiteral("Certificate authorities (PEM) that must have signed the server's "
                       "certificate; empty: the system's, or a certificate you trust when asked"));
    QLineEdit *certificate
        = fileField("remotePortCertificateFile", QStringLiteral("Client certificate:"),
            QStringLiteral("For a server that demands one (ser2net's clientauth)"));
    QLineEdit *key = fileField("remotePortKeyFile", QStringLiteral("Client key:"),
        QStringLiteral("The client certificate's private key; only its path is kept, and a "
                       "passphrase is asked for when it has one"));
    const auto showFiles = [&, ca, certificate, key](const QString &text) {
        const RemotePortFiles files = request.files.value(text.trimmed());
        ca->setText(files.caFile);
        certificate->setText(files.certificateFile);
        key->setText(files.keyFile);
    };
    showFiles(request.proposed);
    QObject::connect(url, &QComboBox::textActivated, &dialog, showFiles);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(url);
    layout->addWidget(tls);
    layout->addWidget(buttons);
    fitToScreen(dialog, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return RemotePortChoice { url->currentText(),
        { ca->text().trimmed(), certificate->text().trimmed(), key->text().trimmed() } };
}

bool QtDialogs::trustCertificate(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox box(
        QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // Trust is never the answer a stray Enter gives.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::passphrase(QWidget *parent, const QString &text)
{
    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("passphraseDialog"));
    dialog.setWindowTitle(QStringLiteral("Passphrase"));
    dialog.setLabelText(text);
    dialog.setTextEchoMode(QLineEdit::Password);
    // The text names a file, whose name anyone may choose: never markup.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

} // namespace app
