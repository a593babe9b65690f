#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace app {

class Dialogs;

// The text of the standard error box: the message, with a full stop added when it
// ends in a character that sorts after the full stop (a letter or a digit).
QString errorBoxText(const QString &message);

// Runs one event handler. Qt must never see an exception: whatever the handler
// throws is shown in the standard error box (error icon, the application's title,
// one OK button) and the program goes on; once the application is terminating no box
// is shown. False when the handler ended that way. What the serial component found out
// about its failure goes on a line of its own under the message, which stays as it is.
// `port`, the device name the serial component was given, decides what a failure to
// reach it means.
bool runGuarded(QWidget *window, Dialogs &dialogs, const std::function<void()> &handler,
    const QString &port = {}) noexcept;

// A plain line on the usual reasons a port or a port on another machine cannot be
// reached, by the error number the serial component reported; empty where the number
// says nothing more than the message.
QString portErrorExplanation(int code, const QString &port);

} // namespace app
