#pragma once

#include <QString>

#include <stdexcept>

namespace unitlink {

// The serial component's failure. what() is the whole message shown to the operator,
// "text (Error: N) " with its trailing blank; N is the system's error number, or -1
// where the component found the fault itself.
class ECommError : public std::runtime_error {
public:
    // The component's words for its failures, the text of the message.
    static constexpr char PortAlreadyOpen[] = "Port already assigned (open)";
    static constexpr char AccessError[] = "Error accessing specified device";
    static constexpr char NotACharDevice[] = "Invalid device handle, access denied";
    static constexpr char TimeoutsError[] = "Error updating CommTimeouts";
    static constexpr char SettingsError[] = "Error updating DataControlBlock";
    static constexpr char BuffersError[] = "Error initializing Read/Write Buffers";
    static constexpr char WriteError[] = "Write error";
    static constexpr char PortNotOpen[] = "Port not open, unable to complete operation";
    static constexpr char RtsError[] = "EscapeCommFunction failure";
    static constexpr char ConnectionLost[] = "Connection to the port lost";
    // The number of a fault that the component found itself.
    static constexpr int NoCode = -1;

    // `detail` is what the component found out about the failure, for a line of its own
    // under the message; it is not part of the message.
    ECommError(const QString &text, int code, const QString &detail = {});

    QString text() const { return m_text; }
    int code() const noexcept { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }
    QString detail() const { return m_detail; }

private:
    QString m_text;
    int m_code = -1;
    QString m_detail;
};

} // namespace unitlink
