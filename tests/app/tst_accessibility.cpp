/*
 * Checks what assistive technology is told about the main window and the remote-port dialog:
 * names, descriptions, label relations and the events that announce prompts and results. Each test
 * builds its own Fixture, which empties the event list that the whole executable shares. Some
 * tests then query single objects, others walk the accessible tree with dump(), and two search the
 * recorded events with eventsOn(). A click on an exchange button and the call that opens the
 * dialog both block until they are done, so whatever must happen meanwhile is scheduled on a timer
 * or clock beforehand.
 */
#include "accessibilityspy.h"
#include "app/dialogs.h"
#include "app/rs232pr.h"
#include "exchangeclick.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using app::TRS232Pr;

namespace {

// The limit handed to clickWithin(), whose result the tests verify. The exchanges here are ended
// by Esc or by a scripted answer, so a test that needs this long has failed.
constexpr auto Patience = std::chrono::seconds(10);

struct Fixture : WindowFixture {
    // With the default system clock real timers can reach into an exchange. A test that passes
    // Clock::Manual schedules its actions on that clock instead.
    explicit Fixture(Clock on = Clock::System)
        : WindowFixture(on)
    {
        // Runs after the base class has built the window, so events from its construction go too.
        // Events left by an earlier test would break the checks that exactly one was raised.
        spiedEvents().clear();
    }

    // Esc is delivered as a key press to the window, so it must be shown and active first. Callers
    // verify the result, since activation can time out.
    bool activate() const
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        return QTest::qWaitForWindowActive(window.get());
    }

    // Returns null when no descendant has that name, so callers check before use. Qt owns the
    // interface; it must not be deleted.
    QAccessibleInterface *iface(const QString &objectName) const
    {
        QObject *object = window->findChild<QObject *>(objectName);
        return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    }
};

// Matches on the name stored when the event was recorded, not on the object pointer, so an object
// deleted since is still found. Repeated events are kept, in order, which lets a caller check that
// there was exactly one.
QList<SpiedEvent> eventsOn(const QString &objectName, QAccessible::Event type)
{
    QList<SpiedEvent> found;
    for (const SpiedEvent &e : std::as_const(spiedEvents()))
        if (e.objectName == objectName && e.type == type)
            found.append(e);
    return found;
}

// Sorted because the order in which relations are reported is no part of the test; a list compared
// with the result must be in sorted order as well.
QStringList relatedNames(QAccessibleInterface *iface, QAccessible::Relation relation)
{
    QStringList names;
    for (const auto &[other, kind] : iface->relations(relation))
        names << other->object()->objectName();
    names.sort();
    return names;
}

// Walks the tree depth first, parent before children, and appends to both lists, so the caller
// passes them in empty. A button at depth 1 gives a line such as: two spaces, PushButton "EXIT" -
// Afslut og forlad program. Controls that take input but have no usable name go into `unnamed` by
// object name.
void dump(QAccessibleInterface *node, int depth, QStringList &lines, QStringList &unnamed)
{
    const QAccessible::State state = node->state();
    // Leaves out the whole branch: a hidden control is neither listed nor reported as unnamed, so
    // a test must show what it wants checked.
    if (state.invisible)
        return;
    const QString name = node->text(QAccessible::Name);
    QString line = QString(depth * 2, QLatin1Char(' '))
        + QLatin1String(QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role()))
        + QStringLiteral(" \"") + name + QLatin1Char('"');
    if (const QString value = node->text(QAccessible::Value); !value.isEmpty())
        line += QStringLiteral(" value \"") + value + QLatin1Char('"');
    QStringList labels;
    for (const auto &[label, relation] : node->relations(QAccessible::Label))
        labels << QLatin1Char('"') + label->text(QAccessible::Name) + QLatin1Char('"');
    if (!labels.isEmpty())
        line += QStringLiteral(" labelled by ") + labels.join(QLatin1String(" and "));
    if (const QString description = node->text(QAccessible::Description); !description.isEmpty())
        line += QStringLiteral(" - ") + description;
    if (state.checked)
        line += QStringLiteral(" [checked]");
    if (state.focused)
        line += QStringLiteral(" [focused]");
    lines << line;

    // Which roles must be named, and by what. Other roles are listed without being judged.
    switch (node->role()) {
    case QAccessible::EditableText:
    case QAccessible::CheckBox:
    case QAccessible::PushButton:
        // A name made only of blanks says nothing to a listener, so it counts as missing.
        if (name.trimmed().isEmpty())
            unnamed << node->object()->objectName();
        break;
    case QAccessible::ComboBox:
        // Judged by its label, because a combo box may report its current item as its name and
        // would then seem to be named.
        if (labels.isEmpty())
            unnamed << node->object()->objectName();
        // Its list and items are the box's own business.
        return;
    default:
        break;
    }
    // A child index can yield no interface, so null is skipped rather than followed.
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface *child = node->child(i))
            dump(child, depth + 1, lines, unnamed);
}

} // namespace

