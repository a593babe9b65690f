#pragma once

#include <QString>

#include <stdexcept>

namespace unitlink {

// The serial component's failure. what() is the whole message shown to the operator,
// "text (Error: N) " with its trailing blank; N is the system's error number, or -1
// where the component found the fault itself.
class ECommError : public std::runtime_error {
public:
    ECommError(const QString &text, int code);

    QString text() const { return m_text; }
    int code() const noexcept { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    QString m_text;
    int m_code = -1;
};

} // namespace unitlink
