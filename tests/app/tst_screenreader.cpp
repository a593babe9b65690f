#include "app/rs232pr.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// What a screen reader hears of the window, taken from the accessibility bus itself
// (AT-SPI): the test listens there as Orca does, on a real X server. It runs under
// screenreader-session.sh, which starts the X server and the buses.

namespace {

constexpr char AccessiblePathPrefix[] = "/org/a11y/atspi/accessible/";

// One AT-SPI event as a screen reader receives it.
struct BusEvent {
    QString member; // "StateChanged", "PropertyChange", "TextChanged", ...
    QString path; // the object it is about
    QString detail; // "focused", "accessible-name", "insert", ...
    int detail1 = 0;
    QVariant data;
};

class ScreenReader : public QObject {
    Q_OBJECT
public:
    QList<BusEvent> events;
    QString failure;

    bool start()
    {
        const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
            QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress"));
        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(ask);
        if (!address.isValid()) {
            failure = QStringLiteral("no accessibility bus: ") + address.error().message();
            return false;
        }
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address.value(), QStringLiteral("screenreader")));
        if (!m_bus->isConnected()) {
            failure = QStringLiteral("cannot reach the accessibility bus");
            return false;
        }
        const QString objectEvents = QStringLiteral("org.a11y.atspi.Event.Object");
        for (const char *member : { "StateChanged", "PropertyChange", "TextChanged",
                 "SelectionChanged", "ActiveDescendantChanged" })
            m_bus->connect(QString(), QString(), objectEvents, QLatin1String(member), this,
                SLOT(take(QDBusMessage)));
        m_bus->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Focus"),
            QStringLiteral("Focus"), this, SLOT(take(QDBusMessage)));
        // Applications send only the events someone has asked the registry for.
        for (const char *event : { "object:", "focus:" }) {
            QDBusMessage listen
                = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
                    QStringLiteral("/org/a11y/atspi/registry"),
                    QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
            listen << QLatin1String(event);
            const QDBusMessage answer = m_bus->call(listen);
            if (answer.type() == QDBusMessage::ErrorMessage) {
                failure = QStringLiteral("registry: ") + answer.errorMessage();
                return false;
            }
        }
        return true;
    }

    // The events about one object.
    QList<BusEvent> on(const QString &path, const QString &member) const
    {
        QList<BusEvent> found;
        for (const BusEvent &e : events)
            if (e.path == path && e.member == member)
                found << e;
        return found;
    }

    // An accessible's property or text, asked of the program over the bus without
    // blocking the program's own answer (both run on this thread).
    QVariant ask(const QString &service, const QString &path, const QString &interface,
        const QString &method, const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
        call.setArguments(arguments);
        QDBusPendingCallWatcher watcher(m_bus->asyncCall(call));
        if (!QTest::qWaitFor([&] { return watcher.isFinished(); }, 5000))
            return {};
        const QDBusMessage reply = watcher.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        QVariant value = reply.arguments().constFirst();
        if (value.canConvert<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        return value;
    }

    QString sender;

private slots:
    void take(const QDBusMessage &message)
    {
        BusEvent e;
        e.member = message.member();
        e.path = message.path();
        const QVariantList args = message.arguments();
        if (args.size() >= 4) {
            e.detail = args[0].toString();
            e.detail1 = args[1].toInt();
            e.data = args[3].value<QDBusVariant>().variant();
        }
        sender = message.service();
        events << e;
    }

private:
    std::unique_ptr<QDBusConnection> m_bus;
};

QString pathOf(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return QLatin1String(AccessiblePathPrefix) + QString::number(QAccessible::uniqueId(iface));
}

} // namespace

class tst_ScreenReader : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void listValueHeard_data();
    void listValueHeard();
    void focusDuringExchangeHeard();

private:
    ScreenReader m_reader;
};

void tst_ScreenReader::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
        "runs on an X server, under screenreader-session.sh");
    QVERIFY2(m_reader.start(), qPrintable(m_reader.failure));
}

void tst_ScreenReader::listValueHeard_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("atStart");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("afterwards");
    QTest::newRow("Baudrate") << "Baudrate"
                              << "9600" << 6 << "19200";
    QTest::newRow("AntKar") << "AntKar"
                            << "8" << 1 << "7";
    QTest::newRow("Paritetsbits") << "Paritetsbits"
                                  << "N (None)" << 2 << "O (Odd)";
}

// Orca read a list as "RS232 Baudrate combo box." with neither its value nor a change
// of it: the value must reach the bus when the list takes focus and when it changes.
void tst_ScreenReader::listValueHeard()
{
    QFETCH(QString, list);
    QFETCH(QString, atStart);
    QFETCH(int, chosen);
    QFETCH(QString, afterwards);
    WindowFixture f;
    app::TRS232Pr &w = *f.window;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *box = w.findChild<QComboBox *>(list);
    QVERIFY(box);
    const QString path = pathOf(box);
    m_reader.events.clear();

    // On focus: the list's name and its text are its value, without aligning blanks.
    box->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(!m_reader.on(path, QStringLiteral("Focus")).isEmpty());
    const QString service = m_reader.sender;
    const QVariant name = m_reader.ask(service, path,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        { QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name") });
    QCOMPARE(name.toString(), atStart);
    const QVariant text = m_reader.ask(
        service, path, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), { 0, -1 });
    QCOMPARE(text.toString(), atStart);

    // On change: the new value is on the bus, as the name and as the text put in.
    m_reader.events.clear();
    box->setCurrentIndex(chosen);
    // The old text's removal and the new text's insertion arrive as separate events: wait
    // for the one that matters.
    const auto data = [&](const char *event, const char *detail) {
        QStringList found;
        for (const BusEvent &e : m_reader.on(path, QLatin1String(event)))
            if (e.detail == QLatin1String(detail))
                found << e.data.toString();
        return found;
    };
    QTRY_COMPARE(data("TextChanged", "insert"), QStringList { afterwards });
    QTRY_VERIFY2(data("PropertyChange", "accessible-name").contains(afterwards),
        qPrintable(data("PropertyChange", "accessible-name").join(QLatin1Char('|'))));
}

// While an exchange waits for the unit the focus leaves the hidden buttons; where it
// goes, Orca found an unnamed filler and said nothing.
void tst_ScreenReader::focusDuringExchangeHeard()
{
    WindowFixture f;
    app::TRS232Pr &w = *f.window;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.ReadUnit->setFocus(Qt::TabFocusReason);
    m_reader.events.clear();
    QString heard;
    QString path;
    QTimer::singleShot(300, &w, [&] {
        QWidget *focus = QApplication::focusWidget();
        if (focus) {
            path = pathOf(focus);
            if (QTest::qWaitFor(
                    [&] { return !m_reader.on(path, QStringLiteral("Focus")).isEmpty(); }, 5000))
                heard = m_reader
                            .ask(m_reader.sender, path,
                                QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("Get"),
                                { QStringLiteral("org.a11y.atspi.Accessible"),
                                    QStringLiteral("Name") })
                            .toString();
        }
        w.abandonExchange();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { devices::requestTermination(); });
    watchdog.start(20000);
    w.ReadUnit->click();
    QVERIFY(!devices::terminating());
    QVERIFY2(!path.isEmpty(), "nothing held focus");
    QCOMPARE(heard, QStringLiteral("Exchange with the unit"));
}

QTEST_MAIN(tst_ScreenReader)
#include "tst_screenreader.moc"
