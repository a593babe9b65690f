#include "app/rs232pr.h"
#include "app/traceview.h"
#include "setup/setupfile.h"
#include "setup/setupview.h"
#include "unitlink/exchange.h"

#include <QAction>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>

// The menu "Tools", beside the designed two: what the command line already had, a check
// that the unit took the setup and a look at what happened on the line, and the
// keyboard shortcuts of the four action buttons.

namespace app {

void TRS232Pr::buildToolsMenu()
{
    toolsMenu = CPortMenu->addMenu(QStringLiteral("&Tools"));
    toolsMenu->setObjectName(QStringLiteral("toolsMenu"));
    toolsMenu->menuAction()->setObjectName(QStringLiteral("toolsMenu"));
    toolsMenu->setAttribute(Qt::WA_WindowPropagation);
    toolsMenu->setToolTipsVisible(true);

    verifyUnitItem = toolsMenu->addAction(QStringLiteral("&Verify unit"));
    verifyUnitItem->setObjectName(QStringLiteral("verifyUnitItem"));
    verifyUnitItem->setToolTip(
        QStringLiteral("Switch the unit off and on once more, read its setup and compare it "
                       "with the window's"));
    compareFileItem = toolsMenu->addAction(QStringLiteral("&Compare with file..."));
    compareFileItem->setObjectName(QStringLiteral("compareFileItem"));
    compareFileItem->setToolTip(QStringLiteral("Compare the window's setup with a setup file"));
    toolsMenu->addSeparator();
    lineTraceItem = toolsMenu->addAction(QStringLiteral("&Line trace..."));
    lineTraceItem->setObjectName(QStringLiteral("lineTraceItem"));
    lineTraceItem->setToolTip(QStringLiteral("What happened on the line in the last exchange"));
    registerItem = toolsMenu->addAction(QStringLiteral("&Register..."));
    registerItem->setObjectName(QStringLiteral("registerItem"));
    registerItem->setToolTip(QStringLiteral("What every unit held, who set it and when"));

    // Neither check may start while an exchange runs; the trace may be watched.
    connect(toolsMenu, &QMenu::aboutToShow, this, [this] {
        verifyUnitItem->setEnabled(!m_exchangeRunning);
        compareFileItem->setEnabled(!m_exchangeRunning);
    });
    connect(verifyUnitItem, &QAction::triggered, this, &TRS232Pr::verifyUnit);
    connect(compareFileItem, &QAction::triggered, this, [this] {
        QWidget *before = focusWidget();
        guarded([this] { compareWithFile(); });
        regainFocus(before);
    });
    connect(
        lineTraceItem, &QAction::triggered, this, [this] { guarded([this] { showLineTrace(); }); });
    connect(
        registerItem, &QAction::triggered, this, [this] { guarded([this] { showRegister(); }); });
}

void TRS232Pr::addButtonShortcuts()
{
    const struct {
        QPushButton *button;
        QKeySequence keys;
    } rows[] = {
        { ReadUnit, QKeySequence(Qt::CTRL | Qt::Key_R) },
        { WriteUnit, QKeySequence(Qt::CTRL | Qt::Key_P) },
        { ReadFile, QKeySequence(Qt::CTRL | Qt::Key_O) },
        { SaveFile, QKeySequence(Qt::CTRL | Qt::Key_S) },
    };
    for (const auto &row : rows) {
        auto *shortcut = new QShortcut(row.keys, this);
        shortcut->setObjectName(row.button->objectName() + QStringLiteral("Shortcut"));
        QPushButton *button = row.button;
        // The buttons are hidden while an exchange runs, and so are their keys.
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (!button->isHidden() && button->isEnabled())
                button->click();
        });
        // The hints are the designed ones, word for word; the keys are named to screen
        // readers, which read the description after the button's name.
        const QString keys = row.keys.toString(QKeySequence::NativeText);
        button->setAccessibleDescription(button->toolTip().isEmpty()
                ? keys
                : button->toolTip() + QStringLiteral(" (") + keys + QLatin1Char(')'));
    }
}