// Qt Test runs the private slots in the order declared, calling each slot with the suffix _data
// first to supply the rows for its namesake.
class tst_Accessibility : public QObject {
    Q_OBJECT
private slots:
    void fieldsNamedByTheirLabels_data();
    void fieldsNamedByTheirLabels();
    void powerPromptIsAnAlert();
    void exchangeEndIsAnnounced_data();
    void exchangeEndIsAnnounced();
    void screenReaderDump();
    void remotePortDialogNamed();
};

// Texts are compared exactly, down to the double space and the trailing space in the hint of
// CheckSum. An empty label list demands that the control has no label relation at all.
void tst_Accessibility::fieldsNamedByTheirLabels_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("labels");

    QTest::newRow("IDnavn") << "IDnavn"
                            << "ID (3 characters)" << QString() << QStringList { "Label3" };
    QTest::newRow("Baudrate")
        << "Baudrate"
        << "RS232 Baudrate"
        << "Select baudrate between external units (PC or PLC) and the radiounit"
        << QStringList { "Label1" };
    QTest::newRow("HFvalg") << "HFvalg"
                            << "Radio Baudrate" << QString() << QStringList { "Label2" };
    QTest::newRow("AntKar") << "AntKar"
                            << "Bits per character"
                            << "Use 7 or 8 databits" << QStringList { "Label4" };
    QTest::newRow("Paritetsbits") << "Paritetsbits"
                                  << "Parity bits"
                                  << "Parity to/from external units" << QStringList { "Label5" };
    QTest::newRow("KarDelay") << "KarDelay"
                              << "Max time between characters mS" << QString()
                              << QStringList { "Label7", "Label8" };
    // Check boxes and buttons carry their own captions, and their hints.
    QTest::newRow("CheckSum") << "CheckSum"
                              << "Use checksum for error check"
                              << "Adds 2  characters with checksum " << QStringList {};
    QTest::newRow("RepeaterMode") << "RepeaterMode"
                                  << "Repeatermode" << QString() << QStringList {};
    QTest::newRow("ExitBut") << "ExitBut"
                             << "EXIT"
                             << "Afslut og forlad program" << QStringList {};
}

// Checks the relation in both directions: KarDelay must report Label7 and Label8, and each of
// those must report KarDelay and nothing else.
void tst_Accessibility::fieldsNamedByTheirLabels()
{
    QFETCH(QString, field);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QStringList, labels);
    Fixture f;
    // The window is never shown here; names and relations can be read from hidden widgets too.
    QAccessibleInterface *iface = f.iface(field);
    QVERIFY(iface);
    // Qt on Linux names a combo box after its current item, as AT-SPI expects, and
    // screen readers take its label from the relation; the name is for other platforms.
    if (iface->role() == QAccessible::ComboBox)
        QCOMPARE(qobject_cast<QWidget *>(iface->object())->accessibleName(), name);
    else
        QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(iface->text(QAccessible::Description), description);
    QCOMPARE(relatedNames(iface, QAccessible::Label), labels);
    // A label that also pointed to a second field would fail here, although the field's own list
    // looks right.
    for (const QString &label : labels) {
        QAccessibleInterface *labelIface = f.iface(label);
        QVERIFY(labelIface);
        QCOMPARE(relatedNames(labelIface, QAccessible::Labelled), QStringList { field });
    }
}

