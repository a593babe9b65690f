#include "app/registerwindow.h"

#include "app/programsettings.h"
#include "setup/setupfile.h"
#include "setup/unitkinds.h"
#include "unitregister/register.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

namespace app {

using unitregister::Entry;

namespace {

constexpr int ShownEntries = 1000;

std::optional<QDateTime> filterTime(const QString &text, bool &bad)
{
    bad = false;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!time.isValid()) {
        const QDate date = QDate::fromString(trimmed, Qt::ISODate);
        if (!date.isValid()) {
            bad = true;
            return std::nullopt;
        }
        time = QDateTime(date, QTime(0, 0), Qt::UTC);
    }
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return time.toUTC();
}

} // namespace

std::optional<setup::SetupBlock> setupOf(const Entry &entry)
{
    setup::SetupBlock block {};
    if (entry.setup.size() != qsizetype(block.size()))
        return std::nullopt;
    std::memcpy(block.data(), entry.setup.constData(), block.size());
    return block;
}

// ---- the register of the window's exchanges -----------------------------------------

WindowRegister::WindowRegister() = default;

const WindowRegister &WindowRegister::loaded() const
{
    if (m_loaded)
        return *this;
    m_loaded = true;
    const QSettings settings = programSettings();
    m_keep = settings.value(QStringLiteral("register/keep"), true).toBool();
    QString text = settings.value(QStringLiteral("register/location")).toString();
    QString problem;
    const std::optional<unitregister::Location> location
        = text.isEmpty() ? std::nullopt : unitregister::parseLocation(text, problem);
    if (!location)
        text.clear();
    m_locationText = text;
    m_location = location.value_or(unitregister::defaultLocation());
    return *this;
}

WindowRegister::~WindowRegister() = default;

unitregister::Register &WindowRegister::target()
{
    if (!m_target)
        m_target = std::make_unique<unitregister::Register>(loaded().m_location, outboxPath());
    return *m_target;
}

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
    m_loaded = true;
    m_locationText = trimmed;
    m_keep = keep;
    m_location = *location;
    m_target.reset();
    QSettings settings = programSettings();
    settings.setValue(QStringLiteral("register/location"), m_locationText);
    settings.setValue(QStringLiteral("register/keep"), m_keep);
    return true;
}

QString WindowRegister::outboxPath() const
{
    return unitregister::defaultOutboxPath();
}

void WindowRegister::exchangeStarted()
{
    m_start = QDateTime::currentDateTimeUtc();
    m_timer.start();
}

void WindowRegister::exchangeEnded(const Exchange &exchange)
{
    if (!loaded().m_keep)
        return;
    Entry entry = unitregister::newEntry(QLatin1String(KESTROVA_VERSION));
    entry.start = m_start.isValid() ? m_start : QDateTime::currentDateTimeUtc();
    entry.durationMs = m_timer.isValid() ? m_timer.elapsed() : 0;
    entry.port = exchange.port;
    if (const setup::UnitKind *kind = setup::unitKindOf(exchange.moduleType))
        entry.kind = QLatin1String(kind->keyword);
    entry.firmware = exchange.firmware;
    entry.banner = exchange.banner;
    entry.result = exchange.result;
    if (exchange.setup)
        unitregister::setSetup(entry, *exchange.setup);
    entry.file = exchange.file;
    const unitregister::Register::WriteOutcome outcome = target().write(entry);
    m_problem = outcome.problem;
    m_waiting = outcome.waiting;
}

void WindowRegister::countWaiting()
{
    // What waited goes first, so the list shows it.
    const std::optional<int> left
        = loaded().m_location.isShared() ? target().deliverWhenDue() : target().waitingCount();
    m_waiting = left.value_or(m_waiting);
}

// ---- the dialog -----------------------------------------------------------------------

