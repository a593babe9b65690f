#pragma once

#include "devices/keepawake.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

// Records what the program asks of the machine's sleep, thread by thread, in place of
// the system's hold. One at a time.
class HoldRecorder {
public:
    struct Hold {
        Qt::HANDLE thread;
        bool on;
    };

    HoldRecorder()
    {
        instance() = this;
        m_before = devices::KeepAwake::useHold(&record);
    }
    ~HoldRecorder()
    {
        devices::KeepAwake::useHold(m_before);
        instance() = nullptr;
    }
    HoldRecorder(const HoldRecorder &) = delete;
    HoldRecorder &operator=(const HoldRecorder &) = delete;

    QList<Hold> holds() const
    {
        QMutexLocker lock(&m_mutex);
        return m_holds;
    }
    // Each thread's holds as a string of 1 (held) and 0 (let go), in order.
    QList<QByteArray> perThread() const
    {
        QList<Qt::HANDLE> threads;
        QList<QByteArray> result;
        for (const Hold &hold : holds()) {
            qsizetype at = threads.indexOf(hold.thread);
            if (at < 0) {
                threads.append(hold.thread);
                result.append(QByteArray());
                at = threads.size() - 1;
            }
            result[at] += hold.on ? '1' : '0';
        }
        return result;
    }

private:
    static HoldRecorder *&instance()
    {
        static HoldRecorder *current = nullptr;
        return current;
    }
    static void record(bool on)
    {
        HoldRecorder *self = instance();
        QMutexLocker lock(&self->m_mutex);
        self->m_holds.append({ QThread::currentThreadId(), on });
    }

    mutable QMutex m_mutex;
    QList<Hold> m_holds;
    devices::KeepAwake::Hold m_before = nullptr;
};
