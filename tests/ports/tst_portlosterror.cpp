#include "devices/portaccess.h"
#include "devices/portlosterror.h"

#include <QTest>

Q_DECLARE_METATYPE(devices::DeviceAccess::Verdict)

// What Win32 error numbers say of a port: which from a call on an open port mean that the
// adapter is gone, and which that the driver does not know the request; the line that an
// open failure's number gets; what `ports` says after an opening for a moment. The
// numbers are Windows' own, restated here.
class tst_PortLostError : public QObject {
    Q_OBJECT
private slots:
    void classification_data();
    void classification();
    void openFailureLine_data();
    void openFailureLine();
    void portVerdict_data();
    void portVerdict();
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

void tst_PortLostError::openFailureLine_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<qulonglong>("error");
    QTest::addColumn<QString>("line");
    const QString inUse = QStringLiteral("COM7 is in use by another program: a terminal, a "
                                         "serial monitor, another copy of this tool. Close it "
                                         "and try again.");
    // ERROR_ACCESS_DENIED: Windows opens a COM port for one program at a time.
    QTest::newRow("held COM name") << "COM7" << 5ull << inUse;
    QTest::newRow("held COM name, small letters") << "com7" << 5ull << inUse;
    QTest::newRow("held COM name as a device path") << R"(\\.\COM7)" << 5ull << inUse;
    QTest::newRow("two digits") << "COM12" << 5ull
                                << "COM12 is in use by another program: a terminal, a serial "
                                   "monitor, another copy of this tool. Close it and try again.";
    // Another device refuses by its access control list as well: nothing is guessed.
    QTest::newRow("refused device that is no COM port") << R"(\\.\CNCA0)" << 5ull << QString();
    QTest::newRow("ERROR_FILE_NOT_FOUND")
        << "COM9" << 2ull
        << R"(COM9 is not there. Is the adapter plugged in? "kestrova-setup-cli ports" lists )"
           R"(the ports there are.)";
    QTest::newRow("ERROR_PATH_NOT_FOUND")
        << R"(\\.\COM9)" << 3ull
        << R"(\\.\COM9 is not there. Is the adapter plugged in? "kestrova-setup-cli ports" )"
           R"(lists the ports there are.)";
    // ERROR_OPEN_FAILED shares its number with MinGW's EHOSTUNREACH: no network words.
    QTest::newRow("ERROR_OPEN_FAILED") << "COM7" << 110ull << QString();
    QTest::newRow("ERROR_GEN_FAILURE") << "COM7" << 31ull << QString();
}

void tst_PortLostError::openFailureLine()
{
    QFETCH(QString, device);
    QFETCH(qulonglong, error);
    QFETCH(QString, line);
    QCOMPARE(devices::explainWin32OpenFailure(device, static_cast<unsigned long>(error)), line);
}

void tst_PortLostError::portVerdict_data()
{
    using Verdict = devices::DeviceAccess::Verdict;
    QTest::addColumn<bool>("listed");
    QTest::addColumn<qlonglong>("openError"); // -1: no opening made
    QTest::addColumn<Verdict>("verdict");
    QTest::newRow("opened for a moment") << true << 0ll << Verdict::Allowed;
    QTest::newRow("opened, not listed: a virtual port") << false << 0ll << Verdict::Allowed;
    // ERROR_ACCESS_DENIED: Windows opens a COM port for one program at a time.
    QTest::newRow("held by another program") << true << 5ll << Verdict::Busy;
    // A Bluetooth link, which an opening would dial.
    QTest::newRow("listed, not opened") << true << -1ll << Verdict::Present;
    // ERROR_FILE_NOT_FOUND from a device that the system lists: its driver is not ready.
    QTest::newRow("listed, the opening finds nothing") << true << 2ll << Verdict::Present;
    QTest::newRow("listed, ERROR_GEN_FAILURE") << true << 31ll << Verdict::Present;
    QTest::newRow("unlisted, ERROR_SEM_TIMEOUT") << false << 121ll << Verdict::Present;
    QTest::newRow("unlisted, ERROR_FILE_NOT_FOUND") << false << 2ll << Verdict::Unknown;
    QTest::newRow("unlisted, ERROR_PATH_NOT_FOUND") << false << 3ll << Verdict::Unknown;
}

// `ports` on Windows never says "not found" of a port that is there.
void tst_PortLostError::portVerdict()
{
    using Verdict = devices::DeviceAccess::Verdict;
    QFETCH(bool, listed);
    QFETCH(qlonglong, openError);
    QFETCH(Verdict, verdict);
    const std::optional<unsigned long> error = openError < 0
        ? std::nullopt
        : std::optional<unsigned long>(static_cast<unsigned long>(openError));
    QCOMPARE(devices::win32Verdict(listed, error), verdict);
}

QTEST_APPLESS_MAIN(tst_PortLostError)
#include "tst_portlosterror.moc"
