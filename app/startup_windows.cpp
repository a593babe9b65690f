#include "app/startup.h"

#include <QCoreApplication>
#include <QMessageBox>

// Windows: a program without a console answers in boxes, once its application is up.

namespace app {

std::optional<int> answerBeforeTheDisplay(int, char *[])
{
    return std::nullopt;
}

void displayOpened()
{
}

void tell(const QString &text, bool error)
{
    if (error)
        QMessageBox::warning(nullptr, QCoreApplication::applicationName(), text);
    else
        QMessageBox::information(nullptr, QCoreApplication::applicationName(), text);
}

QByteArray systemSetupFileName(int, char *[])
{
    return {};
}

} // namespace app
