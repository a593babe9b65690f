#include "app/dialogs.h"

#include "app/screenfit.h"
#include "setup/setupfile.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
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

Dialogs::FileRequest setupFileRequest()
{
    Dialogs::FileRequest request;
    request.initialDir = QDir::currentPath();
    request.defaultSuffix = QLatin1String(setup::SetupFileSuffix);
    request.filterName = QStringLiteral("Setup data");
    request.filterPattern = QStringLiteral("*.") + request.defaultSuffix;
    return request;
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
        // Qt creates the label for this text when the text is set, so the search for it comes
        // afterwards. It goes by Qt's internal object name, hence the check for null.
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
    const auto filter = [](const QString &name, const QString &pattern) {
        return name + QStringLiteral(" (") + pattern + QStringLiteral(")");
    };
    QStringList filters { filter(request.filterName, request.filterPattern) };
    for (const Dialogs::FileRequest::Form &form : request.otherForms)
        filters << filter(form.filterName, form.filterPattern);
    dialog.setNameFilters(filters);
    // A name typed without a suffix gets the one of the form chosen.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog, &request, filters](const QString &chosen) {
            const qsizetype form = filters.indexOf(chosen);
            dialog.setDefaultSuffix(
                form > 0 ? request.otherForms[form - 1].suffix : request.defaultSuffix);
        });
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

namespace {

// The remote port: the URL, typed or picked from the recent ones, and the files of a
// port inside TLS, each a path typed or browsed for.
class RemotePortDialog {
public:
    RemotePortDialog(QWidget *parent, const Dialogs::RemotePortRequest &request);
    std::optional<Dialogs::RemotePortChoice> exec();

private:
    QLabel *addExplanation();
    void addUrlField(QLabel *explanation);
    QGroupBox *addTlsFiles();
    QLineEdit *addFileField(
        QGroupBox *group, const char *name, const QString &caption, const QString &tip);
    // The files remembered for the URL `text`.
    void showFiles(const QString &text);

