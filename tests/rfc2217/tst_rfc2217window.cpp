/*
 * Drives the setup program's main window as an operator would, with remote serial ports reached
 * over RFC 2217. A test builds a Fixture, queues answers for the scripted dialogs, triggers the
 * port menu item and then checks titles, menu marks, message boxes and the settings on disk.
 * Choosing a port connects to nothing; the connection is made when an exchange starts, so tests of
 * connecting click ReadUnit or WriteUnit, or open the port directly. The far end is a closed port,
 * a listener that stays silent, a server in this process or a server with a simulated unit behind
 * it. Settings outlive a Fixture, which lets a second Fixture play the next run of the program.
 */
#include "app/recentremoteports.h"
#include "app/rs232pr.h"
#include "devices/rfc2217device.h"
#include "exchangeclick.h"
#include "fakeserver.h"
#include "remoteservers.h"
#include "testpki.h"
#include "unitlink/ecommerror.h"
#include "unitlink/tcomm.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sys/ioctl.h>

using namespace std::chrono_literals;
using app::TRS232Pr;
using remote::Server;

// QTest::addColumn and QFETCH carry their values in QVariant, so both types must be declared as
// metatypes at global scope before the first data function uses them.
Q_DECLARE_METATYPE(remote::Server)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The most a clicked exchange may take before the test fails. It has to stay above the
// connection's own time limit, or the silent server row would fail here before its ETIMEDOUT box
// appeared.
constexpr auto Patience = 30s;

