#include "cli/tracefile.h"

#include "setup/setupfile.h"
#include "setup/setupview.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace cli {

QString whyNotSavable(const QString &path)
{
    using setup::InOutError;
    const auto words = [](int code) { return QString::fromUtf8(InOutError(code).what()); };
    QFileInfo info(path);
    // A link is judged by what it names, which the save writes.
    if (info.isSymLink())
        info = QFileInfo(info.symLinkTarget());
    if (info.exists()) {
        if (info.isDir())
            return words(InOutError::AccessDenied);
        // Without a write bit a file is read-only for everyone, root too.
        const QFile::Permissions writeBits
            = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
        if (!(info.permissions() & writeBits) || !info.isWritable())
            return words(InOutError::AccessDenied);
        return {};
    }
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return words(InOutError::InvalidFilename);
    if (!folder.isWritable())
        return words(InOutError::AccessDenied);
    return {};
}

QString shellQuoted(const QStringList &arguments)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=,+@%-]+$"));
    QStringList quoted;
    for (const QString &argument : arguments) {
        if (plain.match(argument).hasMatch())
            quoted << argument;
        else
            quoted << QLatin1Char('\'')
                    + setup::printable(argument).replace(QLatin1Char('\''), QStringLiteral("'\\''"))
                    + QLatin1Char('\'');
    }
    return quoted.join(QLatin1Char(' '));
}

TraceFile::TraceFile(const std::optional<QString> &path)
    : m_wanted(path.has_value())
    , m_file(path.value_or(QString()))
{
}

QString TraceFile::open()
{
    const QString why = whyNotSavable(m_file.fileName());
    if (!why.isEmpty())
        return why;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return m_file.errorString();
    return {};
}

void TraceFile::write(const QByteArray &line)
{
    if (m_failed)
        return;
    if (m_file.write(line) != line.size() || !m_file.flush()) {
        m_failed = true;
        m_error = m_file.errorString();
    }
}

void TraceFile::close()
{
    if (m_file.isOpen())
        m_file.close();
}

} // namespace cli
