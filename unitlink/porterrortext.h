#pragma once

#include <QString>

namespace unitlink {

// The plain second line that the window's error box and the command line give after a
// port's error number, where the number alone tells the operator nothing; empty where
// there is none. `port` is the port's name (a remote port's numbers are the network's).
QString portErrorExplanation(int code, const QString &port);

} // namespace unitlink