// The read cannot finish by itself within the time allowed here: the timer fires while its handler
// is waiting, copies the events and then presses Esc.
void tst_Accessibility::powerPromptIsAnAlert()
{
    Fixture f;
    QVERIFY(f.activate());
    QList<SpiedEvent> shown;
    QList<SpiedEvent> alerts;
    // Set up before the click, which returns only when the exchange is over. The events are copied
    // before Esc, so nothing raised by giving up is counted.
    QTimer::singleShot(100, f.window.get(), [&] {
        shown = eventsOn(QStringLiteral("Label6"), QAccessible::ObjectShow);
        alerts = eventsOn(QStringLiteral("Label6"), QAccessible::Alert);
        QTest::keyClick(f.window.get(), Qt::Key_Escape);
    });
    QVERIFY(clickWithin(f.window->ReadUnit, Patience));

    // Screen readers speak a notification as it appears (AT-SPI), or on the alert.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().role, QAccessible::Notification);
    QCOMPARE(shown.first().name, QStringLiteral("Toggle power (OFF - ON) to HF RS232 unit"));
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts.first().name, shown.first().name);
}

void tst_Accessibility::exchangeEndIsAnnounced_data()
{
    QTest::addColumn<bool>("program");
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<QByteArray>("answer"); // empty: Esc while the tool waits for the unit
    QTest::addColumn<QString>("announcement"); // empty: nothing is announced

    const QByteArray hf = "Kestrova HF RS232 ver 2.1\n";
    const QByteArray block = QByteArray::fromHex("10414243050064c014");
    QTest::newRow("read") << false << hf << block << "Setup read from unit";
    QTest::newRow("program") << true << hf << QByteArray("\r\nSETUP>") << "Unit programmed";
    QTest::newRow("abandoned") << false << hf << QByteArray() << "Exchange abandoned";
    // The box about the wrong kind of unit speaks for itself.
    QTest::newRow("wrong kind") << false << QByteArray("Kestrova COMLI ver 2.1\n") << block
                                << QString();
}

// Plays one exchange to its end and looks for the notice that a screen reader would speak.
void tst_Accessibility::exchangeEndIsAnnounced()
{
    QFETCH(bool, program);
    QFETCH(QByteArray, banner);
    QFETCH(QByteArray, answer);
    QFETCH(QString, announcement);
    Fixture f(Fixture::Clock::Manual);
    QVERIFY(f.activate());
    f.unit->banner = banner;
    // An empty answer schedules Esc at 100 ms on the manual clock. Otherwise the answer goes to
    // the member that fits the exchange; both have the same type, so the conditional expression
    // can be assigned to.
    if (answer.isEmpty())
        f.clock->at(std::chrono::milliseconds(100),
            [&f] { QTest::keyClick(f.window.get(), Qt::Key_Escape); });
    else
        (program ? f.unit->prompt : f.unit->setup) = answer;
    QVERIFY(clickWithin(program ? f.window->WriteUnit : f.window->ReadUnit, Patience));
    // The button is back, so the exchange has ended and its announcement is due.
    QVERIFY(!f.window->ReadUnit->isHidden());

    const QList<SpiedEvent> shown
        = eventsOn(QStringLiteral("exchangeEndNotice"), QAccessible::ObjectShow);
    // Here even a notice with an empty text would be wrong, so no show event may exist.
    if (announcement.isEmpty()) {
        QVERIFY(shown.isEmpty());
        return;
    }
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().role, QAccessible::Notification);
    QCOMPARE(shown.first().name, announcement);
    // Nothing of it is drawn.
    QVERIFY(f.window->findChild<QWidget *>(QStringLiteral("exchangeEndNotice"))->size().isEmpty());
}

