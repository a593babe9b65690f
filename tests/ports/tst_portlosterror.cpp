#include "devices/portlosterror.h"

#include <QTest>

// Which Win32 errors from a call on an open port mean that the adapter is gone. The
// numbers are Windows' own, restated here.
class tst_PortLostError : public QObject {
    Q_OBJECT
private slots:
    void classification_data();
    void classification();
};

void tst_PortLostError::classification_data()
{
    QTest::addColumn<qulonglong>("error");
    QTest::addColumn<bool>("lost");
    // What drivers complete I/O with at surprise removal.
    QTest::newRow("ERROR_OPERATION_ABORTED") << 995ull << true;
    QTest::newRow("ERROR_DEVICE_REMOVED") << 1617ull << true;
    QTest::newRow("ERROR_ACCESS_DENIED") << 5ull << true;
    QTest::newRow("ERROR_BAD_COMMAND") << 22ull << true;
    QTest::newRow("ERROR_GEN_FAILURE") << 31ull << true;
    QTest::newRow("ERROR_DEVICE_NOT_CONNECTED") << 1167ull << true;
    // Neither news of a removal nor a failure at all.
    QTest::newRow("ERROR_SUCCESS") << 0ull << false;
    QTest::newRow("ERROR_IO_PENDING") << 997ull << false;
    QTest::newRow("ERROR_IO_INCOMPLETE") << 996ull << false;
    QTest::newRow("ERROR_FILE_NOT_FOUND") << 2ull << false;
    QTest::newRow("ERROR_INVALID_HANDLE") << 6ull << false;
    QTest::newRow("ERROR_NOT_READY") << 21ull << false;
    QTest::newRow("ERROR_SHARING_VIOLATION") << 32ull << false;
    QTest::newRow("ERROR_INVALID_PARAMETER") << 87ull << false;
    QTest::newRow("ERROR_SEM_TIMEOUT") << 121ull << false;
    QTest::newRow("ERROR_COUNTER_TIMEOUT") << 1121ull << false;
}

void tst_PortLostError::classification()
{
    QFETCH(qulonglong, error);
    QFETCH(bool, lost);
    QCOMPARE(devices::isPortLostError(static_cast<unsigned long>(error)), lost);
}

QTEST_APPLESS_MAIN(tst_PortLostError)
#include "tst_portlosterror.moc"
