#include "dialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

namespace app {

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
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("remotePortDialog"));
    dialog.setWindowTitle(QStringLiteral("Remote port"));
    auto *label = new QLabel(
        QStringLiteral("A serial port on another machine, served over RFC 2217 (ser2net or a "
                       "device server):"),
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
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(url);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return url->currentText();
}

} // namespace app
