#include "app/handlerguard.h"

#include "app/dialogs.h"
#include "devices/terminating.h"
#include "unitlink/ecommerror.h"
#include "unitlink/porterrortext.h"

#include <QCoreApplication>

#include <cerrno>
#include <exception>

namespace app {

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

bool runGuarded(QWidget *window, Dialogs &dialogs, const std::function<void()> &handler,
    const QString &port) noexcept
{
    QString message;
    QString information;
    try {
        handler();
        return true;
    } catch (const unitlink::ECommError &e) {
        message = e.message();
        information = e.detail();
        if (information.isEmpty())
            information = unitlink::portErrorExplanation(e.code(), port);
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    // Once the program is leaving, an error that leaving caused (a port closed under a
    // running exchange) has no one left to tell.
    if (devices::terminating())
        return false;
    try {
        const QString caption = QCoreApplication::applicationName();
        if (information.isEmpty())
            dialogs.messageBox(window, caption, errorBoxText(message), Dialogs::Icon::Error);
        else
            dialogs.messageBoxWithInformation(
                window, caption, errorBoxText(message), information, Dialogs::Icon::Error);
    } catch (...) {
        // Nothing more can be shown; the program goes on as after any error.
    }
    return false;
}

} // namespace app
