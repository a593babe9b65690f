#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace app {

void QtDialogs::messageBox(QWidget *parent, const QString &caption, const QString &text, Icon icon)
{
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption,
        text, QMessageBox::Ok, parent);
    // Messages can carry text from a unit or a file name; never let Qt read it as HTML.
    box.setTextFormat(Qt::PlainText);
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
