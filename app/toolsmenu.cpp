/*
 * Builds the Tools menu from one static table and carries out its items through the references and
 * callbacks in m_window. A chosen item arrives as the action's triggered signal; the file
 * comparison, the line trace and the register then run inside m_window.guarded, while the unit
 * check is handed straight to the window. Each comparison sets the window's setup against another
 * one and shows the differences in a message box. The register dialog is made on first use and
 * kept, and its requests come back here to load or compare an entry.
 */
#include "app/toolsmenu.h"

#include "app/dialogs.h"
#include "app/linetrace.h"
#include "app/registerwindow.h"
#include "setup/setupfile.h"
#include "setup/setupview.h"
#include "unitregister/entry.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>

namespace app {

struct ToolsMenu::Item {
    const char *objectName;
    const char *caption;
    const char *toolTip;
    bool separatorBefore;
    // Neither check may start while an exchange runs; the trace may be watched.
    bool refusedWhileExchange;
    // Connected directly to QAction::triggered, so it takes no argument: the signal's checked flag
    // is dropped.
    void (ToolsMenu::*run)();
};

// The order of the rows is the order in the menu. A new row needs no other code than its handler;
// here the third row's flag puts a separator above "Line trace...".
const ToolsMenu::Item ToolsMenu::Items[] = {
    { "verifyUnitItem", "&Verify unit",
        "Switch the unit off and on once more, read its setup and compare it with the window's",
        false, true, &ToolsMenu::verifyUnit },
    { "compareFileItem", "&Compare with file...", "Compare the window's setup with a setup file",
        false, true, &ToolsMenu::compareWithFileAndRefocus },
    { "lineTraceItem", "&Line trace...", "What happened on the line in the last exchange", true,
        false, &ToolsMenu::showLineTrace },
    { "registerItem", "&Register...", "What every unit held, who set it and when", false, false,
        &ToolsMenu::openRegister },
};

ToolsMenu::ToolsMenu(QMenuBar &bar, Window window)
    : m_window(std::move(window))
    , m_menu(new QMenu(QStringLiteral("&Tools"), &bar))
{
    m_menu->setObjectName(QStringLiteral("toolsMenu"));
    m_menu->menuAction()->setObjectName(QStringLiteral("toolsMenu"));
    // A menu is a window of its own, and without this attribute it would not inherit the font and
    // palette set on its parent.
    m_menu->setAttribute(Qt::WA_WindowPropagation);
    // QMenu leaves its actions' tool tips hidden unless told otherwise.
    m_menu->setToolTipsVisible(true);
    for (const Item &item : Items)
        addItem(item);
    // The items' state is worked out each time the menu opens, so nothing here has to follow an
    // exchange's start and end.
    connect(m_menu, &QMenu::aboutToShow, this, &ToolsMenu::updateItems);
}

// Defined here because unique_ptr needs the complete RegisterDialog to delete it, and the header
// only declares that class.
ToolsMenu::~ToolsMenu() = default;

void ToolsMenu::addItem(const Item &item)
{
    if (item.separatorBefore)
        m_menu->addSeparator();
    QAction *action = m_menu->addAction(QString::fromUtf8(item.caption));
    action->setObjectName(QLatin1String(item.objectName));
    action->setToolTip(QString::fromUtf8(item.toolTip));
    if (item.refusedWhileExchange)
        m_refusedWhileExchange.append(action);
    connect(action, &QAction::triggered, this, item.run);
}

void ToolsMenu::updateItems()
{
    const bool running = m_window.exchangeRunning();
    for (QAction *action : std::as_const(m_refusedWhileExchange))
        action->setEnabled(!running);
}

void ToolsMenu::verifyUnit()
{
    // The exchange runs through the wrapper as the window's exchanges do.
    m_window.verifyUnit();
}

void ToolsMenu::showVerification(const QList<setup::Difference> &differences)
{
    const QString text = differences.isEmpty()
        ? QStringLiteral("The unit's setup matches the window's.")
        : QStringLiteral("The unit's setup differs from the window's:\n\n")
            + setup::differenceLines(differences, QStringLiteral("unit"));
    m_window.dialogs.messageBox(
        &m_window.widget, QStringLiteral("Verify unit"), text, Dialogs::Icon::None);
}

void ToolsMenu::compareWithFileAndRefocus()
{
    // Remembered first, because the file dialog and the box can take the focus.
    QWidget *before = m_window.widget.focusWidget();
    m_window.guarded([this] { compareWithFile(); });
    m_window.regainFocus(before);
}

void ToolsMenu::compareWithFile()
{
    // Asked again although the item is greyed out: that state dates from the menu's opening, and
    // this public method can be called without the menu.
    if (m_window.exchangeRunning())
        return;
    // Taken before a file is asked for, so the operator does not choose one in vain. Without a
    // setup the return is silent, as the window has already said why.
    const std::optional<setup::SetupBlock> own = m_window.setupToSave();
    if (!own)
        return;
    const std::optional<QString> path
        = m_window.dialogs.openFileName(&m_window.widget, setupFileRequest());
    if (!path)
        return;
    const setup::SetupBlock file = setup::readSetupFile(*path);
    const QList<setup::Difference> list = setup::differences(*own, file);
    const QString name = setup::printable(QFileInfo(*path).fileName());
    // `.arg(name)` binds to the literal before `+` joins the lines, so a "%1" within a difference
    // line stays as it is.
    const QString text = list.isEmpty()
        ? QStringLiteral("The window's setup and %1 are the same.").arg(name)
        : QStringLiteral("The window's setup differs from %1:\n\n").arg(name)
            + setup::differenceLines(list, QStringLiteral("file"));
    m_window.dialogs.messageBox(
        &m_window.widget, QStringLiteral("Compare with file"), text, Dialogs::Icon::None);
}

void ToolsMenu::showLineTrace()
{
    m_window.guarded([this] { m_window.lineTrace.show(); });
}

void ToolsMenu::openRegister()
{
    m_window.guarded([this] { showRegister(); });
}

void ToolsMenu::showRegister()
{
    // The connections belong to the creation: made at every opening, they would load or compare an
    // entry once more for each time the dialog had been opened.
    if (!m_registerDialog) {
        m_registerDialog = std::make_unique<RegisterDialog>(
            m_window.unitRegister, m_window.dialogs, &m_window.widget);
        connect(m_registerDialog.get(), &RegisterDialog::loadRequested, this,
            [this](const unitregister::Entry &entry) {
                // The entry is captured by value, so the guarded work does not depend on the
                // reference the signal passed.
                m_window.guarded([this, entry] { loadEntry(entry); });
            });
        connect(m_registerDialog.get(), &RegisterDialog::compareRequested, this,
            [this](const unitregister::Entry &entry) {
                m_window.guarded([this, entry] { compareWithEntry(entry); });
            });
    }
    // Needed at every opening, because entryKept() passes over a hidden dialog.
    m_registerDialog->refresh();
    m_registerDialog->show();
    m_registerDialog->raise();
    m_registerDialog->activateWindow();
}

void ToolsMenu::entryKept()
{
    if (m_registerDialog && m_registerDialog->isVisible())
        m_registerDialog->refresh();
}

void ToolsMenu::loadEntry(const unitregister::Entry &entry)
{
    // As Read from file: refused while an exchange runs.
    const std::optional<setup::SetupBlock> block = unitregister::setupOf(entry);
    if (m_window.exchangeRunning() || !block)
        return;
    m_window.load(*block);
}

void ToolsMenu::compareWithEntry(const unitregister::Entry &entry)
{
    const std::optional<setup::SetupBlock> block = unitregister::setupOf(entry);
    if (!block)
        return;
    // Asked only once the entry has proved to hold a setup, since this call may itself put up a
    // box.
    const std::optional<setup::SetupBlock> own = m_window.setupToSave();
    if (!own)
        return;
    const QList<setup::Difference> list = setup::differences(*own, *block);
    // The quotes make UTC literal text in the format. A start at 14:05 in a zone two hours ahead
    // reads "12:05 UTC".
    const QString when = entry.start.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
    const QString text = list.isEmpty()
        ? QStringLiteral("The window's setup and the entry of %1 are the same.").arg(when)
        : QStringLiteral("The window's setup differs from the entry of %1:\n\n").arg(when)
            + setup::differenceLines(list, QStringLiteral("entry"));
    m_window.dialogs.messageBox(
        m_registerDialog.get(), QStringLiteral("Compare with window"), text, Dialogs::Icon::None);
}

} // namespace app