void TRS232Pr::startLineTrace()
{
    m_lineTrace.clear();
    m_lineTraceCut = false;
    if (m_traceView)
        m_traceView->setTrace(QString());
    m_trace.emplace(
        [this](const QByteArray &line) {
            // A unit that never stops sending must not fill the memory: the start of the
            // exchange is what support needs.
            if (m_lineTraceCut)
                return;
            QString text = QString::fromUtf8(line);
            if (m_lineTrace.size() + text.size() > LineTraceLimit) {
                text = QStringLiteral("(the rest of the exchange is left out of the trace)\n");
                m_lineTraceCut = true;
            }
            m_lineTrace += text;
            if (m_traceView)
                m_traceView->appendLine(text);
        },
        *m_clock);
    // The trace keeps the start of an exchange and its last events, and always its
    // result, within what the window keeps of it.
    m_trace->setLimit(LineTraceLimit - 4 * unitlink::Trace::TailKept);
}

void TRS232Pr::verifyUnit()
{
    if (m_exchangeRunning)
        return;
    runExchange(focusWidget(), &TRS232Pr::verifyUnitExchange, false);
}

void TRS232Pr::verifyUnitExchange()
{
    // What "Prog. unit" would send, refused as it would refuse it.
    setup::WindowSetup own = windowSetup();
    if (!own.validateCharDelay()) {
        ShowMessage(QString::fromLatin1(setup::CharDelayRangeMessage));
        return;
    }
    setup::SetupBlock received = SetupBlock;
    qint32 blockLength = 0;
    m_lastExchangeEnd = readUnitAside(received, blockLength);
    if (m_lastExchangeEnd != unitlink::ExchangeEnd::Completed)
        return;

    // Built for the unit just identified; only the bytes a program exchange sends to it
    // count, as in the command line's verify.
    own.firmwareVersion = FirmwareVersion;
    own.buildSetupBlock();
    const setup::SetupBlock inUnit = setup::heldByUnit(own.block, received, blockLength);
    const QList<setup::Difference> list = setup::differences(own.block, inUnit);
    m_exchangeOutcome = list.isEmpty() ? unitlink::Outcome::Verified : unitlink::Outcome::Differs;
    m_verifiedBlock = inUnit;
    const QString text = list.isEmpty()
        ? QStringLiteral("The unit's setup matches the window's.")
        : QStringLiteral("The unit's setup differs from the window's:\n\n")
            + setup::differenceLines(list, QStringLiteral("unit"));
    m_dialogs->messageBox(this, QStringLiteral("Verify unit"), text, Dialogs::Icon::None);
}

void TRS232Pr::compareWithFile()
{
    if (m_exchangeRunning)
        return;
    // What "Write to file" would save now, refused as it would refuse it.
    setup::WindowSetup own = windowSetup();
    if (!own.validateCharDelay()) {
        ShowMessage(QString::fromLatin1(setup::CharDelayRangeMessage));
        return;
    }
    own.buildSetupBlock();

    const std::optional<QString> path = m_dialogs->openFileName(this, setupFileRequest());
    if (!path)
        return;
    const setup::SetupBlock file = setup::readSetupFile(*path);
    const QList<setup::Difference> list = setup::differences(own.block, file);
    const QString name = setup::printable(QFileInfo(*path).fileName());
    const QString text = list.isEmpty()
        ? QStringLiteral("The window's setup and %1 are the same.").arg(name)
        : QStringLiteral("The window's setup differs from %1:\n\n").arg(name)
            + setup::differenceLines(list, QStringLiteral("file"));
    m_dialogs->messageBox(this, QStringLiteral("Compare with file"), text, Dialogs::Icon::None);
}

void TRS232Pr::showLineTrace()
{
    if (!m_traceView) {
        // A window of its own, not one of the main window's children: those a window
        // manager keeps above their parent.
        m_traceView = std::make_unique<TraceView>(*m_dialogs, this);
        m_traceView->setWindowIcon(windowIcon());
        m_traceView->setTrace(m_lineTrace);
    }
    m_traceView->show();
    m_traceView->raise();
    m_traceView->activateWindow();
}

} // namespace app
