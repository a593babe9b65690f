/*
 * Keeps entries of the window's exchanges, and shows, searches and exports them in a dialog.
 * WindowRegister reads the station's setting on first need, builds a RegisterService for the
 * location in use and hands it an entry when an exchange ends. RegisterDialog turns its fields
 * into a filter, asks that service for a page and lists the answer, which comes through a
 * callback. An export asks for page after page and passes them to a file written on its own
 * thread. The callbacks for pages compare a number taken at the request with the current one, so
 * late answers are dropped.
 */
#include "app/registerwindow.h"

#include "app/screenfit.h"
#include "setup/devicetext.h"
#include "setup/setupfile.h"
#include "setup/unitkinds.h"
#include "unitregister/entryfile.h"
#include "unitregister/registerservice.h"
#include "unitregister/results.h"
#include "unitregister/stationregister.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

namespace app {

using unitregister::Entry;
using unitregister::RegisterService;

namespace {

constexpr QSize PreferredSize { 760, 520 };

// A time field of the filter: nullopt for none; `bad` when the text is no time.
std::optional<QDateTime> filterTime(const QString &text, bool &bad)
{
    bad = false;
    if (text.trimmed().isEmpty())
        return std::nullopt;
    const std::optional<QDateTime> time = unitregister::timeFromFilter(text);
    bad = !time;
    return time;
}

// A count as the dialog's English words write it: 1,500.
QString number(qint64 count)
{
    return QLocale(QLocale::English).toString(count);
}

QString counted(qint64 count, const char *one, const char *many)
{
    // Only exactly 1 takes `one`: with "%1 entries." as `many`, 0 gives "0 entries." and 1500
    // gives "1,500 entries."
    return count == 1 ? QString::fromLatin1(one) : QString::fromLatin1(many).arg(number(count));
}

} // namespace

// ---- the register of the window's exchanges -----------------------------------------

WindowRegister::WindowRegister() = default;

// Fills the members that come from the setting on the first call and only returns on later ones.
// Read m_keep, m_location and the rest through loaded(), or they may not be filled yet.
// setLocation() clears m_loaded so that the next call reads again.
const WindowRegister &WindowRegister::loaded() const
{
    if (m_loaded)
        return *this;
    m_loaded = true;
    const unitregister::StationSetting setting = unitregister::readStationSetting();
    m_keep = setting.keep;
    const unitregister::RegisterChoice choice = unitregister::chooseRegister(std::nullopt,
        qEnvironmentVariable(unitregister::RegisterVariable), setting.location,
        unitregister::defaultFolder());
    QString problem;
    // An empty setting counts as usable. One that does not parse leaves m_locationText empty, so
    // the dialog's field does not offer it again.
    const bool settingUsable = setting.location.isEmpty()
        || unitregister::parseLocation(setting.location, problem).has_value();
    m_locationText = settingUsable ? setting.location : QString();
    m_location = choice.location.value_or(unitregister::defaultLocation());
    m_overriddenBy.clear();
    if (choice.source == unitregister::RegisterChoice::Source::Variable)
        m_overriddenBy = unitregister::sourceText(choice.source);
    // Comes after the test for the variable because it replaces that text: a source that cannot be
    // used is named together with its problem. m_location has by then fallen back to the default
    // one.
    if (!choice.location)
        m_overriddenBy = unitregister::sourceText(choice.source)
            + QStringLiteral(" cannot be used (") + choice.problem
            + QStringLiteral("): the register on this PC is used");
    return *this;
}

WindowRegister::~WindowRegister() = default;

unitregister::RegisterService &WindowRegister::service()
{
    // Built on first use, so a window that keeps no entries and looks none up has no service. The
    // reference ends when setLocation() resets the service: do not hold it across that call.
    if (!m_service) {
        m_service = std::make_unique<RegisterService>(loaded().m_location, outboxPath());
        connect(m_service.get(), &RegisterService::reported, this, &WindowRegister::changed);
    }
    return *m_service;
}

// Checks the text before it changes anything: on false the stored setting and the service stay as
// they were. Blank text means the default location.
bool WindowRegister::setLocation(const QString &text, bool keep, QString &problem)
{
    const QString trimmed = text.trimmed();
    std::optional<unitregister::Location> location = trimmed.isEmpty()
        ? std::optional(unitregister::defaultLocation())
        : unitregister::parseLocation(trimmed, problem);
    if (location)
        problem = unitregister::driverProblem(*location);
    if (!location || !problem.isEmpty())
        return false;
    unitregister::writeStationSetting({ trimmed, keep });
    // Read again as the command line reads it: KESTROVA_REGISTER still goes first.
    m_loaded = false;
    loaded();
    // The next service() builds one for the new m_location. Until then waiting(), setAside() and
    // elsewhereText() report nothing, which is what listeners to changed() see.
    m_service.reset();
    emit changed();
    return true;
}

QString WindowRegister::outboxPath() const
{
    return unitregister::defaultOutboxPath();
}

void WindowRegister::exchangeStarted()
{
    // The start is a clock time in UTC, while the duration comes from the timer. Call this before
    // each exchange: exchangeEnded() uses whatever start was set last.
    m_start = QDateTime::currentDateTimeUtc();
    m_timer.start();
}

void WindowRegister::exchangeEnded(const Exchange &exchange)
{
    // With keeping switched off the exchange leaves no entry, and no service is built for it.
    if (!loaded().m_keep)
        return;
    unitregister::ExchangeFacts facts;
    facts.command = exchange.command;
    facts.start = m_start;
    // Without a started timer the duration is 0 rather than a meaningless figure.
    facts.durationMs = m_timer.isValid() ? m_timer.elapsed() : 0;
    facts.port = exchange.port;
    facts.moduleType = exchange.moduleType;
    facts.firmware = exchange.firmware;
    facts.banner = exchange.banner;
    facts.outcome = exchange.outcome;
    facts.setup = exchange.setup;
    facts.file = exchange.file;
    // A register that cannot be written is no error of the exchange: the entry waits,
    // and the register's dialog says how many do, or why none could be kept.
    service().keep(unitregister::entryFor(facts), m_keepProblem);
}

int WindowRegister::waiting() const
{
    // This getter and those below do not build a service just to answer: before its first use they
    // have no report to read and give 0 or empty text.
    return m_service ? m_service->lastReport().waiting : 0;
}

QString WindowRegister::problem() const
{
    if (!m_keepProblem.isEmpty())
        return m_keepProblem;
    return m_service ? m_service->lastReport().problem : QString();
}

int WindowRegister::setAside() const
{
    return m_service ? m_service->lastReport().setAside : 0;
}

QString WindowRegister::elsewhereText() const
{
    if (!m_service)
        return QString();
    QStringList parts;
    for (const unitregister::Outbox::Elsewhere &other : m_service->lastReport().elsewhere)
        parts << QStringLiteral("%1 for %2").arg(other.count).arg(other.target);
    return parts.join(QStringLiteral(", "));
}

// ---- the dialog -----------------------------------------------------------------------

// An export under way: the file, written on a thread of its own page by page as the
// service finds them, and made whole only once the last page is in.
struct RegisterDialog::Export {
    // Answers for an export that ended before them (its file failed, say) must never be
    // taken for the next one's pages.
    quint64 run = 0;
    std::unique_ptr<unitregister::EntryFileOnThread> file;
    // Copied when the export starts, so a new Find meanwhile does not change what is written.
    unitregister::Filter filter;
    std::optional<unitregister::Register::Page> found; // waits for the file to take it
    bool writing = false; // the file has a page it has not answered for
};

// The order matters: makeEntryList() creates entryList and statusLabel, which the layout then
// takes, and connectControls() needs every button made. updateButtons() comes last and leaves
// load, compare, save and export disabled, as no entry is listed yet.
RegisterDialog::RegisterDialog(WindowRegister &reg, Dialogs &dialogs, QWidget *parent)
    : QDialog(parent)
    , m_register(reg)
    , m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("registerDialog"));
    setWindowTitle(QStringLiteral("Register"));
    QWidget *content = makeScroller();
    auto *layout = new QVBoxLayout(content);
    layout->addLayout(makeFilters(content));
    findButton = new QPushButton(QStringLiteral("&Find"), content);
    findButton->setObjectName(QStringLiteral("findButton"));
    findButton->setDefault(true);
    layout->addWidget(findButton);
    makeEntryList(content);
    layout->addWidget(entryList, 1);
    layout->addWidget(statusLabel);
    layout->addLayout(makeButtons(content));
    layout->addLayout(makeRegisterChoice(content));
    connectControls();
    resize(PreferredSize);
    updateButtons();
}