// Adds to the window fixture the two steps the tests repeat: answering the remote port dialog, and
// making a connection without running a whole exchange.
struct Fixture : WindowFixture {
    // The operator picks "Remote port..." and answers the dialog.
    void chooseRemote(const std::optional<QString> &answer)
    {
        // The answer is queued before the trigger because the dialog is asked during trigger(),
        // and the outcome can be checked as soon as it returns. An empty optional plays an
        // operator who cancels.
        dialogs->remoteAnswers.append(answer);
        window->portMenu().remotePortItem()->trigger();
    }
    // The chosen port connects (as at the start of an exchange) and closes again; false
    // when it could not be opened.
    bool connectChosen()
    {
        // A failed open() is reported by an exception, so close() is reached only for a port that
        // did open. Other exception types pass through and fail the test.
        try {
            window->RS232COM->open();
        } catch (const unitlink::ECommError &) {
            return false;
        }
        window->RS232COM->close();
        return true;
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name. Windows are never shared between tests; the
// settings folder is, which is why init() empties it.
class tst_Rfc2217Window : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void choosingARemotePort();
    void notChosen_data();
    void notChosen();
    void recentUrlsKeptBetweenRuns();
    void refusedTextComesBackForCorrection();
    void filesForAPortInTheClearAreRefused();
    void theRealDialog();
    void theRealDialogsFiles();
    void deadServers_data();
    void deadServers();
    void misservedPorts_data();
    void misservedPorts();
    void anotherPortChosenWhileConnecting();
    void leavingWhileConnecting();
    void escapeWhileConnecting();
    void readAndProgramThroughEachServer_data();
    void readAndProgramThroughEachServer();
    void readThroughTlsWithTheOperatorsTrust();

private:
    // Lives as long as the test object and is deleted with it, so what one test writes is still
    // there for the next unless init() removes it.
    QTemporaryDir m_settings;
};

void tst_Rfc2217Window::initTestCase()
{
    // The recent URLs go to a scratch folder, never to the user's settings.
    QVERIFY(m_settings.isValid());
    // These redirections affect only QSettings objects created afterwards, so they belong here,
    // before any window exists. Both formats are redirected because a path set for one does not
    // apply to the other.
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
}

// Qt Test calls this before every test function and again before every data row, so each starts
// with no recent ports and no remembered certificates.
void tst_Rfc2217Window::init()
{
    QSettings(
        QSettings::UserScope, QStringLiteral("kestrova-setup"), QStringLiteral("kestrova-setup"))
        .clear();
    // Trusted servers have a file of their own that clear() does not touch. Left behind, it could
    // let a later TLS test connect without the question it expects. The result is ignored because
    // the file is normally absent.
    QFile::remove(m_settings.filePath(QStringLiteral("kestrova-setup/trusted-servers.ini")));
}

void tst_Rfc2217Window::choosingARemotePort()
{
    Fixture f;
    // COM1 is opened first so that choosing another port has something to close; the device counts
    // that as one close below.
    f.device->open(QStringLiteral("COM1"));
    f.chooseRemote(QStringLiteral(" RFC2217://127.0.0.1:4001/ "));
    QCOMPARE(f.dialogs->remoteRequests.size(), 1);
    QCOMPARE(f.dialogs->remoteRequests[0].recent, QStringList {});
    QCOMPARE(f.dialogs->remoteRequests[0].proposed, QStringLiteral("rfc2217://"));
    QCOMPARE(f.checkedPorts(), QStringList { "Remote port..." });
    QCOMPARE(f.window->windowTitle(), QStringLiteral("RS232Pr   rfc2217://127.0.0.1:4001:"));
    QCOMPARE(f.device->closes, 1);
    QCOMPARE(f.window->RS232COM->deviceName(), QStringLiteral("rfc2217://127.0.0.1:4001"));
    QVERIFY(f.dialogs->boxes.isEmpty());
    // Chosen but never reached: not offered again.
    QCOMPARE(app::recentRemotePorts(), QStringList {});

    // Asked again, the dialog proposes the port in use; another port unchecks it.
    f.chooseRemote(std::nullopt);
    QCOMPARE(f.dialogs->remoteRequests[1].proposed, QStringLiteral("rfc2217://127.0.0.1:4001"));
    QCOMPARE(f.checkedPorts(), QStringList { "Remote port..." });
    f.window->COM2->trigger();
    QCOMPARE(f.checkedPorts(), QStringList { "COM2" });
    QCOMPARE(f.window->RS232COM->deviceName(), QStringLiteral("COM2"));
}

// Each row gives the dialog's answer and a fragment of the box it must cause. The telnet row has a
// good host and port, so that its scheme alone is at fault.
void tst_Rfc2217Window::notChosen_data()
{
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QString>("box"); // empty: none

    QTest::newRow("cancelled") << std::optional<QString>() << QString();
    QTest::newRow("no port") << std::optional<QString>("rfc2217://cabinet") << "has no port number";
    QTest::newRow("port out of range")
        << std::optional<QString>("rfc2217://cabinet:70000") << "is 1 to 65535";
    QTest::newRow("other scheme") << std::optional<QString>("telnet://cabinet:23")
                                  << "is not a remote port";
    // The tags must appear in the box exactly as typed, inside the quotes; text that had been
    // escaped or stripped of its tags would not contain this fragment.
    QTest::newRow("markup stays text")
        << std::optional<QString>("<b>rfc2217</b>") << "\"<b>rfc2217</b>\" is not a remote port";
}

// Whether the operator cancels or types something unusable, the port in use must be left alone,
// still open under its old name, and nothing may be remembered.
void tst_Rfc2217Window::notChosen()
{
    QFETCH(std::optional<QString>, answer);
    QFETCH(QString, box);
    Fixture f;
    // Taken before the choice, so the later comparison shows that the title did not change,
    // whatever its wording is.
    const QString title = f.window->windowTitle();
    f.device->open(QStringLiteral("COM1"));
    f.chooseRemote(answer);
    if (box.isEmpty()) {
        QVERIFY(f.dialogs->boxes.isEmpty());
    } else {
        // The plain box for wrong input, before anything is connected to.
        QCOMPARE(f.dialogs->boxes.size(), 1);
        QVERIFY2(f.dialogs->boxes[0].text.contains(box), qPrintable(f.dialogs->boxes[0].text));
        QCOMPARE(f.dialogs->boxes[0].icon, app::Dialogs::Icon::None);
        QCOMPARE(f.dialogs->boxes[0].caption, QCoreApplication::applicationName());
    }
    QCOMPARE(f.checkedPorts(), QStringList { "COM1" });
    QCOMPARE(f.window->windowTitle(), title);
    QCOMPARE(f.window->RS232COM->deviceName(), QStringLiteral("COM1"));
    // Together with isOpen() this rules out a port that was closed and then quietly opened again.
    QCOMPARE(f.device->closes, 0);
    QVERIFY(f.window->RS232COM->isOpen());
    QCOMPARE(app::recentRemotePorts(), QStringList {});
}

// Each inner block is one run of the program: its Fixture is destroyed at the closing brace, and
// the next one can know the URLs only from the settings.
void tst_Rfc2217Window::recentUrlsKeptBetweenRuns()
{
    // Only ports that connected are offered again: servers in this process stand for
    // the machines.
    std::vector<std::unique_ptr<FakeServer>> servers;
    // Starts one more server and returns its port. The servers are held until the test ends, so a
    // port number is not handed out twice and every URL made from it is distinct.
    const auto served = [&servers] {
        servers.push_back(std::make_unique<FakeServer>());
        return QUrl(servers.back()->url()).port();
    };
    const int portA = served();
    const int portB = served();
    const QString a = QStringLiteral("rfc2217://127.0.0.1:%1").arg(portA);
    const QString b = QStringLiteral("rfc2217://localhost:%1").arg(portB);
    {
        // A failed connection comes first, while the list is still empty, so that an entry
        // recorded by mistake would show at once.
        const ClosedPort closed;
        Fixture f;
        f.chooseRemote(closed.url());
        QVERIFY(!f.connectChosen());
        QCOMPARE(app::recentRemotePorts(), QStringList {});
        f.chooseRemote(a);
        QVERIFY(f.connectChosen());
        f.chooseRemote(QStringLiteral("RFC2217://LocalHost:%1/").arg(portB));
        QVERIFY(f.connectChosen());
        f.chooseRemote(QStringLiteral(" rfc2217://127.000.0.1:%1").arg(portA));
        QVERIFY(f.connectChosen());
        // Cancelling changes nothing but still records the request, which shows what the dialog
        // would have offered.
        f.chooseRemote(std::nullopt);
        QCOMPARE(f.dialogs->remoteRequests.last().recent, (QStringList { a, b }));
    }
    {
        // The next run offers them again, but starts as it always does.
        Fixture f;
        QCOMPARE(f.checkedPorts(), QStringList { "COM1" });
        QCOMPARE(
            f.window->windowTitle(), QStringLiteral("Kestrova SETUP of HF RS232 modules ver 2.0"));
        QCOMPARE(f.window->RS232COM->deviceName(), QStringLiteral("COM1"));
        f.chooseRemote(std::nullopt);
        QCOMPARE(f.dialogs->remoteRequests[0].recent, (QStringList { a, b }));
        QCOMPARE(f.dialogs->remoteRequests[0].proposed, a);
        QCOMPARE(f.checkedPorts(), QStringList { "COM1" });

        // Only the last few are kept, the latest first.
        QString last;
        QString eighth;
        // Ten new URLs push out a and b. With eight kept, those from i = 10 down to i = 3 remain,
        // so the third is the oldest survivor. The 3 goes with RecentRemotePortsKept: a different
        // limit needs a different i here.
        for (int i = 1; i <= 10; ++i) {
            const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(served());
            f.chooseRemote(url);
            QVERIFY(f.connectChosen());
            last = url;
            if (i == 3)
                eighth = url;
        }
        const QStringList recent = app::recentRemotePorts();
        QCOMPARE(recent.size(), app::RecentRemotePortsKept);
        QCOMPARE(recent.first(), last);
        QCOMPARE(recent.last(), eighth);
    }
    // A settings file edited by hand gives back only well-formed URLs, once each.
    QSettings(
        QSettings::UserScope, QStringLiteral("kestrova-setup"), QStringLiteral("kestrova-setup"))
        .setValue(QStringLiteral("remotePorts/recent"),
            QStringList {
                "junk", "rfc2217://h:1", "RFC2217://H:1", "rfc2217://h:0", "/dev/no-such-port" });
    // Of the five entries one is left: "junk" and the device path are not remote URLs, port 0 is
    // below the range of 1 to 65535, and the capital spelling is the same URL as the one before
    // it.
    QCOMPARE(app::recentRemotePorts(), QStringList { "rfc2217://h:1" });
}

// A refused text does not end the choice: one trigger of the menu item shows the dialog, the box,
// and the dialog again.
void tst_Rfc2217Window::refusedTextComesBackForCorrection()
{
    Fixture f;
    // Both answers must be queued before the trigger, since the second dialog is shown before
    // trigger() returns. That is why chooseRemote(), which queues one, is not used here.
    f.dialogs->remoteAnswers
        = { QStringLiteral("rfc2217://cabinet:70000"), QStringLiteral("rfc2217://cabinet:7000") };
    f.window->portMenu().remotePortItem()->trigger();
    QCOMPARE(f.dialogs->boxes.size(), 1);
    QCOMPARE(f.dialogs->remoteRequests.size(), 2);
    // The proposal is the refused text itself, so the operator can remove one zero instead of
    // typing the URL again.
    QCOMPARE(f.dialogs->remoteRequests[1].proposed, QStringLiteral("rfc2217://cabinet:70000"));
    QCOMPARE(f.window->RS232COM->deviceName(), QStringLiteral("rfc2217://cabinet:7000"));
}

void tst_Rfc2217Window::filesForAPortInTheClearAreRefused()
{
    Fixture f;
    f.dialogs->remoteAnswers
        = { QStringLiteral("rfc2217://cabinet:7000"), QStringLiteral("rfc2217s://cabinet:7000") };
    // One named file is enough to cause the refusal; the certificate and the key stay empty.
    const app::Dialogs::RemotePortFiles files { "/etc/ca.pem", {}, {} };
    // One set of files for each of the two URL answers, in the same order.
    f.dialogs->remoteFileAnswers = { files, files };
    f.window->portMenu().remotePortItem()->trigger();
    QCOMPARE(f.dialogs->boxes.size(), 1);
    QVERIFY2(f.dialogs->boxes[0].text.contains("name it rfc2217s://"),
        qPrintable(f.dialogs->boxes[0].text));
    // Back in the dialog with what was typed, files and all.
    QCOMPARE(f.dialogs->remoteRequests.size(), 2);
    QCOMPARE(f.dialogs->remoteRequests[1].proposed, QStringLiteral("rfc2217://cabinet:7000"));
    // The files are looked up by URL, so they come back under the text that was typed, although
    // that port was never accepted.
    QCOMPARE(f.dialogs->remoteRequests[1].files.value("rfc2217://cabinet:7000"), files);
    QCOMPARE(f.window->RS232COM->deviceName(), QStringLiteral("rfc2217s://cabinet:7000"));
    QCOMPARE(f.window->portMenu().remotePort().tlsOptions().caFile, QStringLiteral("/etc/ca.pem"));
}

// Runs the Qt dialog itself instead of the scripted one. remotePort() blocks in a modal dialog, so
// the operator is a timer that fires in the dialog's own event loop.
void tst_Rfc2217Window::theRealDialog()
{
    const app::Dialogs::RemotePortRequest request { { "rfc2217://a:1", "rfc2217://b:2" },
        "rfc2217://a:1", {} };
    QStringList offered;
    QString proposed;
    QTimer operatorAtTheDialog;
    auto answer = [&](const QString &text, QDialogButtonBox::StandardButton button) {
        // The helper is used twice on one timer. Without the disconnect, the first answer would
        // still be connected and would press Ok on the second dialog.
        QObject::disconnect(&operatorAtTheDialog, nullptr, nullptr, nullptr);
        // The text and the button are copied because this helper has returned by the time the
        // timer fires; the other captures are locals of the test, which outlive the dialog.
        QObject::connect(&operatorAtTheDialog, &QTimer::timeout, [&, text, button] {
            // The timer repeats, so a tick that comes before the dialog is up, or after it has
            // closed, finds no modal widget and does nothing.
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto *url = dialog->findChild<QComboBox *>(QStringLiteral("remotePortUrl"));
            offered.clear();
            for (int i = 0; url && i < url->count(); ++i)
                offered << url->itemText(i);
            // Read before setEditText() replaces it, as this is the dialog's own proposal.
            proposed = url ? url->currentText() : QString();
            if (url)
                url->setEditText(text);
            dialog->findChild<QDialogButtonBox *>()->button(button)->click();
        });
        operatorAtTheDialog.start(20);
    };
    app::QtDialogs dialogs;
    answer(QStringLiteral("rfc2217://c:3"), QDialogButtonBox::Ok);
    const std::optional<app::Dialogs::RemotePortChoice> chosen
        = dialogs.remotePort(nullptr, request);
    QVERIFY(chosen);
    QCOMPARE(chosen->url, QStringLiteral("rfc2217://c:3"));
    QCOMPARE(offered, request.recent);
    QCOMPARE(proposed, request.proposed);
    answer(QStringLiteral("rfc2217://d:4"), QDialogButtonBox::Cancel);
    // Cancel must give no choice at all, even though the text in the box had been changed to a
    // valid URL.
    QVERIFY(!dialogs.remotePort(nullptr, request));
}

void tst_Rfc2217Window::theRealDialogsFiles()
{
    // The files shown are those remembered for the URL in the box; what the operator
    // types in the fields comes back with the URL.
    const app::Dialogs::RemotePortFiles remembered { "/etc/ca.pem", "/home/anna/tech.crt",
        "/home/anna/tech.key" };
    const app::Dialogs::RemotePortRequest request { { "rfc2217s://a:1", "rfc2217://b:2" },
        "rfc2217s://a:1", { { "rfc2217s://a:1", remembered } } };
    QStringList shown;
    QTimer operatorAtTheDialog;
    QObject::connect(&operatorAtTheDialog, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before anything is read, since another tick would append the three fields to the
        // list a second time.
        operatorAtTheDialog.stop();
        // The same order as the members of RemotePortFiles, which lets the result be compared with
        // the remembered files in sequence.
        for (const char *name :
            { "remotePortCaFile", "remotePortCertificateFile", "remotePortKeyFile" }) {
            auto *field = dialog->findChild<QLineEdit *>(QLatin1String(name));
            shown << (field ? field->text() : QStringLiteral("(missing)"));
        }
        dialog->findChild<QLineEdit *>(QStringLiteral("remotePortCaFile"))->clear();
        // The blanks around the path must be trimmed: the choice is expected to hold "/k.pem". The
        // certificate field is not touched and has to come back as it was shown.
        dialog->findChild<QLineEdit *>(QStringLiteral("remotePortKeyFile"))->setText(" /k.pem ");
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    operatorAtTheDialog.start(20);
    app::QtDialogs dialogs;
    const std::optional<app::Dialogs::RemotePortChoice> choice
        = dialogs.remotePort(nullptr, request);
    QVERIFY(choice);
    QCOMPARE(shown, (QStringList { "/etc/ca.pem", "/home/anna/tech.crt", "/home/anna/tech.key" }));
    QCOMPARE(choice->url, QStringLiteral("rfc2217s://a:1"));
    QCOMPARE(
        choice->files, (app::Dialogs::RemotePortFiles { "", "/home/anna/tech.crt", "/k.pem" }));
}

// The error column holds the errno value that the box prints in its first line, so the two
// failures differ in number as well as in words.
void tst_Rfc2217Window::deadServers_data()
{
    QTest::addColumn<bool>("listening"); // a server that accepts and never answers
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words"); // in the box's second line
    QTest::newRow("no server") << false << ECONNREFUSED << "The connection was refused";
    QTest::newRow("silent server") << true << ETIMEDOUT
                                   << "took the connection but gave no "
                                      "telnet answer";
}

void tst_Rfc2217Window::deadServers()
{
    QFETCH(bool, listening);
    QFETCH(int, error);
    QFETCH(QString, words);
    QTcpServer silent;
    const ClosedPort closed;
    // Port 0 lets the system pick a free one. The listener needs no code to take connections, and
    // as nothing here ever writes to them, the client waits for a telnet answer until its limit.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Fixture f;
    f.chooseRemote(listening ? QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort())
                             : closed.url());
    TRS232Pr &w = *f.window;
    QVERIFY(clickWithin(w.ReadUnit, Patience));
    QCOMPARE(f.dialogs->boxes.size(), 1);
    QCOMPARE(f.dialogs->boxes[0].text,
        QStringLiteral("Error accessing specified device (Error: %1) ").arg(error));
    QVERIFY2(f.dialogs->boxes[0].information.contains(words),
        qPrintable(f.dialogs->boxes[0].information));
    QCOMPARE(f.dialogs->boxes[0].icon, app::Dialogs::Icon::Error);
    // The window is usable again, and the next try connects anew.
    QVERIFY(!w.RS232COM->isOpen());
    // The window at rest has both buttons shown and Label6 hidden; a failed exchange has to bring
    // it back to this, or the operator could not try again.
    QVERIFY(!w.ReadUnit->isHidden());
    QVERIFY(!w.WriteUnit->isHidden());
    QVERIFY(w.Label6->isHidden());
    // The second attempt uses the other button and must fail with a box of its own, which shows
    // that the first failure left no half-open port behind.
    QVERIFY(clickWithin(w.WriteUnit, Patience));
    QCOMPARE(f.dialogs->boxes.size(), 2);
}

// The rows come from a shared helper, which has to supply the columns misserved, code and words
// that the test fetches.
void tst_Rfc2217Window::misservedPorts_data()
{
    remote::addMisservedRows();
}

void tst_Rfc2217Window::misservedPorts()
{
    QFETCH(remote::Misserved, misserved);
    QFETCH(int, code);
    QFETCH(QString, words);
    const remote::MisservedPort port(misserved);
    // A failure to set up the server is reported here, so that it is not mistaken for an error of
    // the window.
    QVERIFY2(port.error.isEmpty(), qPrintable(port.error));
    Fixture f;
    f.chooseRemote(port.url());
    QVERIFY(clickWithin(f.window->ReadUnit, Patience));
    QCOMPARE(f.dialogs->boxes.size(), 1);
    QCOMPARE(f.dialogs->boxes[0].text,
        QStringLiteral("Error accessing specified device (Error: %1) ").arg(code));
    QVERIFY2(f.dialogs->boxes[0].information.contains(words),
        qPrintable(f.dialogs->boxes[0].information));
}

void tst_Rfc2217Window::anotherPortChosenWhileConnecting()
{
    // The port counts as open from the first moment of connecting, so choosing another
    // port closes it as it closes any open port, and the exchange ends at once.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Fixture f;
    TRS232Pr &w = *f.window;
    f.chooseRemote(QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort()));
    // clickWithin() returns only when the exchange is over, so the second action has to come from
    // a timer that fires while the window waits. Having the window as context drops the shot if
    // the window is gone.
    QTimer::singleShot(300ms, &w, [&w] { w.COM2->trigger(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(clickWithin(w.ReadUnit, Patience));
    // The choice comes after 300 ms, which leaves ample time to end the exchange. A port that sat
    // out its time limit would be slower and would report ETIMEDOUT instead of ECANCELED.
    QVERIFY(clock.elapsed() < 2000);
    QCOMPARE(f.dialogs->boxes.size(), 1);
    QCOMPARE(f.dialogs->boxes[0].text,
        QStringLiteral("Error accessing specified device (Error: %1) ").arg(ECANCELED));
    QCOMPARE(f.checkedPorts(), QStringList { "COM2" });
    QCOMPARE(w.RS232COM->deviceName(), QStringLiteral("COM2"));
    // COM2 is now the chosen port but has not been opened; that waits for the next exchange.
    QVERIFY(!w.RS232COM->isOpen());
    QVERIFY(!w.ReadUnit->isHidden());
}

void tst_Rfc2217Window::leavingWhileConnecting()
{
    // "E&XIT" closes the port under the connection it is still making; the program is
    // leaving, and the error that leaving caused has no one left to tell.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Fixture f;
    TRS232Pr &w = *f.window;
    f.chooseRemote(QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort()));
    QTimer::singleShot(300ms, &w, [&w] { QTest::mouseClick(w.ExitBut, Qt::LeftButton); });
    QVERIFY(clickWithin(w.ReadUnit, Patience));
    // The terminating state is what sets this case apart from choosing another port: there the
    // cancelled connection gives an ECANCELED box, here it gives none.
    QVERIFY(devices::terminating());
    QVERIFY(f.dialogs->boxes.isEmpty());
    QVERIFY(!w.RS232COM->isOpen());
}

void tst_Rfc2217Window::escapeWhileConnecting()
{
    // Esc gives up the connection under way as it gives up any wait of an exchange,
    // not after the connection's own limit.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Fixture f;
    TRS232Pr &w = *f.window;
    // The key press goes to the window as keyboard input, so the window is shown and made active
    // first, and the test waits until it is.
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    f.chooseRemote(QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort()));
    QTimer::singleShot(300ms, &w, [&w] { QTest::keyClick(&w, Qt::Key_Escape); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(clickWithin(w.ReadUnit, Patience));
    QVERIFY2(clock.elapsed() < 2000, QByteArray::number(clock.elapsed()).constData());
    QVERIFY(!w.RS232COM->isOpen());
    QVERIFY(!w.ReadUnit->isHidden());
    QCOMPARE(f.dialogs->boxes.size(), 1);
    QCOMPARE(f.dialogs->boxes[0].text,
        QStringLiteral("Error accessing specified device (Error: %1) ").arg(ECANCELED));
}

void tst_Rfc2217Window::readAndProgramThroughEachServer_data()
{
    QTest::addColumn<Server>("server");
    QTest::newRow("ser2net") << Server::Ser2net;
    QTest::newRow("pyserial") << Server::PortManager;
}

// A full round trip: the request goes from the window through the server and the pseudo-terminal
// to the simulated unit, and the unit's answer comes back into the window's fields. The unit is
// created after the server, whose terminal and control lines it uses.
void tst_Rfc2217Window::readAndProgramThroughEachServer()
{
    QFETCH(Server, server);
    remote::ServedPty served(server);
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    remote::ServedUnit unit(served.pty, served.server->lines());
    Fixture f;
    TRS232Pr &w = *f.window;
    f.chooseRemote(served.server->url());

    QVERIFY(clickWithin(w.ReadUnit, Patience));
    // The message may be evaluated even when the check holds, and the list is then empty. value(0)
    // gives a default box in that case, where [0] would be out of range.
    QVERIFY2(f.dialogs->boxes.isEmpty(), qPrintable(f.dialogs->boxes.value(0).text));
    QCOMPARE(unit.received, QByteArray("\x31"));
    QCOMPARE(w.BannerLine, unit.banner);
    QCOMPARE(w.FirmwareVersion, QByteArray("2.1"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(w.SetupBlock.data()), 9), unit.setup);
    QCOMPARE(w.IDnavn->text(), QStringLiteral("ABC"));
    QCOMPARE(w.Baudrate->currentIndex(), 2);
    QCOMPARE(w.KarDelay->text(), QStringLiteral("42"));
    // A read leaves the port open, with RTS raised and DTR low as seen at the server's end. The
    // write further down ends with the port closed.
    QVERIFY(w.RS232COM->isOpen());
    QVERIFY(served.server->lines().rts());
    QVERIFY(!served.server->lines().dtr());
    QVERIFY(!w.ReadUnit->isHidden());

    // What was read goes back, with the operator's change of the baud rate.
    w.Baudrate->setCurrentIndex(6);
    // Removes the read request, which would otherwise stand in front of the bytes compared after
    // the write.
    unit.received.clear();
    QVERIFY(clickWithin(w.WriteUnit, Patience));
    QVERIFY2(f.dialogs->boxes.isEmpty(), qPrintable(f.dialogs->boxes.value(0).text));
    // Waits, as the last bytes may still be on their way through the server when the click
    // returns. The read needed no waiting, because the unit must have its request before it can
    // answer.
    QTRY_COMPARE(unit.received, QByteArray::fromHex("32414243ff022e402a"));
    // Programmed only once the server took every byte: the connection was closed in
    // order for it, and the next exchange connects anew.
    QVERIFY(!w.RS232COM->isOpen());
    QVERIFY(!w.WriteUnit->isHidden());
}

// Covers trust from the first refusal to the next run. The server, the unit and the keys outlive
// both Fixtures, so the second window meets the same certificate as the first.
void tst_Rfc2217Window::readThroughTlsWithTheOperatorsTrust()
{
    TestPki pki;
    QVERIFY2(pki.error.isEmpty(), qPrintable(pki.error));
    remote::RemoteServer::Options options;
    options.tlsKey = pki.path(QStringLiteral("self.key"));
    options.tlsCertificate = pki.path(QStringLiteral("self.pem"));
    options.authDir = pki.path(QStringLiteral("authdir"));
    remote::ServedPty served(Server::Ser2net, options);
    QVERIFY2(served.error.isEmpty(), qPrintable(served.error));
    remote::ServedUnit unit(served.pty, served.server->lines());
    const QString url = served.server->url(QStringLiteral("localhost"));
    const QString fingerprint = pki.fingerprint(QStringLiteral("self"));
    const app::Dialogs::RemotePortFiles files { QString(),
        pki.path(QStringLiteral("technician.pem")), pki.path(QStringLiteral("technician.key")) };
    {
        Fixture f;
        TRS232Pr &w = *f.window;
        f.dialogs->remoteFileAnswers = { files };
        f.chooseRemote(url);
        // The operator does not trust the certificate at first: the port is refused with
        // the fingerprint, and nothing is kept.
        f.dialogs->trustAnswers = { false };
        QVERIFY(clickWithin(w.ReadUnit, Patience));
        QCOMPARE(f.dialogs->trustQuestions.size(), 1);
        QVERIFY2(f.dialogs->trustQuestions[0].contains(fingerprint),
            qPrintable(f.dialogs->trustQuestions[0]));
        QCOMPARE(f.dialogs->boxes.size(), 1);
        QVERIFY2(f.dialogs->boxes[0].information.contains(fingerprint),
            qPrintable(f.dialogs->boxes[0].information));
        QCOMPARE(app::recentRemotePorts(), QStringList {});

        f.dialogs->trustAnswers = { true };
        QVERIFY(clickWithin(w.ReadUnit, Patience));
        // The counts run on from the first attempt: a second question means the refusal was not
        // remembered, and a single box means this attempt added no error.
        QCOMPARE(f.dialogs->trustQuestions.size(), 2);
        QCOMPARE(f.dialogs->boxes.size(), 1);
        // The list of received bytes was not cleared after the refused attempt, so a single
        // request here also proves that the refused connection sent the unit nothing.
        QCOMPARE(unit.received, QByteArray("\x31"));
        QCOMPARE(w.BannerLine, unit.banner);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(w.SetupBlock.data()), 9), unit.setup);
        QCOMPARE(app::recentRemotePorts(), QStringList { url });
    }
    {
        // The next run offers the port with its files, and knows the certificate.
        Fixture f;
        TRS232Pr &w = *f.window;
        f.chooseRemote(url);
        QCOMPARE(f.dialogs->remoteRequests[0].recent, QStringList { url });
        // No files are queued in this run, so the ones offered can only have come from the
        // settings, stored under the URL.
        QCOMPARE(f.dialogs->remoteRequests[0].files.value(url), files);
        unit.received.clear();
        QVERIFY(clickWithin(w.ReadUnit, Patience));
        QVERIFY2(f.dialogs->boxes.isEmpty(), qPrintable(f.dialogs->boxes.value(0).information));
        // No question the second time, in a new window: the certificate accepted earlier was
        // recognised from what was stored, not from memory held by the old window.
        QVERIFY(f.dialogs->trustQuestions.isEmpty());
        QCOMPARE(unit.received, QByteArray("\x31"));
    }
}

// Supplies main() with the QApplication that the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_Rfc2217Window)
#include "tst_rfc2217window.moc"
