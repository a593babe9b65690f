#pragma once

// The test's side of libmodemshim's state file (see modemshim.c): the far end of the
// line reads DTR and RTS from it and drives CTS, DSR, CD and RI by writing it. Every
// access takes the same flock() the library takes, and rewrites the file in place.

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

class ModemShimFile {
public:
    explicit ModemShimFile(QString path)
        : m_path(std::move(path))
    {
    }

    QString path() const { return m_path; }

    // TIOCM_* bits; a missing or empty file reads as DTR, RTS and CTS on.
    int lines() const
    {
        int bits = 0;
        withFile(LOCK_SH, [&bits](int file) { bits = readLocked(file); });
        return bits;
    }
    void setLines(int bits) const
    {
        withFile(LOCK_EX, [bits](int file) { writeLocked(file, bits); });
    }
    // Changes the far end's lines and leaves DTR and RTS as the program set them.
    void setInput(int bit, bool on) const
    {
        withFile(LOCK_EX, [bit, on](int file) {
            const int bits = readLocked(file);
            writeLocked(file, on ? bits | bit : bits & ~bit);
        });
    }
    void setCts(bool on) const { setInput(TIOCM_CTS, on); }
    bool cts() const { return lines() & TIOCM_CTS; }
    bool rts() const { return lines() & TIOCM_RTS; }
    bool dtr() const { return lines() & TIOCM_DTR; }

private:
    static constexpr struct {
        const char *name;
        int bit;
    } Names[] = { { "DTR", TIOCM_DTR }, { "RTS", TIOCM_RTS }, { "CTS", TIOCM_CTS },
        { "DSR", TIOCM_DSR }, { "CD", TIOCM_CD }, { "RI", TIOCM_RI } };

    template <typename F> void withFile(int lock, F &&work) const
    {
        const int file
            = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (file < 0)
            qFatal("cannot open the modem-line file %s", qPrintable(m_path));
        if (::flock(file, lock) != 0)
            qFatal("cannot lock the modem-line file %s", qPrintable(m_path));
        work(file);
        ::close(file);
    }
    static int readLocked(int file)
    {
        char text[128];
        const ssize_t n = ::pread(file, text, sizeof text, 0);
        const QByteArrayList words = QByteArray(text, n > 0 ? int(n) : 0).simplified().split(' ');
        if (words.constFirst().isEmpty())
            return TIOCM_DTR | TIOCM_RTS | TIOCM_CTS;
        int bits = 0;
        for (const auto &name : Names)
            if (words.contains(name.name))
                bits |= name.bit;
        return bits;
    }
    static void writeLocked(int file, int bits)
    {
        QByteArrayList words;
        for (const auto &name : Names)
            if (bits & name.bit)
                words << name.name;
        const QByteArray text = (words.isEmpty() ? QByteArray("none") : words.join(' ')) + '\n';
        if (::ftruncate(file, 0) != 0
            || ::pwrite(file, text.constData(), size_t(text.size()), 0) != text.size())
            qFatal("cannot write the modem-line file");
    }

    QString m_path;
};
