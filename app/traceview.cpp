#include "app/traceview.h"

#include "app/dialogs.h"
#include "app/handlerguard.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <stdexcept>

namespace app {

namespace {

constexpr char NothingYet[] = "No exchange with a unit yet.";

} // namespace

TraceView::TraceView(Dialogs &dialogs, QWidget *parent)
    : QDialog(parent)
    , m_dialogs(dialogs)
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
    m_text->setPlaceholderText(QLatin1String(NothingYet));
    m_text->setAccessibleName(QStringLiteral("Line trace"));
    intro->setBuddy(m_text);
    m_text->setMinimumSize(560, 320);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_copy = buttons->addButton(QStringLiteral("&Copy"), QDialogButtonBox::ActionRole);
    m_copy->setObjectName(QStringLiteral("copyTrace"));
    m_save = buttons->addButton(QStringLiteral("&Save..."), QDialogButtonBox::ActionRole);
    m_save->setObjectName(QStringLiteral("saveTrace"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_copy, &QPushButton::clicked, this, &TraceView::copyTrace);
    connect(m_save, &QPushButton::clicked, this,
        [this] { runGuarded(this, m_dialogs, [this] { saveTrace(); }); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_text);
    layout->addWidget(buttons);
    showTrace();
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
    m_text->appendPlainText(shown);
    m_copy->setEnabled(true);
    m_save->setEnabled(true);
}

void TraceView::showTrace()
{
    QString shown = m_trace;
    if (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    m_text->setPlainText(shown);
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
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(m_trace.toUtf8()) < 0 || !file.commit())
        throw std::runtime_error(QStringLiteral("%1: %2")
                                     .arg(QDir::toNativeSeparators(*path), file.errorString())
                                     .toStdString());
}

} // namespace app
