/*
 * Checks the receive ring on its own: its capacity, its order across the wrap, and its behaviour
 * when full, cleared or empty. Bytes come from pattern(), so a test can work out which value
 * belongs at a position without keeping a copy of what it stored.
 */
#include "unitlink/rxqueue.h"

#include <QByteArray>
#include <QTest>

using unitlink::RxQueue;

namespace {

// Restated, not imported: a change of the ring's size must fail here.
constexpr int Room = 32768;

// The period of 251 does not divide the ring's size, so a slot gets another value one turn later:
// pattern(0) is 3, pattern(32768) is 216. A stale byte therefore shows.
quint8 pattern(int i)
{
    return quint8((i * 7 + 3) % 251);
}

} // namespace

class TestRxQueue : public QObject {
    Q_OBJECT
private slots:
    void fullDropsThenTakesOneMore();
    void orderAcrossRingEnd_data();
    void orderAcrossRingEnd();
    void clearStartsAfresh();
    void takeFromEmptyChangesNothing();
};

void TestRxQueue::fullDropsThenTakesOneMore()
{
    auto queue = std::make_unique<RxQueue>();
    for (int i = 0; i < Room; ++i)
        QVERIFY(queue->store(pattern(i)));
    QCOMPARE(queue->count(), quint16(Room));

    // The refused byte must not overwrite the oldest one, which the next take still expects.
    QVERIFY(!queue->store(0xAA));
    QCOMPARE(queue->count(), quint16(Room));

    QCOMPARE(queue->take(), pattern(0));
    QVERIFY(queue->store(0xBB));
    QCOMPARE(queue->count(), quint16(Room));

    for (int i = 1; i < Room; ++i)
        QCOMPARE(queue->take(), pattern(i));
    QCOMPARE(queue->take(), quint8(0xBB));
    QCOMPARE(queue->count(), quint16(0));
}

void TestRxQueue::orderAcrossRingEnd_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("backlog");
    QTest::addColumn<int>("total");

    QTest::newRow("one at a time, queue drained each time") << 1 << 0 << Room + 10;
    QTest::newRow("three at a time, queue drained each time") << 3 << 0 << 2 * Room + 1;
    QTest::newRow("five at a time behind a backlog of 1000") << 5 << 1000 << 3 * Room;
    // The backlog plus one chunk is 32761 + 7 = 32768, so the ring fills exactly and no store is
    // refused.
    QTest::newRow("odd chunks behind a nearly full ring") << 7 << Room - 7 << 2 * Room;
}

void TestRxQueue::orderAcrossRingEnd()
{
    QFETCH(int, chunk);
    QFETCH(int, backlog);
    QFETCH(int, total);

    auto queue = std::make_unique<RxQueue>();
    int stored = 0;
    int taken = 0;
    while (taken < total) {
        for (int i = 0; i < chunk && stored < total; ++i)
            QVERIFY(queue->store(pattern(stored++)));
        // Keep the backlog queued until the end, so the ring's end is crossed while full.
        while (queue->count() > backlog || (stored == total && queue->count() > 0)) {
            const quint8 byte = queue->take();
            if (byte != pattern(taken))
                QFAIL(qPrintable(QStringLiteral("byte %1 out of order").arg(taken)));
            ++taken;
        }
    }
    QCOMPARE(queue->count(), quint16(0));
}

void TestRxQueue::clearStartsAfresh()
{
    RxQueue queue;
    for (int i = 0; i < 100; ++i)
        queue.store(quint8(i));
    // One byte taken first moves the read position off the start, so clear() has both positions to
    // bring back together.
    queue.take();
    queue.clear();
    QCOMPARE(queue.count(), quint16(0));
    queue.store(0x42);
    queue.store(0x43);
    QCOMPARE(queue.take(), quint8(0x42));
    QCOMPARE(queue.take(), quint8(0x43));
}

void TestRxQueue::takeFromEmptyChangesNothing()
{
    RxQueue queue;
    QCOMPARE(queue.take(), quint8(0));
    QCOMPARE(queue.count(), quint16(0));
    // Had the count wrapped, the ring would now refuse bytes as full.
    QVERIFY(queue.store(0x55));
    QCOMPARE(queue.count(), quint16(1));
    QCOMPARE(queue.take(), quint8(0x55));
}

QTEST_GUILESS_MAIN(TestRxQueue)
#include "tst_rxqueue.moc"
