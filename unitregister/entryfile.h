// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "unitregister/entry.h"
#include "unitregister/entrywriter.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QFileDevice;
class QThread;

namespace unitregister {

// An export to a file that a person named, whole or not at all: the entries go to a new
// file beside it, which takes the name only once every entry is written and on the disk,
// so a failure or a change of mind leaves what had the name as it was. A name that
// holds a device or a pipe (/dev/stdout) has no file to replace, and is written as the
// entries come.
class EntryFile {
public:
    EntryFile(const QString &path, EntryFormat format);
    ~EntryFile();
    EntryFile(const EntryFile &) = delete;
    EntryFile &operator=(const EntryFile &) = delete;

    // Each false with errorString() set, and nothing more is written after that.
    bool open();
    bool write(const Entry &entry);
    // The last bytes, then the name.
    bool commit();

    QString path() const { return m_path; }
    qint64 written() const { return m_written; }
    QString errorString() const { return m_error; }

private:
    bool fail();

    QString m_path;
    EntryFormat m_format;
    std::unique_ptr<QFileDevice> m_file;
    std::unique_ptr<EntryWriter> m_writer;
    bool m_replacing = false;
    bool m_sinkFailed = false;
    qint64 m_written = 0;
    QString m_error;
};

// The same on a thread of its own, for a caller that must never wait for the disk (the
// window): each step is handed over and runs there in order, and its answer comes back
// through the caller's event loop. Made, used and destroyed on one thread.
class EntryFileOnThread final : public QObject {
    Q_OBJECT
public:
    EntryFileOnThread(const QString &path, EntryFormat format, QObject *parent = nullptr);
    // What was not committed is dropped, and the name keeps what it had. Waits for the
    // step under way, which a page's entries give up at once; only a workbook being put
    // together at its commit runs to its end.
    ~EntryFileOnThread() override;

    // Each answer is what went wrong, empty when nothing did; after a failure every
    // later step answers with the same.
    using Done = std::function<void(const QString &problem)>;
    void open(Done done);
    void write(const QList<Entry> &entries, Done done);
    void commit(Done done);

    QString path() const { return m_path; }
    // How many entries are written, as the last answer said.
    qint64 written() const { return m_written; }

private:
    void post(std::function<QString(EntryFile &)> step, Done done);

    QString m_path;
    std::shared_ptr<std::atomic<bool>> m_dropped = std::make_shared<std::atomic<bool>>(false);
    QThread *m_thread = nullptr;
    QObject *m_onThread = nullptr;
    // Lives on the thread: made there by the first step, destroyed there by the last.
    std::shared_ptr<std::unique_ptr<EntryFile>> m_file;
    qint64 m_written = 0;
};

} // namespace unitregister
