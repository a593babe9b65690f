// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#endif

// A disk that fills up part way through a save, with no root and no file system of its
// own: while a FileSizeLimit lives, no file of this process grows past `bytes`, and the
// write that would is taken in part, the next one refused ("File too large"), as a full
// disk takes and refuses them. The signal that would end the process meanwhile is
// ignored. Keep it to the one step under test: a log written to a file is held to it too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes)
    {
#ifndef Q_OS_WIN
        if (getrlimit(RLIMIT_FSIZE, &m_before) != 0)
            return;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit { rlim_t(bytes), m_before.rlim_max };
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
#else
        Q_UNUSED(bytes);
#endif
    }
    ~FileSizeLimit()
    {
#ifndef Q_OS_WIN
        if (m_set)
            setrlimit(RLIMIT_FSIZE, &m_before);
        if (m_handler != SIG_ERR)
            std::signal(SIGXFSZ, m_handler);
#endif
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // Windows has no such limit: a test skips what needs it.
    bool isSet() const
    {
        return m_set;
    }

private:
#ifndef Q_OS_WIN
    rlimit m_before {};
    void (*m_handler)(int) = SIG_ERR;
#endif
    bool m_set = false;
};