RegisterDialog::RegisterDialog(WindowRegister &reg, Dialogs &dialogs, QWidget *parent)
    : QDialog(parent)
    , m_register(reg)
    , m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("registerDialog"));
    setWindowTitle(QStringLiteral("Register"));
    auto *layout = new QVBoxLayout(this);

    // Each field has a label that names it to screen readers as well.
    auto *filters = new QFormLayout;
    const auto field = [&](QWidget *widget, const char *name, const QString &label) {
        widget->setObjectName(QLatin1String(name));
        widget->setAccessibleName(QString(label).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
        auto *caption = new QLabel(label, this);
        caption->setBuddy(widget);
        filters->addRow(caption, widget);
    };
    idFilter = new QLineEdit(this);
    idFilter->setMaxLength(3);
    field(idFilter, "idFilter", QStringLiteral("Unit &ID:"));
    portFilter = new QLineEdit(this);
    field(portFilter, "portFilter", QStringLiteral("&Port:"));
    kindFilter = new QComboBox(this);
    kindFilter->addItem(QStringLiteral("Any"), QString());
    for (const char *kind : { "comli", "modbus", "hf" })
        kindFilter->addItem(QLatin1String(kind), QLatin1String(kind));
    field(kindFilter, "kindFilter", QStringLiteral("&Kind:"));
    resultFilter = new QComboBox(this);
    resultFilter->addItem(QStringLiteral("Any"), QString());
    for (const char *result : { "read", "programmed", "verified", "differs", "wrong-kind",
             "timed-out", "port-error", "interrupted", "file-error" })
        resultFilter->addItem(QLatin1String(result), QLatin1String(result));
    field(resultFilter, "resultFilter", QStringLiteral("&Result:"));
    sinceFilter = new QLineEdit(this);
    sinceFilter->setPlaceholderText(QStringLiteral("2026-05-01 or 2026-05-01T08:00:00Z"));
    field(sinceFilter, "sinceFilter", QStringLiteral("&Since (UTC):"));
    untilFilter = new QLineEdit(this);
    untilFilter->setPlaceholderText(QStringLiteral("before this time"));
    field(untilFilter, "untilFilter", QStringLiteral("&Until (UTC):"));
    textFilter = new QLineEdit(this);
    field(textFilter, "textFilter", QStringLiteral("&Text:"));
    layout->addLayout(filters);
    findButton = new QPushButton(QStringLiteral("&Find"), this);
    findButton->setObjectName(QStringLiteral("findButton"));
    findButton->setDefault(true);
    layout->addWidget(findButton);

    entryList = new QTreeWidget(this);
    entryList->setObjectName(QStringLiteral("entryList"));
    entryList->setAccessibleName(QStringLiteral("Entries, newest first"));
    entryList->setRootIsDecorated(false);
    entryList->setUniformRowHeights(true);
    entryList->setHeaderLabels({ QStringLiteral("Start (UTC)"), QStringLiteral("Port"),
        QStringLiteral("Kind"), QStringLiteral("Firmware"), QStringLiteral("ID"),
        QStringLiteral("Result"), QStringLiteral("By"), QStringLiteral("File") });
    entryList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(entryList, 1);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // Device text and errors from a server are never markup.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
    layout->addWidget(statusLabel);

    auto *buttons = new QHBoxLayout;
    const auto button = [&](const char *name, const QString &caption) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    loadButton = button("loadButton", QStringLiteral("&Load into window"));
    compareButton = button("compareButton", QStringLiteral("&Compare with window"));
    saveButton = button("saveButton", QStringLiteral("Sa&ve as file..."));
    exportButton = button("exportButton", QStringLiteral("&Export CSV..."));
    layout->addLayout(buttons);

    auto *where = new QFormLayout;
    locationEdit = new QLineEdit(m_register.locationText(), this);
    locationEdit->setObjectName(QStringLiteral("locationEdit"));
    locationEdit->setPlaceholderText(QStringLiteral("this PC; or postgresql://user@host/database"));
    locationEdit->setAccessibleName(QStringLiteral("Register"));
    auto *whereLabel = new QLabel(QStringLiteral("Re&gister:"), this);
    whereLabel->setBuddy(locationEdit);
    where->addRow(whereLabel, locationEdit);
    keepCheck = new QCheckBox(QStringLiteral("&Keep an entry of every exchange"), this);
    keepCheck->setObjectName(QStringLiteral("keepCheck"));
    keepCheck->setChecked(m_register.keepsEntries());
    where->addRow(keepCheck);
    useLocationButton = new QPushButton(QStringLiteral("U&se"), this);
    useLocationButton->setObjectName(QStringLiteral("useLocationButton"));
    useLocationButton->setAutoDefault(false);
    where->addRow(useLocationButton);
    layout->addLayout(where);

    connect(findButton, &QPushButton::clicked, this, &RegisterDialog::refresh);
    connect(entryList, &QTreeWidget::currentItemChanged, this, &RegisterDialog::updateButtons);
    connect(entryList, &QTreeWidget::itemActivated, this, [this] {
        if (const std::optional<Entry> entry = currentEntry(); entry && setupOf(*entry))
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
    connect(exportButton, &QPushButton::clicked, this, &RegisterDialog::exportCsv);
    connect(useLocationButton, &QPushButton::clicked, this, &RegisterDialog::useLocation);
    resize(760, 520);
    updateButtons();
}

void RegisterDialog::refresh()
{
    unitregister::Filter filter;
    filter.limit = ShownEntries;
    filter.unitId = idFilter->text().trimmed().toLatin1();
    filter.port = portFilter->text().trimmed();
    filter.kind = kindFilter->currentData().toString();
    filter.result = resultFilter->currentData().toString();
    filter.text = textFilter->text().trimmed();
    bool badSince = false;
    bool badUntil = false;
    filter.since = filterTime(sinceFilter->text(), badSince);
    filter.until = filterTime(untilFilter->text(), badUntil);
    m_entries.clear();
    entryList->clear();
    if (badSince || badUntil) {
        statusLabel->setText(
            QStringLiteral("A time is a date such as 2026-05-01, or 2026-05-01T08:00:00Z."));
        updateButtons();
        return;
    }
    m_register.countWaiting();
    const unitregister::Location location = m_register.location();
    QString status;
    if (!location.isShared() && !QFileInfo::exists(location.path)) {
        status = QStringLiteral("No exchange has been kept in this register yet.");
    } else {
        unitregister::Register &target = m_register.target();
        const std::optional<QList<Entry>> found = target.find(filter);
        if (!found) {
            status = QStringLiteral("The register cannot be read: %1").arg(target.errorString());
        } else {
            m_entries = *found;
            status = m_entries.size() == 1 ? QStringLiteral("1 entry.")
                                           : QStringLiteral("%1 entries.").arg(m_entries.size());
        }
    }
    for (const Entry &entry : std::as_const(m_entries)) {
        auto *item = new QTreeWidgetItem(entryList);
        item->setText(0, entry.start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setText(1, entry.port);
        item->setText(2, entry.kind);
        item->setText(3, unitregister::printable(entry.firmware));
        item->setText(4, unitregister::printable(entry.unitId));
        item->setText(5, entry.result);
        item->setText(6, entry.osUser + QLatin1Char('@') + entry.host);
        item->setText(7, entry.file);
        item->setToolTip(0, entry.entryId);
    }
    if (m_register.waiting() > 0)
        status += QStringLiteral(" %1 waiting in the outbox for the register.")
                      .arg(m_register.waiting());
    statusLabel->setText(status);
    if (entryList->topLevelItemCount() > 0)
        entryList->setCurrentItem(entryList->topLevelItem(0));
    updateButtons();
}

std::optional<Entry> RegisterDialog::currentEntry() const
{
    const int row = entryList->indexOfTopLevelItem(entryList->currentItem());
    if (row < 0 || row >= m_entries.size())
        return std::nullopt;
    return m_entries[row];
}

void RegisterDialog::updateButtons()
{
    const std::optional<Entry> entry = currentEntry();
    const bool hasSetup = entry && setupOf(*entry);
    loadButton->setEnabled(hasSetup);
    compareButton->setEnabled(hasSetup);
    saveButton->setEnabled(hasSetup);
    exportButton->setEnabled(!m_entries.isEmpty());
}

void RegisterDialog::saveAsFile()
{
    const std::optional<Entry> entry = currentEntry();
    const std::optional<setup::SetupBlock> block = entry ? setupOf(*entry) : std::nullopt;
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

void RegisterDialog::exportCsv()
{
    if (m_entries.isEmpty())
        return;
    Dialogs::FileRequest request;
    request.initialDir = QDir::currentPath();
    request.fileName = QStringLiteral("register.csv");
    request.defaultSuffix = QStringLiteral("csv");
    request.filterName = QStringLiteral("CSV");
    request.filterPattern = QStringLiteral("*.csv");
    request.confirmOverwrite = true;
    const std::optional<QString> path = m_dialogs.saveFileName(this, request);
    if (!path)
        return;
    QByteArray text = unitregister::csvHeader();
    for (const Entry &entry : std::as_const(m_entries))
        text += unitregister::csvLine(entry);
    // Whole or not at all: a half-written export would look like a short register.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        m_dialogs.messageBox(this, QStringLiteral("Register"),
            QStringLiteral("%1 could not be written: %2")
                .arg(QDir::toNativeSeparators(*path), file.errorString()),
            Dialogs::Icon::Error);
}

void RegisterDialog::useLocation()
{
    QString problem;
    if (!m_register.setLocation(locationEdit->text(), keepCheck->isChecked(), problem)) {
        m_dialogs.messageBox(this, QStringLiteral("Register"), problem, Dialogs::Icon::None);
        return;
    }
    refresh();
}

} // namespace app
