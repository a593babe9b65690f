#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// A pseudo-terminal in place of a serial line: the program under test opens the slave
// by its path; the test plays the device on the master (non-blocking). The test keeps
// the slave open too, so the master never reads EIO between the program's openings.
class Pty {
public:
    Pty()
    {
        char name[128] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
            m_master = m_slave = -1;
            return;
        }
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // Raw both ways: the program's bytes reach the master as they were sent.
        termios raw {};
        tcgetattr(m_slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(m_slave, TCSANOW, &raw);
        m_path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isValid() const { return m_master >= 0; }
    // The far end goes away, as an adapter pulled out or a device that ended: the
    // program's side of the line is hung up, whoever else holds it open.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    QString path() const { return m_path; }
    int master() const { return m_master; }

    // What the program's side of the line has sent so far.
    QByteArray readAvailable()
    {
        QByteArray bytes;
        char chunk[4096];
        for (ssize_t n; (n = ::read(m_master, chunk, sizeof chunk)) > 0;)
            bytes.append(chunk, n);
        return bytes;
    }
    bool write(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n
                = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno != EAGAIN)
                return false;
            if (n > 0)
                done += n;
            else
                QThread::usleep(100);
        }
        return true;
    }

    // The line settings the program left on the terminal.
    std::optional<termios> settings() const
    {
        termios t {};
        if (tcgetattr(m_slave, &t) != 0)
            return std::nullopt;
        return t;
    }
    bool setSettings(speed_t speed, bool twoStopBits)
    {
        termios t {};
        if (tcgetattr(m_slave, &t) != 0)
            return false;
        cfsetspeed(&t, speed);
        t.c_cflag = twoStopBits ? t.c_cflag | CSTOPB : t.c_cflag & ~tcflag_t(CSTOPB);
        return tcsetattr(m_slave, TCSANOW, &t) == 0;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};
