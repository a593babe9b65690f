#include "dialogs.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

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

} // namespace app
