#include "fleet/appendfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fleet {

namespace {

int fd(std::intptr_t handle)
{
    return int(handle);
}

} // namespace

AppendFile::~AppendFile()
{
    close();
}

bool AppendFile::fail()
{
    m_error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool AppendFile::open(const QString &path)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    // O_APPEND: the system puts every write at the end of the file as it then is.
    const int opened
        = ::open(name.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (opened < 0)
        return fail();
    struct stat info { };
    if (::fstat(opened, &info) != 0) {
        fail();
        ::close(opened);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        m_error = QStringLiteral("not a plain file");
        ::close(opened);
        return false;
    }
    m_handle = opened;
    return true;
}

bool AppendFile::isOpen() const
{
    return m_handle >= 0;
}

void AppendFile::close()
{
    if (m_handle >= 0)
        ::close(fd(m_handle));
    m_handle = -1;
}

AppendFile::Lock AppendFile::tryLock()
{
    // flock() belongs to the open file, not to the process or the name: a second opening
    // of the same file, in this process or another, by any name, is refused. (fcntl()
    // locks would be dropped when this process closed any other descriptor of the file.)
    if (::flock(fd(m_handle), LOCK_EX | LOCK_NB) == 0)
        return Lock::Taken;
    if (errno == EWOULDBLOCK)
        return Lock::HeldElsewhere;
    fail();
    return Lock::Failed;
}

qint64 AppendFile::size()
{
    struct stat info { };
    if (::fstat(fd(m_handle), &info) != 0) {
        fail();
        return -1;
    }
    return qint64(info.st_size);
}

qint64 AppendFile::read(qint64 offset, char *data, qint64 maxSize)
{
    for (;;) {
        const ssize_t got = ::pread(fd(m_handle), data, std::size_t(maxSize), off_t(offset));
        if (got >= 0)
            return qint64(got);
        if (errno != EINTR) {
            fail();
            return -1;
        }
    }
}

bool AppendFile::append(QByteArrayView bytes)
{
    const qint64 before = size();
    if (before < 0)
        return false;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t put
            = ::write(fd(m_handle), bytes.data() + at, std::size_t(bytes.size() - at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            fail();
            // What went in of the line is no line: the file ends with a whole one again.
            const QString words = m_error;
            if (::ftruncate(fd(m_handle), off_t(before)) != 0)
                m_error = words
                    + QStringLiteral("; the part of a line written cannot be removed: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        at += qsizetype(put);
    }
    return true;
}

bool AppendFile::resize(qint64 length)
{
    return ::ftruncate(fd(m_handle), off_t(length)) == 0 || fail();
}

bool AppendFile::sync()
{
    return ::fsync(fd(m_handle)) == 0 || fail();
}

} // namespace fleet