// What a screen reader finds in the window, one line per object; every control that
// takes input must be named (a combo box through its label).
void tst_Accessibility::screenReaderDump()
{
    Fixture f;
    f.window->IDmode->setChecked(true); // IDnavn shown
    QVERIFY(f.activate());
    QStringList lines;
    QStringList unnamed;
    dump(QAccessible::queryAccessibleInterface(f.window.get()), 0, lines, unnamed);
    // Printed before the check, so that a failing run still shows the whole tree.
    for (const QString &line : std::as_const(lines))
        qInfo().noquote() << line;
    QVERIFY2(unnamed.isEmpty(), qPrintable("unnamed: " + unnamed.join(QLatin1String(", "))));
}

// The dialog of "Remote port...": every field named by its label, the URL's text too,
// and each browse button by what it chooses.
void tst_Accessibility::remotePortDialogNamed()
{
    Fixture f;
    QVERIFY(f.activate());
    QStringList lines;
    QStringList unnamed;
    QMap<QString, QString> names;
    QMap<QString, QStringList> labels;
    // Fires inside the event loop of the dialog that is opened below. Only the dialog with the
    // expected object name is read and closed.
    QTimer::singleShot(100, f.window.get(), [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || dialog->objectName() != QLatin1String("remotePortDialog"))
            return;
        dump(QAccessible::queryAccessibleInterface(dialog), 0, lines, unnamed);
        // The search takes in nested widgets, and the prefix picks those that the application
        // named. Strings are stored rather than interfaces, as they are compared after the dialog
        // has closed.
        for (QWidget *w : dialog->findChildren<QWidget *>()) {
            if (w->objectName().startsWith(QLatin1String("remotePort"))) {
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
                names.insert(w->objectName(), iface->text(QAccessible::Name));
                QStringList by;
                for (const auto &[label, relation] : iface->relations(QAccessible::Label))
                    by << label->text(QAccessible::Name);
                labels.insert(w->objectName(), by);
            }
        }
        // The editable part of the combo box is a widget of its own with its own name, so it is
        // asked separately.
        if (auto *url = dialog->findChild<QComboBox *>(QStringLiteral("remotePortUrl")))
            names.insert(QStringLiteral("url text"),
                QAccessible::queryAccessibleInterface(url->lineEdit())->text(QAccessible::Name));
        // Ends the dialog as cancelled, which is why remotePort() must give an empty result.
        static_cast<QDialog *>(dialog)->reject();
    });
    app::QtDialogs dialogs;
    QVERIFY(
        !dialogs.remotePort(f.window.get(), { {}, QStringLiteral("rfc2217s://unit:3001"), {} }));
    for (const QString &line : std::as_const(lines))
        qInfo().noquote() << line;
    QVERIFY2(unnamed.isEmpty(), qPrintable("unnamed: " + unnamed.join(QLatin1String(", "))));
    // A widget that was not found has no entry, and value() then returns an empty text or list, so
    // these comparisons fail for it.
    QCOMPARE(names.value(QStringLiteral("remotePortCaFile")), QStringLiteral("CA file:"));
    QVERIFY(labels.value(QStringLiteral("remotePortCaFile")).contains(QStringLiteral("CA file:")));
    QCOMPARE(names.value(QStringLiteral("remotePortCertificateFile")),
        QStringLiteral("Client certificate:"));
    QVERIFY(
        labels.value(QStringLiteral("remotePortKeyFile")).contains(QStringLiteral("Client key:")));
    QCOMPARE(names.value(QStringLiteral("remotePortCaFileBrowse")),
        QStringLiteral("Choose the CA file"));
    QCOMPARE(names.value(QStringLiteral("remotePortCertificateFileBrowse")),
        QStringLiteral("Choose the client certificate"));
    QCOMPARE(names.value(QStringLiteral("remotePortKeyFileBrowse")),
        QStringLiteral("Choose the client key"));
    QCOMPARE(names.value(QStringLiteral("url text")), QStringLiteral("Port URL"));
}

// Creates the QApplication that widgets need. The moc file is included because a class with
// Q_OBJECT is defined in this source file.
QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