QWidget *RegisterDialog::makeScroller()
{
    // On a screen with less room than the dialog needs (a laptop at 200 %), its
    // contents scroll, as the window's do, and every control stays within reach.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroller = new QScrollArea(this);
    m_scroller->setObjectName(QStringLiteral("registerScroller"));
    m_scroller->setWidgetResizable(true);
    m_scroller->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(m_scroller);
    m_scroller->setWidget(content);
    outer->addWidget(m_scroller);
    return content;
}

QFormLayout *RegisterDialog::makeFilters(QWidget *content)
{
    // Each field has a label that names it to screen readers as well.
    auto *filters = new QFormLayout;
    // The label also gives the accessible name: "Unit &ID:" is shown with a shortcut and read out
    // as "Unit ID". The buddy makes the shortcut move the focus to the field.
    const auto field = [&](QWidget *widget, const char *name, const QString &label) {
        widget->setObjectName(QLatin1String(name));
        widget->setAccessibleName(QString(label).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
        auto *caption = new QLabel(label, content);
        caption->setBuddy(widget);
        filters->addRow(caption, widget);
    };
    idFilter = new QLineEdit(content);
    idFilter->setMaxLength(3);
    field(idFilter, "idFilter", QStringLiteral("Unit &ID:"));
    portFilter = new QLineEdit(content);
    field(portFilter, "portFilter", QStringLiteral("&Port:"));
    kindFilter = new QComboBox(content);
    // "Any" carries empty data, and refresh() reads the data, not the text, so the filter then
    // gets an empty kind.
    kindFilter->addItem(QStringLiteral("Any"), QString());
    for (const setup::UnitKind &kind : setup::unitKinds())
        kindFilter->addItem(QLatin1String(kind.keyword), QLatin1String(kind.keyword));
    field(kindFilter, "kindFilter", QStringLiteral("&Kind:"));
    resultFilter = new QComboBox(content);
    resultFilter->addItem(QStringLiteral("Any"), QString());
    for (const QString &word : unitregister::resultWords())
        resultFilter->addItem(word, word);
    field(resultFilter, "resultFilter", QStringLiteral("&Result:"));
    batchFilter = new QLineEdit(content);
    field(batchFilter, "batchFilter", QStringLiteral("&Batch:"));
    sinceFilter = new QLineEdit(content);
    sinceFilter->setPlaceholderText(QStringLiteral("2026-05-01 or 2026-05-01T08:00:00Z"));
    field(sinceFilter, "sinceFilter", QStringLiteral("&Since (UTC):"));
    untilFilter = new QLineEdit(content);
    untilFilter->setPlaceholderText(QStringLiteral("before this time"));
    field(untilFilter, "untilFilter", QStringLiteral("&Until (UTC):"));
    textFilter = new QLineEdit(content);
    field(textFilter, "textFilter", QStringLiteral("&Text:"));
    return filters;
}

void RegisterDialog::makeEntryList(QWidget *content)
{
    entryList = new QTreeWidget(content);
    entryList->setObjectName(QStringLiteral("entryList"));
    entryList->setAccessibleName(QStringLiteral("Entries, newest first"));
    entryList->setRootIsDecorated(false);
    entryList->setUniformRowHeights(true);
    entryList->setHeaderLabels({ QStringLiteral("Start (UTC)"), QStringLiteral("Port"),
        QStringLiteral("Kind"), QStringLiteral("Firmware"), QStringLiteral("ID"),
        QStringLiteral("Result"), QStringLiteral("By"), QStringLiteral("File") });
    entryList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    statusLabel = new QLabel(content);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // Device text and errors from a server are never markup.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
}

QHBoxLayout *RegisterDialog::makeButtons(QWidget *content)
{
    auto *buttons = new QHBoxLayout;
    const auto button = [&](const char *name, const QString &caption) {
        auto *b = new QPushButton(caption, content);
        b->setObjectName(QLatin1String(name));
        // Otherwise a focused button would take the Enter key from Find, the dialog's default.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    loadButton = button("loadButton", QStringLiteral("&Load into window"));
    compareButton = button("compareButton", QStringLiteral("&Compare with window"));
    saveButton = button("saveButton", QStringLiteral("Sa&ve as file..."));
    exportButton = button("exportButton", QStringLiteral("&Export..."));
    return buttons;
}

QFormLayout *RegisterDialog::makeRegisterChoice(QWidget *content)
{
    auto *where = new QFormLayout;
    // Shows the stored setting, which can differ from the register in use when the environment
    // variable names another; updateStatus() tells of that.
    locationEdit = new QLineEdit(m_register.locationText(), content);
    locationEdit->setObjectName(QStringLiteral("locationEdit"));
    locationEdit->setPlaceholderText(QStringLiteral("this PC; or postgresql://user@host/database"));
    locationEdit->setAccessibleName(QStringLiteral("Register"));
    auto *whereLabel = new QLabel(QStringLiteral("Re&gister:"), content);
    whereLabel->setBuddy(locationEdit);
    where->addRow(whereLabel, locationEdit);
    keepCheck = new QCheckBox(QStringLiteral("Keep &an entry of every exchange"), content);
    keepCheck->setObjectName(QStringLiteral("keepCheck"));
    keepCheck->setChecked(m_register.keepsEntries());
    where->addRow(keepCheck);
    useLocationButton = new QPushButton(QStringLiteral("Use t&his register"), content);
    useLocationButton->setObjectName(QStringLiteral("useLocationButton"));
    useLocationButton->setAutoDefault(false);
    where->addRow(useLocationButton);
    return where;
}

void RegisterDialog::connectControls()
{
    connect(findButton, &QPushButton::clicked, this, &RegisterDialog::refresh);
    connect(entryList, &QTreeWidget::currentItemChanged, this, &RegisterDialog::updateButtons);
    // Activating a row loads only an entry that has a setup. The load button needs no such test,
    // as updateButtons() disables it for the others.
    connect(entryList, &QTreeWidget::itemActivated, this, [this] {
        if (const std::optional<Entry> entry = currentEntry();
            entry && unitregister::setupOf(*entry))
            emit loadRequested(*entry);
    });
    connect(loadButton, &QPushButton::clicked, this, [this] {
        if (const std::optional<Entry> entry = currentEntry())
            emit loadRequested(*entry);
    });
    connect(compareButton, &QPushButton::clicked, this, [this] {
        if (const std::optional<Entry> entry = currentEntry())
            emit compareRequested(*entry);
    });
    connect(saveButton, &QPushButton::clicked, this, &RegisterDialog::saveAsFile);
    connect(exportButton, &QPushButton::clicked, this, &RegisterDialog::exportEntries);
    connect(useLocationButton, &QPushButton::clicked, this, &RegisterDialog::useLocation);
    // Reports from the service and a change of register both arrive by this signal. They renew the
    // status text, not the list.
    connect(&m_register, &WindowRegister::changed, this, &RegisterDialog::updateStatus);
}

RegisterDialog::~RegisterDialog() = default;

void RegisterDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Placed on the first show only, so a dialog opened again stays where the user put it.
    if (m_placed)
        return;
    m_placed = true;
    // Drawn for a screen of 1024 by 768 at 100 %: on a smaller one (a laptop at 200 %)
    // it fits the room for windows, frame, title bar and buttons included.
    const QMargins frame = expectedFrame(this, parentWidget());
    const QRect available = availableArea(this, parentWidget());
    // Shrink before placing: the position is worked out from the size that results.
    shrinkToFit(this, frame, available);
    setGeometry(QRect(clientPositionWithin(pos(), size(), frame, available), size()));
}

void RegisterDialog::refresh()
{
    unitregister::Filter filter;
    filter.limit = ShownEntries;
    filter.unitId = idFilter->text().trimmed().toLatin1();
    filter.port = portFilter->text().trimmed();
    filter.kind = kindFilter->currentData().toString();
    filter.result = resultFilter->currentData().toString();
    filter.batch = batchFilter->text().trimmed();
    filter.text = textFilter->text().trimmed();
    bool badSince = false;
    bool badUntil = false;
    filter.since = filterTime(sinceFilter->text(), badSince);
    filter.until = filterTime(untilFilter->text(), badUntil);
    // Emptied before entryList, whose clearing can signal a change of the current item:
    // updateButtons() then finds no entry for it.
    m_entries.clear();
    entryList->clear();
    // Counted up even when a time turns out bad, so an answer on its way to an earlier Find cannot
    // fill the list just cleared.
    ++m_lookUp;
    if (badSince || badUntil) {
        m_lookingUp = false;
        m_found = QStringLiteral("A time is a date such as %1.")
                      .arg(QLatin1String(unitregister::FilterTimeForms));
        updateStatus();
        updateButtons();
        emit lookedUp();
        return;
    }
    // Export uses this copy, so it writes what the shown list was found with, not what the fields
    // have been changed to since.
    m_shownFilter = filter;
    m_lookingUp = true;
    m_found = QStringLiteral("Looking the entries up...");
    updateStatus();
    updateButtons();
    RegisterService &service = m_register.service();
    // What waited goes first, so the list shows it: asked for, it is tried at once.
    service.deliverNow();
    const quint64 lookUp = m_lookUp;
    service.findPage(filter, std::nullopt, ShownEntries, true, this,
        [this, lookUp](const RegisterService::PageAnswer &answer) {
            // A later Find, or a register changed meanwhile, has its own answer coming.
            if (lookUp == m_lookUp)
                shown(answer);
        });
}

// Runs for the latest lookup only. refresh() has emptied the list, so an answer without a page
// leaves it empty, and lookedUp() is emitted in that case too.
void RegisterDialog::shown(const RegisterService::PageAnswer &answer)
{
    m_lookingUp = false;
    const unitregister::Location &location = m_register.service().location();
    if (!answer.page) {
        m_found = QStringLiteral("The register cannot be read: %1").arg(answer.problem);
    } else if (!location.isShared() && !QFileInfo::exists(location.path)) {
        m_found = QStringLiteral("No exchange has been kept in this register yet.");
    } else {
        m_entries = answer.page->entries;
        // Without a count the entries in hand stand for all. If 1,500 match and 500 came, the text
        // begins "500 of 1,500 entries shown"; if all of them came, it is "1,500 entries."
        const qint64 all = answer.count.value_or(m_entries.size());
        m_found = all > m_entries.size()
            ? QStringLiteral("%1 of %2 entries shown, the newest; Export writes every one.")
                  .arg(number(m_entries.size()), number(all))
            : counted(all, "1 entry.", "%1 entries.");
    }
    for (const Entry &entry : std::as_const(m_entries)) {
        auto *item = new QTreeWidgetItem(entryList);
        item->setText(0, entry.start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setText(1, setup::printable(entry.port));
        item->setText(2, entry.kind);
        item->setText(3, unitregister::printable(entry.firmware));
        item->setText(4, unitregister::printable(entry.unitId));
        item->setText(5, entry.result);
        item->setText(6, setup::printable(entry.osUser + QLatin1Char('@') + entry.host));
        item->setText(7, setup::printable(entry.file));
        item->setToolTip(0, entry.entryId);
    }
    // m_entries must be filled before this, since the change of current item runs updateButtons(),
    // which looks the entry up there.
    if (entryList->topLevelItemCount() > 0)
        entryList->setCurrentItem(entryList->topLevelItem(0));
    updateStatus();
    updateButtons();
    emit lookedUp();
}

void RegisterDialog::updateStatus()
{
    QStringList parts { m_found };
    if (const QString by = m_register.overriddenBy(); !by.isEmpty())
        parts << QStringLiteral("The register in use is named by %1.").arg(by);
    if (m_register.waiting() > 0)
        parts << QStringLiteral("%1 waiting in the outbox for the register.")
                     .arg(m_register.waiting());
    if (m_register.setAside() > 0)
        parts << QStringLiteral("%1 refused by the register, kept in the outbox.")
                     .arg(m_register.setAside());
    if (const QString other = m_register.elsewhereText(); !other.isEmpty())
        parts << QStringLiteral("Waiting for another register: %1.").arg(other);
    if (m_register.waiting() > 0 && !m_register.problem().isEmpty())
        parts << QStringLiteral("It could not be written: %1").arg(m_register.problem());
    // Before the first Find m_found is empty, and the join would then begin with a blank.
    statusLabel->setText(parts.join(QLatin1Char(' ')).trimmed());
}

std::optional<Entry> RegisterDialog::currentEntry() const
{
    // No current item gives -1. The row serves as index into m_entries because shown() adds the
    // items in that order and nothing here turns sorting on; in a sorted view a row would yield
    // another entry.
    const int row = entryList->indexOfTopLevelItem(entryList->currentItem());
    if (row < 0 || row >= m_entries.size())
        return std::nullopt;
    return m_entries[row];
}

void RegisterDialog::updateButtons()
{
    const std::optional<Entry> entry = currentEntry();
    const bool hasSetup = entry && unitregister::setupOf(*entry);
    loadButton->setEnabled(hasSetup);
    compareButton->setEnabled(hasSetup);
    saveButton->setEnabled(hasSetup);
    // One export at a time: m_export is set from exportEntries() until finishExport().
    exportButton->setEnabled(!m_entries.isEmpty() && !m_export);
}

void RegisterDialog::saveAsFile()
{
    // A copy, so what gets saved is the entry chosen at the click, even if the list changes while
    // the file dialog is open.
    const std::optional<Entry> entry = currentEntry();
    const std::optional<setup::SetupBlock> block
        = entry ? unitregister::setupOf(*entry) : std::nullopt;
    if (!block)
        return;
    Dialogs::FileRequest request = setupFileRequest();
    request.fileName = QString::fromLatin1(entry->unitId);
    request.confirmOverwrite = true;
    const std::optional<QString> path = m_dialogs.saveFileName(this, request);
    if (!path)
        return;
    try {
        setup::writeSetupFile(*path, *block);
    } catch (const setup::InOutError &e) {
        m_dialogs.messageBox(
            this, QStringLiteral("Register"), QString::fromUtf8(e.what()), Dialogs::Icon::Error);
    }
}

void RegisterDialog::exportEntries()
{
    if (m_entries.isEmpty() || m_export)
        return;
    Dialogs::FileRequest request;
    request.initialDir = QDir::currentPath();
    request.fileName = QStringLiteral("register.xlsx");
    request.defaultSuffix = QStringLiteral("xlsx");
    request.filterName = QStringLiteral("Workbook");
    request.filterPattern = QStringLiteral("*.xlsx");
    request.otherForms = { { QStringLiteral("CSV, for scripts"), QStringLiteral("*.csv"),
        QStringLiteral("csv") } };
    request.confirmOverwrite = true;
    const std::optional<QString> path = m_dialogs.saveFileName(this, request);
    if (!path)
        return;
    // The name says the form, as it does on the command line: never a guess.
    const std::optional<unitregister::EntryFormat> format = unitregister::entryFormatForName(*path);
    if (!format) {
        m_dialogs.messageBox(this, QStringLiteral("Register"),
            QStringLiteral("%1: the name of an export ends in %2, which says its form.")
                .arg(QDir::toNativeSeparators(*path), unitregister::entryFileEndings()),
            Dialogs::Icon::Error);
        return;
    }
    auto job = std::make_unique<Export>();
    job->run = ++m_exportRuns;
    job->filter = m_shownFilter;
    // The limit of the shown list does not hold for an export; askForPage() bounds each request by
    // PageSize instead.
    job->filter.limit = 0;
    job->file = std::make_unique<unitregister::EntryFileOnThread>(*path, *format);
    // Set before open(), so that a failure to open finds an export to end: finishExport() does
    // nothing without one.
    m_export = std::move(job);
    // Only a failure needs an answer here, as the first page is asked for below without waiting
    // for the file to open.
    m_export->file->open([this](const QString &problem) {
        if (!problem.isEmpty())
            finishExport(problem);
    });
    m_found = QStringLiteral("Exporting to %1...").arg(QDir::toNativeSeparators(*path));
    updateStatus();
    updateButtons();
    askForPage(std::nullopt);
}

// Needs a running export. No cursor asks for the first page, and the `next` of a page asks for the
// one after it. The run number is copied into the callback, so a page that arrives after its
// export has ended is dropped.
void RegisterDialog::askForPage(const std::optional<unitregister::Register::Cursor> &after)
{
    m_register.service().findPage(m_export->filter, after, unitregister::Register::PageSize, false,
        this, [this, run = m_export->run](const RegisterService::PageAnswer &answer) {
            if (m_export && m_export->run == run)
                exportPage(answer);
        });
}

void RegisterDialog::exportPage(const RegisterService::PageAnswer &answer)
{
    if (!answer.page) {
        finishExport(QStringLiteral("the register cannot be read: %1").arg(answer.problem));
        return;
    }
    // The place is free: a further page is asked for only after passPageOn() has taken the one
    // before.
    m_export->found = answer.page;
    passPageOn();
}

// One page on its way to the disk while the next is looked up: what an export holds is
// two pages, however many entries it writes.
void RegisterDialog::passPageOn()
{
    Export &job = *m_export;
    // Called both when a page arrives and when a write ends; whichever comes later goes on. If
    // page 2 arrives while page 1 is being written, it waits in `found`, and the end of that write
    // passes it on. After the last page this finds nothing and returns.
    if (job.writing || !job.found)
        return;
    const unitregister::Register::Page page = *std::exchange(job.found, std::nullopt);
    job.writing = true;
    job.file->write(page.entries, [this](const QString &problem) {
        if (!m_export)
            return;
        m_export->writing = false;
        if (!problem.isEmpty())
            finishExport(problem);
        else
            passPageOn();
    });
    // The next page is looked up while this one is being written. The last page has no `next`, so
    // commit() follows its write, and the answer to that ends the export.
    if (page.next)
        askForPage(page.next);
    else
        job.file->commit([this](const QString &problem) { finishExport(problem); });
}

void RegisterDialog::finishExport(const QString &problem)
{
    // A failed lookup, a failed write and a change of register can each end an export. The first
    // call takes it, and later ones return here.
    if (!m_export)
        return;
    // Moved out before the message box below, so code that runs while the box is open sees no
    // export under way.
    std::unique_ptr<Export> job = std::move(m_export);
    // The path and the count belong to the file, so they are read before job.reset() destroys it.
    const QString path = QDir::toNativeSeparators(job->file->path());
    const qint64 written = job->file->written();
    // An export cut short leaves the name as it was: a half-written one would look like a
    // short register.
    job.reset();
    if (problem.isEmpty()) {
        m_found = QStringLiteral("%1 written to %2.")
                      .arg(counted(written, "1 entry", "%1 entries"), path);
    } else {
        m_found = QStringLiteral("Nothing was exported.");
        m_dialogs.messageBox(this, QStringLiteral("Register"),
            QStringLiteral("%1 could not be written: %2").arg(path, problem), Dialogs::Icon::Error);
    }
    updateStatus();
    updateButtons();
    emit exported();
}

void RegisterDialog::useLocation()
{
    QString problem;
    // On failure the text stays in the field to be corrected, and an export under way goes on.
    if (!m_register.setLocation(locationEdit->text(), keepCheck->isChecked(), problem)) {
        m_dialogs.messageBox(this, QStringLiteral("Register"), problem, Dialogs::Icon::None);
        return;
    }
    // An export runs on the register it began with, and ends with it.
    if (m_export)
        finishExport(QStringLiteral("the register in use changed"));
    // Comes last because it replaces the text finishExport() leaves, and it looks the entries up
    // through a service built for the new location.
    refresh();
}

} // namespace app
