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

// The one wrapper as the window hands it to its parts: runs a handler as runGuarded
// does, with the window behind the box and its port's words.
using Guard = std::function<void(const std::function<void()> &)>;

} // namespace app
