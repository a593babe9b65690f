#pragma once

#include "app/handlerguard.h"
#include "setup/setupblock.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace setup {
struct Difference;
} // namespace setup

namespace unitregister {
struct Entry;
} // namespace unitregister

namespace app {

class Dialogs;
class LineTrace;
class RegisterDialog;
class WindowRegister;

// The menu "Tools", beside the designed two: what the command line already had, a check
// that the unit took the setup, a look at what happened on the line, and the register.
// Its items are made in one place, from one table.
class ToolsMenu final : public QObject {
    Q_OBJECT
public:
    // What the items ask of the window they sit in.
    struct Window {
        QWidget &widget; // the boxes' and dialogs' parent
        Dialogs &dialogs;
        LineTrace &lineTrace;
        WindowRegister &unitRegister;
        Guard guarded;
        std::function<void(QWidget *)> regainFocus;
        std::function<bool()> exchangeRunning;
        // What "Write to file" would save now; nullopt, after the box that says why,
        // where it would refuse.
        std::function<std::optional<setup::SetupBlock>()> setupToSave;
        // Takes a kept setup into the window, as "Read from file" takes a file.
        std::function<void(const setup::SetupBlock &)> load;
        // "Verify unit": the exchange that reads the unit and compares.
        std::function<void()> verifyUnit;
    };

    // The menu is added to `bar` by the window, after the designed two.
    ToolsMenu(QMenuBar &bar, Window window);
    ~ToolsMenu() override;

    QMenu *menu() const { return m_menu; }

    // The box at the end of "Verify unit": the fields in which the unit differs.
    void showVerification(const QList<setup::Difference> &differences);
    // "Compare with file...": the window's setup beside a setup file, in a box.
    void compareWithFile();
    // "Register...": what the register keeps of every exchange, and the window's setup
    // beside a kept one.
    void showRegister();
    RegisterDialog *registerDialog() const { return m_registerDialog.get(); }
    // The register kept an entry: the dialog, where it shows, lists it.
    void entryKept();

private:
    struct Item;
    static const Item Items[];
    void addItem(const Item &item);
    // Items that may not start while an exchange runs are greyed out meanwhile.
    void updateItems();

    void verifyUnit();
    void compareWithFileAndRefocus();
    void showLineTrace();
    void openRegister();
    void compareWithEntry(const unitregister::Entry &entry);
    void loadEntry(const unitregister::Entry &entry);

    Window m_window;
    QMenu *m_menu = nullptr;
    QList<QAction *> m_refusedWhileExchange;
    std::unique_ptr<RegisterDialog> m_registerDialog;
};

} // namespace app
