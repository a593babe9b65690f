#pragma once

#include "app/dialogs.h"
#include "setup/setupblock.h"
#include "unitregister/entry.h"
#include "unitregister/location.h"

#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace unitregister {
class Register;
}

namespace app {

// The register as the window keeps it: where it is (the window's settings; by default
// the file on this PC that the command line uses too), and one entry at the end of each
// exchange that got as far as a banner. A register that cannot be written never stops
// or changes an exchange: the entry waits in the outbox, and the dialog says how many
// wait.
class WindowRegister {
public:
    WindowRegister();
    ~WindowRegister();

    // What the operator typed: empty for the register on this PC.
    QString locationText() const { return loaded().m_locationText; }
    bool keepsEntries() const { return loaded().m_keep; }
    // Takes and saves the settings; false with `problem` set when the text names no
    // register this program can use, and nothing changes then.
    bool setLocation(const QString &text, bool keep, QString &problem);
    unitregister::Location location() const { return loaded().m_location; }
    QString outboxPath() const;

    // What the window knows of an exchange when it ends.
    struct Exchange {
        QString port;
        qint32 moduleType = 0;
        QByteArray firmware;
        QByteArray banner;
        QString result;
        std::optional<setup::SetupBlock> setup;
        QString file;
    };
    void exchangeStarted();
    void exchangeEnded(const Exchange &exchange);

    // Entries that wait for this register, as last counted; the reason of the last
    // failure to write, if any.
    int waiting() const { return m_waiting; }
    QString problem() const { return m_problem; }
    void countWaiting();
    // The one the window writes and reads, kept from exchange to exchange so that a
    // register that failed a moment ago is not tried again at once.
    unitregister::Register &target();

private:
    // The settings are read when first needed, not when the window starts: reading
    // them creates their key in the Windows registry, and a window that only opens a
    // file leaves nothing behind.
    const WindowRegister &loaded() const;

    mutable bool m_loaded = false;
    mutable QString m_locationText;
    mutable bool m_keep = true;
    mutable unitregister::Location m_location;
    QDateTime m_start;
    QElapsedTimer m_timer;
    int m_waiting = 0;
    QString m_problem;
    std::unique_ptr<unitregister::Register> m_target;
};

// Tools -> Register...: the entries newest first, with a filter, and what the window can
// do with the chosen one. Not modal: the window stays usable beside it.
class RegisterDialog : public QDialog {
    Q_OBJECT
public:
    RegisterDialog(WindowRegister &reg, Dialogs &dialogs, QWidget *parent);

    // Looks the entries up again with the filter as it stands.
    void refresh();
    std::optional<unitregister::Entry> currentEntry() const;
    const QList<unitregister::Entry> &shownEntries() const { return m_entries; }

    QLineEdit *idFilter = nullptr;
    QLineEdit *portFilter = nullptr;
    QComboBox *kindFilter = nullptr;
    QComboBox *resultFilter = nullptr;
    QLineEdit *sinceFilter = nullptr;
    QLineEdit *untilFilter = nullptr;
    QLineEdit *textFilter = nullptr;
    QPushButton *findButton = nullptr;
    QTreeWidget *entryList = nullptr;
    QLabel *statusLabel = nullptr;
    QPushButton *loadButton = nullptr;
    QPushButton *compareButton = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *exportButton = nullptr;
    QLineEdit *locationEdit = nullptr;
    QCheckBox *keepCheck = nullptr;
    QPushButton *useLocationButton = nullptr;

signals:
    void loadRequested(const unitregister::Entry &entry);
    void compareRequested(const unitregister::Entry &entry);

private:
    void saveAsFile();
    void exportCsv();
    void useLocation();
    void updateButtons();

    WindowRegister &m_register;
    Dialogs &m_dialogs;
    QList<unitregister::Entry> m_entries;
};

// The setup an entry holds, when it holds a whole one.
std::optional<setup::SetupBlock> setupOf(const unitregister::Entry &entry);

} // namespace app