    QWidget *m_parent;
    const Dialogs::RemotePortRequest &m_request;
    QDialog m_dialog;
    QComboBox *m_url = nullptr;
    QLineEdit *m_ca = nullptr;
    QLineEdit *m_certificate = nullptr;
    QLineEdit *m_key = nullptr;
};

RemotePortDialog::RemotePortDialog(QWidget *parent, const Dialogs::RemotePortRequest &request)
    : m_parent(parent)
    , m_request(request)
    , m_dialog(parent)
{
    m_dialog.setObjectName(QStringLiteral("remotePortDialog"));
    m_dialog.setWindowTitle(QStringLiteral("Remote port"));
    QLabel *explanation = addExplanation();
    addUrlField(explanation);
    QGroupBox *tls = addTlsFiles();
    showFiles(request.proposed);
    QObject::connect(m_url, &QComboBox::textActivated, &m_dialog,
        [this](const QString &text) { showFiles(text); });

    auto *buttons
        = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &m_dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &m_dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &m_dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(&m_dialog);
    layout->addWidget(explanation);
    layout->addWidget(m_url);
    layout->addWidget(tls);
    layout->addWidget(buttons);
}

std::optional<Dialogs::RemotePortChoice> RemotePortDialog::exec()
{
    fitToScreen(m_dialog, m_parent);
    if (m_dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return Dialogs::RemotePortChoice { m_url->currentText(),
        { m_ca->text().trimmed(), m_certificate->text().trimmed(), m_key->text().trimmed() } };
}

QLabel *RemotePortDialog::addExplanation()
{
    auto *label = new QLabel(
        QStringLiteral("A serial port on another machine, served over RFC 2217 (ser2net or a "
                       "device server): rfc2217://host:port, or rfc2217s://host:port inside TLS."),
        &m_dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

void RemotePortDialog::addUrlField(QLabel *explanation)
{
    m_url = new QComboBox(&m_dialog);
    m_url->setObjectName(QStringLiteral("remotePortUrl"));
    m_url->setEditable(true);
    m_url->setInsertPolicy(QComboBox::NoInsert);
    m_url->addItems(m_request.recent);
    m_url->setEditText(m_request.proposed);
    m_url->lineEdit()->setPlaceholderText(QStringLiteral("rfc2217://host:port"));
    m_url->setMinimumContentsLength(32);
    explanation->setBuddy(m_url);
    // The label above explains; a screen reader needs a name it can say.
    m_url->setAccessibleName(QStringLiteral("Port URL"));
    m_url->lineEdit()->setAccessibleName(m_url->accessibleName());
}

QGroupBox *RemotePortDialog::addTlsFiles()
{
    auto *tls = new QGroupBox(QStringLiteral("For rfc2217s:// (TLS)"), &m_dialog);
    new QFormLayout(tls);
    m_ca = addFileField(tls, "remotePortCaFile", QStringLiteral("CA file:"),
        QStringLiteral("Certificate authorities (PEM) that must have signed the server's "
                       "certificate; empty: the system's, or a certificate you trust when asked"));
    m_certificate
        = addFileField(tls, "remotePortCertificateFile", QStringLiteral("Client certificate:"),
            QStringLiteral("For a server that demands one (ser2net's clientauth)"));
    m_key = addFileField(tls, "remotePortKeyFile", QStringLiteral("Client key:"),
        QStringLiteral("The client certificate's private key; only its path is kept, and a "
                       "passphrase is asked for when it has one"));
    return tls;
}

QLineEdit *RemotePortDialog::addFileField(
    QGroupBox *group, const char *name, const QString &caption, const QString &tip)
{
    // Each field beside its label, as a screen reader finds a field's name: a label is
    // taken for the field it is the buddy of only among that field's siblings.
    auto *layout = new QHBoxLayout;
    auto *path = new QLineEdit(group);
    path->setObjectName(QLatin1String(name));
    path->setToolTip(tip);
    auto *browse = new QPushButton(QStringLiteral("..."), group);
    browse->setObjectName(QLatin1String(name) + QStringLiteral("Browse"));
    browse->setToolTip(chooseText(caption));
    browse->setAccessibleName(browse->toolTip());
    QDialog *dialog = &m_dialog;
    QObject::connect(browse, &QPushButton::clicked, dialog, [dialog, path, caption] {
        QFileDialog files(dialog, chooseText(caption), path->text(),
            QStringLiteral("PEM files (*.pem *.crt *.key);;All files (*)"));
        files.setFileMode(QFileDialog::ExistingFile);
        fitToScreen(files, dialog);
        if (files.exec() == QDialog::Accepted && !files.selectedFiles().isEmpty())
            path->setText(files.selectedFiles().constFirst());
    });
    layout->addWidget(path);
    layout->addWidget(browse);
    auto *rowLabel = new QLabel(caption, group);
    rowLabel->setBuddy(path);
    static_cast<QFormLayout *>(group->layout())->addRow(rowLabel, layout);
    return path;
}

void RemotePortDialog::showFiles(const QString &text)
{
    const Dialogs::RemotePortFiles files = m_request.files.value(text.trimmed());
    m_ca->setText(files.caFile);
    m_certificate->setText(files.certificateFile);
    m_key->setText(files.keyFile);
}

} // namespace

std::optional<Dialogs::RemotePortChoice> QtDialogs::remotePort(
    QWidget *parent, const RemotePortRequest &request)
{
    return RemotePortDialog(parent, request).exec();
}

bool QtDialogs::trustCertificate(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox box(
        QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // Trust is never the answer a stray Enter gives.
    box.setDefaultButton(QMessageBox::No);
    // Any other way out, such as Escape or closing the box, counts as no.
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::passphrase(QWidget *parent, const QString &text)
{
    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("passphraseDialog"));
    dialog.setWindowTitle(QStringLiteral("Passphrase"));
    // Goes before the loop, because this call creates the label that the loop looks for.
    dialog.setLabelText(text);
    dialog.setTextEchoMode(QLineEdit::Password);
    // The text names a file, whose name anyone may choose: never markup.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Accepting an empty field gives an empty string, which is not the same as nullopt.
    return dialog.textValue();
}

} // namespace app
