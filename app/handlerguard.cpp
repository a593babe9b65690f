#include "app/handlerguard.h"

#include "app/dialogs.h"
#include "devices/terminating.h"
#include "unitlink/ecommerror.h"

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

QString portErrorExplanation(int code, const QString &port)
{
    // The remote port reports socket failures with these numbers; a local port never
    // meets the network ones.
    const bool remote = port.startsWith(QLatin1String("rfc2217"), Qt::CaseInsensitive);
    switch (code) {
    case ECONNREFUSED:
        return QStringLiteral("The connection was refused: nothing serves that port at that "
                              "address, or a firewall turned the connection away.");
    case EHOSTUNREACH:
    case ENETUNREACH:
        return QStringLiteral("There is no route to that host: check the address and the "
                              "network connection.");
    case ECONNRESET:
        return QStringLiteral("The other end closed the connection.");
    case ETIMEDOUT:
        if (remote)
            return QStringLiteral("The connection timed out: the host did not answer.");
        break;
    case ENOENT:
        if (remote)
            return QStringLiteral("The host name was not found.");
        break;
    default:
        break;
    }
    return {};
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
            information = portErrorExplanation(e.code(), port);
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
