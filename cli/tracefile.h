#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>

// The files an exchange command writes besides the unit: the trace as it happens, and
// the checks that come before anything is asked of the unit.

namespace cli {

// Why a file could not be saved at `path`, found before anything is done for it: the
// checks that the save itself makes and that need no writing. Empty when none fails.
QString whyNotSavable(const QString &path);

// Arguments as a shell would take them back, for a trace's heading.
QString shellQuoted(const QStringList &arguments);

class TraceFile {
public:
    // Without a path nothing is traced.
    explicit TraceFile(const std::optional<QString> &path);

    bool wanted() const { return m_wanted; }
    // Empty when open; else why not, in the words of a file error.
    QString open();
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }
    QString path() const { return m_file.fileName(); }
    // Written as it happens, so that a trace survives whatever ends the program.
    void write(const QByteArray &line);
    void close();
    bool failed() const { return m_failed; }

private:
    bool m_wanted;
    QFile m_file;
    bool m_failed = false;
    QString m_error;
};

} // namespace cli
