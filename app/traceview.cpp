#include "app/traceview.h"

#include "app/dialogs.h"
#include "app/handlerguard.h"
#include "app/screenfit.h"
#include "setup/wholefile.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <stdexcept>

namespace app {

namespace {

constexpr char NothingYet[] = "No exchange with a unit yet.";
// Room for the longest lines of a trace, where the screen has it.
constexpr QSize PreferredSize(600, 420);

} // namespace

TraceView::TraceView(Dialogs &dialogs, const QWidget *beside)
    : QWidget(nullptr, Qt::Window)
    , m_dialogs(dialogs)
    , m_beside(beside)
{
    setObjectName(QStringLiteral("lineTraceView"));
    setWindowTitle(QStringLiteral("Line trace"));
    auto *intro = new QLabel(
        QStringLiteral("The last exchange with a unit, with the seconds since it began."), this);
    intro->setTextFormat(Qt::PlainText);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("lineTraceText"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setAccessibleName(QStringLiteral("Line trace"));
    intro->setBuddy(m_text);
    // It opens at PreferredSize where the screen has room for it, smaller where not; the
    // operator may make it smaller still.
    m_text->setMinimumSize(160, 80);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_copy = buttons->addButton(QStringLiteral("&Copy"), QDialogButtonBox::ActionRole);
    m_copy->setObjectName(QStringLiteral("copyTrace"));
    m_save = buttons->addButton(QStringLiteral("&Save..."), QDialogButtonBox::ActionRole);
    m_save->setObjectName(QStringLiteral("saveTrace"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    connect(m_copy, &QPushButton::clicked, this, &TraceView::copyTrace);
    connect(m_save, &QPushButton::clicked, this,
        [this] { runGuarded(this, m_dialogs, [this] { saveTrace(); }); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_text);
    layout->addWidget(buttons);
    showTrace();
}

void TraceView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    // Not framed yet: its frame will be the one the same window manager gave the window
    // it opens beside.
    const QMargins frame = expectedFrame(this, m_beside);
    const QRect available = availableArea(this, m_beside);
    resize(PreferredSize);
    shrinkToFit(this, frame, available);
    // To the right of the window it belongs to where there is room, else to its left,
    // else where it fits.
    QPoint wanted = available.center() - rect().center();
    if (m_beside) {
        const QRect owner = m_beside->geometry().marginsAdded(expectedFrame(m_beside));
        const int framedWidth = width() + frame.left() + frame.right();
        const int top = owner.top() + frame.top();
        if (owner.right() + framedWidth < available.right())
            wanted = QPoint(owner.right() + 1 + frame.left(), top);
        else if (owner.left() - framedWidth >= available.left())
            wanted = QPoint(owner.left() - framedWidth + frame.left(), top);
    }
    setGeometry(QRect(clientPositionWithin(wanted, size(), frame, available), size()));
}

void TraceView::setTrace(const QString &text)
{
    m_trace = text;
    showTrace();
}

void TraceView::appendLine(const QString &line)
{
    m_trace += line;
    // The view holds the lines without their line ends.
    QString shown = line;
    if (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    if (m_showsNothingYet) {
        m_showsNothingYet = false;
        m_text->setPlainText(shown);
    } else {
        m_text->appendPlainText(shown);
    }
    m_copy->setEnabled(true);
    m_save->setEnabled(true);
}

void TraceView::showTrace()
{
    QString shown = m_trace;
    if (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    m_showsNothingYet = m_trace.isEmpty();
    m_text->setPlainText(m_showsNothingYet ? QLatin1String(NothingYet) : shown);
    m_copy->setEnabled(!m_trace.isEmpty());
    m_save->setEnabled(!m_trace.isEmpty());
}

void TraceView::copyTrace()
{
    QGuiApplication::clipboard()->setText(m_trace);
}

void TraceView::saveTrace()
{
    Dialogs::FileRequest request;
    request.initialDir = QDir::currentPath();
    request.fileName = QStringLiteral("line-trace.txt");
    request.defaultSuffix = QStringLiteral("txt");
    request.filterName = QStringLiteral("Text");
    request.filterPattern = QStringLiteral("*.txt");
    request.confirmOverwrite = true;
    const std::optional<QString> path = m_dialogs.saveFileName(this, request);
    if (!path)
        return;
    // Written whole or not at all: a failed save leaves an earlier file as it was.
    QString error;
    if (!setup::saveWhole(*path, m_trace.toUtf8(), error))
        throw std::runtime_error(
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(*path), error).toStdString());
}

} // namespace app
