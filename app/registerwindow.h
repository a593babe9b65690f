#pragma once

#include "app/dialogs.h"
#include "setup/setupblock.h"
#include "unitlink/outcome.h"
#include "unitregister/entry.h"
#include "unitregister/location.h"
#include "unitregister/register.h"
#include "unitregister/registerservice.h"

#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTreeWidget;

namespace app {

// The register as the window keeps it: where it is (the station's setting, which the
// command line reads too, unless KESTROVA_REGISTER names another; by default the file on
// this PC), and one entry at the end of each exchange that got as far as a banner. The
// entry is kept in the outbox at once; the register service takes it on from there on a
// thread of its own, so a register that waits or cannot be reached never holds up or
// changes an exchange, and the dialog says how many entries wait.
class WindowRegister final : public QObject {
    Q_OBJECT
public:
    WindowRegister();
    ~WindowRegister() override;

    // What the operator typed: empty for the register on this PC.
    QString locationText() const { return loaded().m_locationText; }
    bool keepsEntries() const { return loaded().m_keep; }
    // Takes and saves the settings; false with `problem` set when the text names no
    // register this program can use, and nothing changes then.
    bool setLocation(const QString &text, bool keep, QString &problem);
    unitregister::Location location() const { return loaded().m_location; }
    QString outboxPath() const;
    // What names the register in use when the setting does not: KESTROVA_REGISTER, or
    // a setting that cannot be used. Empty when the setting does.
    QString overriddenBy() const { return loaded().m_overriddenBy; }

    // What the window knows of an exchange when it ends.
    struct Exchange {
        QString command; // "window read", ...
        QString port;
        qint32 moduleType = 0;
        QByteArray firmware;
        QByteArray banner;
        unitlink::Outcome outcome = unitlink::Outcome::Interrupted;
        std::optional<setup::SetupBlock> setup;
        QString file;
    };
    void exchangeStarted();
    // Keeps the exchange's entry in the outbox before it returns.
    void exchangeEnded(const Exchange &exchange);

    // Entries that wait for this register, as last counted, and why; the entries it
    // refused and those that wait for other registers.
    int waiting() const;
    QString problem() const;
    QString elsewhereText() const;
    int setAside() const;
    // The one the window writes and reads through, made when first needed.
    unitregister::RegisterService &service();

signals:
    // The service tried to deliver, or the register in use changed.
    void changed();

private:
    // The settings are read when first needed, not when the window starts: reading
    // them creates their key in the Windows registry, and a window that only opens a
    // file leaves nothing behind.
    const WindowRegister &loaded() const;

    mutable bool m_loaded = false;
    mutable QString m_locationText;
    mutable bool m_keep = true;
    mutable unitregister::Location m_location;
    mutable QString m_overriddenBy;
    QDateTime m_start;
    QElapsedTimer m_timer;
    QString m_keepProblem;
    std::unique_ptr<unitregister::RegisterService> m_service;
};

// Tools -> Register...: the entries newest first, with a filter, and what the window can
// do with the chosen one; Export writes every entry the filter matches as a workbook
// (.xlsx) or CSV, on a thread of its own. Not modal: the window stays usable beside it,
// also while a look-up or an export runs.
class RegisterDialog : public QDialog {
    Q_OBJECT
public:
    RegisterDialog(WindowRegister &reg, Dialogs &dialogs, QWidget *parent);
    ~RegisterDialog() override;

    // Looks the entries up again with the filter as it stands; the list follows when
    // the answer comes.
    void refresh();
    bool lookingUp() const { return m_lookingUp; }
    bool exporting() const { return m_export != nullptr; }
    std::optional<unitregister::Entry> currentEntry() const;
    const QList<unitregister::Entry> &shownEntries() const { return m_entries; }

    // The most entries the list shows; Export writes every one the filter matches.
    static constexpr int ShownEntries = 1000;

    QLineEdit *idFilter = nullptr;
    QLineEdit *portFilter = nullptr;
    QComboBox *kindFilter = nullptr;
    QComboBox *resultFilter = nullptr;
    QLineEdit *batchFilter = nullptr;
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
    // A look-up's answer is shown, or an export ended.
    void lookedUp();
    void exported();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Export;
    // The steps of making the dialog, top to bottom.
    QWidget *makeScroller();
    QFormLayout *makeFilters(QWidget *content);
    void makeEntryList(QWidget *content);
    QHBoxLayout *makeButtons(QWidget *content);
    QFormLayout *makeRegisterChoice(QWidget *content);
    void connectControls();

    void shown(const unitregister::RegisterService::PageAnswer &answer);
    void saveAsFile();
    void exportEntries();
    void askForPage(const std::optional<unitregister::Register::Cursor> &after);
    void exportPage(const unitregister::RegisterService::PageAnswer &answer);
    void passPageOn();
    void finishExport(const QString &problem);
    void useLocation();
    void updateButtons();
    void updateStatus();

    WindowRegister &m_register;
    Dialogs &m_dialogs;
    QList<unitregister::Entry> m_entries;
    // The filter of the list as shown: Export writes what it matches.
    unitregister::Filter m_shownFilter;
    QString m_found; // what the last look-up found, for the status
    bool m_lookingUp = false;
    quint64 m_lookUp = 0; // the look-up whose answer is awaited
    std::unique_ptr<Export> m_export;
    quint64 m_exportRuns = 0;
    bool m_placed = false;
    QScrollArea *m_scroller = nullptr;
};

} // namespace app
