#include "devices/portlosterror.h"

#include <QTest>

// Which Win32 errors from a call on an open port mean that the adapter is gone, and which
// that the driver does not know the request. The numbers are Windows' own, restated here.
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
    QTest::addColumn<bool>("unsupported");
    // What drivers complete I/O with at surprise removal.
    QTest::newRow("ERROR_OPERATION_ABORTED") << 995ull << true << false;
    QTest::newRow("ERROR_DEVICE_REMOVED") << 1617ull << true << false;
    QTest::newRow("ERROR_ACCESS_DENIED") << 5ull << true << false;
    QTest::newRow("ERROR_BAD_COMMAND") << 22ull << true << false;
    QTest::newRow("ERROR_GEN_FAILURE") << 31ull << true << false;
    QTest::newRow("ERROR_DEVICE_NOT_CONNECTED") << 1167ull << true << false;
    // The device object gone from under a handle that is still open.
    QTest::newRow("ERROR_FILE_NOT_FOUND") << 2ull << true << false;
    // A driver that does not know the request: the line may be as well as ever.
    QTest::newRow("ERROR_INVALID_PARAMETER") << 87ull << false << true;
    QTest::newRow("ERROR_INVALID_FUNCTION") << 1ull << false << true;
    QTest::newRow("ERROR_NOT_SUPPORTED") << 50ull << false << true;
    // Neither news of a removal nor a failure at all.
    QTest::newRow("ERROR_SUCCESS") << 0ull << false << false;
    QTest::newRow("ERROR_IO_PENDING") << 997ull << false << false;
    QTest::newRow("ERROR_IO_INCOMPLETE") << 996ull << false << false;
    QTest::newRow("ERROR_INVALID_HANDLE") << 6ull << false << false;
    QTest::newRow("ERROR_NOT_READY") << 21ull << false << false;
    QTest::newRow("ERROR_SHARING_VIOLATION") << 32ull << false << false;
    QTest::newRow("ERROR_SEM_TIMEOUT") << 121ull << false << false;
    QTest::newRow("ERROR_COUNTER_TIMEOUT") << 1121ull << false << false;
}

void tst_PortLostError::classification()
{
    QFETCH(qulonglong, error);
    QFETCH(bool, lost);
    QFETCH(bool, unsupported);
    QCOMPARE(devices::isPortLostError(static_cast<unsigned long>(error)), lost);
    QCOMPARE(devices::isUnsupportedRequestError(static_cast<unsigned long>(error)), unsupported);
}

QTEST_APPLESS_MAIN(tst_PortLostError)
#include "tst_portlosterror.moc"
