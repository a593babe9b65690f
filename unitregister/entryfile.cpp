// SPDX-License-Identifier: GPL-3.0-or-later
#include "unitregister/entryfile.h"

#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QThread>

namespace unitregister {

EntryFile::EntryFile(const QString &path, EntryFormat format)
    : m_path(path)
    , m_format(format)
{
}

// A QSaveFile not committed removes its new file, and the name keeps what it had.
EntryFile::~EntryFile() = default;

bool EntryFile::fail()
{
    if (m_error.isEmpty()) {
        const QString why = m_sinkFailed || !m_writer ? m_file->errorString() : m_writer->problem();
        m_error = why.isEmpty() ? m_file->errorString() : why;
    }
    return false;
}

bool EntryFile::open()
{
    // QSaveFile would put a regular file in the place of a device or a pipe (as root, in
    // the place of /dev/null), or fail to find what /dev/stdout stands for.
    const QFileInfo target(m_path);
    m_replacing = !target.exists() || target.isFile() || target.isDir();
    if (m_replacing)
        m_file = std::make_unique<QSaveFile>(m_path);
    else
        m_file = std::make_unique<QFile>(m_path);
    if (!m_file->open(QIODevice::WriteOnly))
        return fail();
    QFileDevice *file = m_file.get();
    m_writer = makeEntryWriter(m_format, [this, file](QByteArrayView bytes) {
        if (file->write(bytes.data(), bytes.size()) == bytes.size())
            return true;
        m_sinkFailed = true;
        return false;
    });
    return m_writer->begin() || fail();
}

bool EntryFile::write(const Entry &entry)
{
    if (!m_error.isEmpty() || !m_writer)
        return false;
    if (!m_writer->write(entry))
        return fail();
    ++m_written;
    return true;
}

bool EntryFile::commit()
{
    if (!m_error.isEmpty() || !m_writer)
        return false;
    if (!m_writer->end())
        return fail();
    // QSaveFile writes its last buffer as it commits, and a failure to write it was seen
    // to commit all the same: it is written out first.
    if (!m_file->flush())
        return fail();
    if (m_replacing) {
        if (!static_cast<QSaveFile &>(*m_file).commit())
            return fail();
    } else {
        m_file->close();
        if (m_file->error() != QFileDevice::NoError)
            return fail();
    }
    return true;
}

// ---- on a thread of its own ------------------------------------------------------------

EntryFileOnThread::EntryFileOnThread(const QString &path, EntryFormat format, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_thread(new QThread)
    , m_onThread(new QObject)
    , m_file(std::make_shared<std::unique_ptr<EntryFile>>())
{
    m_thread->setObjectName(QStringLiteral("export"));
    m_onThread->moveToThread(m_thread);
    m_thread->start();
    QMetaObject::invokeMethod(
        m_onThread,
        [file = m_file, path, format] { *file = std::make_unique<EntryFile>(path, format); },
        Qt::QueuedConnection);
}

EntryFileOnThread::~EntryFileOnThread()
{
    *m_dropped = true;
    QMetaObject::invokeMethod(
        m_onThread,
        [file = m_file] {
            file->reset();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // Answers posted meanwhile go with this object, before any could reach it.
    m_thread->wait();
    delete m_onThread;
    delete m_thread;
}

void EntryFileOnThread::post(std::function<QString(EntryFile &)> step, Done done)
{
    QPointer<EntryFileOnThread> front(this);
    QMetaObject::invokeMethod(
        m_onThread,
        [file = m_file, dropped = m_dropped, front, step = std::move(step),
            done = std::move(done)] {
            if (*dropped || !*file)
                return;
            const QString problem = step(**file);
            const qint64 written = (*file)->written();
            if (*dropped)
                return;
            QMetaObject::invokeMethod(
                front,
                [front, done, problem, written] {
                    if (!front)
                        return;
                    front->m_written = written;
                    done(problem);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void EntryFileOnThread::open(Done done)
{
    post([](EntryFile &file) { return file.open() ? QString() : file.errorString(); },
        std::move(done));
}

void EntryFileOnThread::write(const QList<Entry> &entries, Done done)
{
    post(
        [entries, dropped = m_dropped](EntryFile &file) {
            for (const Entry &entry : entries) {
                if (*dropped)
                    return QString();
                if (!file.write(entry))
                    return file.errorString();
            }
            return file.errorString();
        },
        std::move(done));
}

void EntryFileOnThread::commit(Done done)
{
    post([](EntryFile &file) { return file.commit() ? QString() : file.errorString(); },
        std::move(done));
}

} // namespace unitregister
