/*
 * Adapts stock Qt widgets and the menu bar's style in how they take input, draw themselves and
 * report to screen readers. In the edit box, event() and the context menu's paste raise
 * m_operatorInput around the base class's work; the validator capitalises what differs from
 * m_before, and textChanged then records the result for the next change. The notice label and the
 * list each have a factory that Qt consults by class name, so registerAccessibility() has to run
 * before Qt first builds an interface for such a widget.
 */
#include "app/controls.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScopedValueRollback>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionMenuItem>
#include <QStylePainter>
#include <QValidator>

namespace app {

// ---- CapitalsLineEdit -----------------------------------------------------------

// Runs at every change of the text. While the operator's input is applied, the
// characters that were not there before are turned into capitals; a change made by
// the program passes untouched.
class CapitalsLineEdit::Validator final : public QValidator {
public:
    // The edit box is also the QObject parent: setValidator() takes no ownership, and this way the
    // validator is freed with its owner.
    explicit Validator(CapitalsLineEdit *owner)
        : QValidator(owner)
        , m_owner(owner)
    {
    }

    // Never rejects anything; it works by rewriting `input` in place. Capitals replace characters
    // one for one, so `cursor` stays right without adjustment.
    State validate(QString &input, int &cursor) const override
    {
        if (!m_owner->m_operatorInput)
            return Acceptable;
        // Entered text ends at the cursor, and what follows the cursor was there before.
        // Where the entry begins is where input and the earlier text first differ.
        const QString &before = m_owner->m_before;
        const qsizetype end = qBound(qsizetype(0), qsizetype(cursor), input.size());
        // Example: "abcd" with "x" entered after "ab" arrives as "abxcd", cursor 3. The tail is 2
        // long, limit is min(3, 4 - 2) = 2, start stops at 2, and only "x" is replaced: "abXcd".
        const qsizetype unchangedTail = input.size() - end;
        // Keeps the common start from running into the old tail. With "a" entered between the
        // letters of "aa", limit is 1, so the new "a" is not mistaken for the old second one.
        const qsizetype limit = qMin(end, before.size() - unchangedTail);
        qsizetype start = 0;
        while (start < limit && input[start] == before[start])
            ++start;
        // After a plain deletion start equals end, and the remaining text is left alone.
        if (start < end)
            input.replace(start, end - start, capitals(input.mid(start, end - start)));
        return Acceptable;
    }

private:
    CapitalsLineEdit *m_owner;
};

CapitalsLineEdit::CapitalsLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    setValidator(new Validator(this));
    // The signal comes after validation, so validate() still sees the earlier text. It fires for
    // the program's changes too, which keeps m_before current for the next entry.
    connect(this, &QLineEdit::textChanged, this, [this] { m_before = text(); });
}

QString CapitalsLineEdit::capitals(const QString &text)
{
    QString result = text;
    for (QChar &c : result) {
        // Maps one character to one character, so the length never changes. For example, 0xE4
        // becomes 0xC4, while the micro sign 0xB5 stays, its capital being U+039C.
        const QChar upper = c.toUpper();
        if (upper.unicode() <= 0xFF)
            c = upper;
    }
    return result;
}

// Raises the flag only while QLineEdit handles an event that can enter text, so a setText() at
// another time reaches the validator with the flag down.
bool CapitalsLineEdit::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Undo and redo bring back earlier text, which may be the program's.
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo))
            return QLineEdit::event(event);
        const QString typed = capitals(key->text());
        if (typed != key->text()) {
            // Typed in capitals straight away, so the edit keeps its undo step.
            QKeyEvent capitalKey(key->type(), key->key(), key->modifiers(), typed,
                key->isAutoRepeat(), key->count());
            // The rollback restores the former value on every way out, also when events nest.
            const QScopedValueRollback operatorInput(m_operatorInput, true);
            const bool handled = QLineEdit::event(&capitalKey);
            // Qt looks at the original event to decide whether the key goes on to the parent
            // widget, so the substitute's answer is copied back.
            event->setAccepted(capitalKey.isAccepted());
            return handled;
        }
        // Also the way of a paste shortcut: its text comes from the clipboard, not from the key
        // event, and is left to the validator.
        const QScopedValueRollback operatorInput(m_operatorInput, true);
        return QLineEdit::event(event);
    }
    case QEvent::InputMethod:
    case QEvent::Drop:
    case QEvent::MouseButtonRelease: { // the middle button pastes the selection on X11
        const QScopedValueRollback operatorInput(m_operatorInput, true);
        return QLineEdit::event(event);
    }
    default:
        return QLineEdit::event(event);
    }
}

void CapitalsLineEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    if (!menu)
        return;
    // popup() returns at once and nothing here keeps the pointer, so the menu has to delete
    // itself.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu is not modal, so its Paste runs after this handler has returned.
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        // disconnect() doubles as the test: it succeeds only for the action wired to paste(). Both
        // forms are tried because a string-based connection and a pointer-based one are not found
        // by each other's disconnect. Removing the old connection also prevents pasting twice.
        if (disconnect(action, SIGNAL(triggered()), this, SLOT(paste()))
            || disconnect(action, &QAction::triggered, this, &QLineEdit::paste))
            connect(action, &QAction::triggered, this, [this] {
                const QScopedValueRollback operatorInput(m_operatorInput, true);
                paste();
            });
    }
    menu->popup(event->globalPos());
}

// ---- CaptionLeftCheckBox -------------------------------------------------------

void CaptionLeftCheckBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    QStyleOptionButton indicator = option;
    indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    // QRect::right() is left + width - 1. In a control 100 wide, a 13-pixel box covers 87 to 99;
    // the caption below gets 100 - 17 = 83 pixels, 0 to 82, which leaves a gap of 4.
    indicator.rect.moveRight(rect().right());
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);
    const QRect caption = rect().adjusted(0, 0, -(indicator.rect.width() + 4), 0);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
    painter.drawItemText(caption, flags, palette(), isEnabled(), text(), QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect
            = painter.fontMetrics().boundingRect(caption, flags, text()).adjusted(-1, 0, 1, 0);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

// ---- PushButton -----------------------------------------------------------------

void PushButton::keyPressEvent(QKeyEvent *event)
{
    // Enter on the number pad carries KeypadModifier, so that one is ignored; with Ctrl, Shift or
    // Alt the key goes to the base class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // A held key clicks once. Its repeats are still accepted below, so they do not travel on
        // to a dialog and press its default button.
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

// ---- NoticeLabel ----------------------------------------------------------------

namespace {

class NoticeAccessible final : public QAccessibleWidget {
public:
    explicit NoticeAccessible(NoticeLabel *label)
        : QAccessibleWidget(label, QAccessible::Notification)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        // A name set explicitly on the label wins; otherwise its visible text is the name.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const NoticeLabel *>(widget())->text().trimmed();
        return QAccessibleWidget::text(t);
    }
};

// Returning null for other classes lets Qt go on to its other factories.
QAccessibleInterface *noticeFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String(NoticeLabel::staticMetaObject.className())) {
        if (auto *label = qobject_cast<NoticeLabel *>(object))
            return new NoticeAccessible(label);
    }
    return nullptr;
}

} // namespace

void NoticeLabel::registerAccessibility()
{
    // A static local is initialised once, so repeated calls do not install the factory again.
    static const bool registered = [] {
        QAccessible::installFactory(noticeFactory);
        return true;
    }();
    Q_UNUSED(registered);
}

void NoticeLabel::showEvent(QShowEvent *event)
{
    // The base class goes first, so the alert follows the label's own show handling. Each later
    // show raises an alert again.
    QLabel::showEvent(event);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

// ---- SetupList ------------------------------------------------------------------

namespace {

class ListAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ListAccessible(SetupList *list)
        : QAccessibleWidget(list, QAccessible::ComboBox)
    {
        addControllingSignal(QStringLiteral("currentIndexChanged(int)"));
    }

    SetupList *list() const { return static_cast<SetupList *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the text interface is the second base class, at another address than
        // `this`, and a void pointer loses the type that would correct it.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Value:
            return list()->spokenValue();
        case QAccessible::Name:
#ifdef Q_OS_UNIX
            // AT-SPI names a combo box after its value and takes the label from the
            // labelled-by relation, as GTK does.
            return list()->spokenValue();
#else
            break;
#endif
        default:
            break;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = list()->view() && list()->view()->isVisible();
        // Derived from `expanded`, so exactly one of the two is set.
        s.collapsed = !s.expanded;
        s.editable = false;
        s.readOnly = true;
        return s;
    }

    QStringList actionNames() const override
    {
        return QStringList { showMenuAction() } + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == showMenuAction())
            list()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

    // The value as read-only text.
    QString text(int startOffset, int endOffset) const override
    {
        const QString value = list()->spokenValue();
        // Start is clamped first, so it is a valid lower bound for end. With "9600", offsets (1,
        // -1) give "600", a negative end meaning the end of the text, and (3, 1) give an empty
        // string.
        const int start = qBound(0, startOffset, int(value.size()));
        const int end
            = endOffset < 0 ? int(value.size()) : qBound(start, endOffset, int(value.size()));
        return value.mid(start, end - start);
    }
    int characterCount() const override
    {
        // Has to count the same trimmed string that text() cuts from, or offsets would not match.
        return int(list()->spokenValue().size());
    }
    // The value cannot be selected or edited here: equal offsets describe an empty selection, and
    // the setters below do nothing.
    void selection(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = 0;
    }
    int selectionCount() const override
    {
        return 0;
    }
    void addSelection(int, int) override
    {
    }
    void removeSelection(int) override
    {
    }
    void setSelection(int, int, int) override
    {
    }
    int cursorPosition() const override
    {
        return 0;
    }
    void setCursorPosition(int) override
    {
    }
    QRect characterRect(int) const override
    {
        return {};
    }
    int offsetAtPoint(const QPoint &) const override
    {
        // No character positions are offered, so no point maps to an offset.
        return -1;
    }
    void scrollToSubstring(int, int) override
    {
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = offset;
        *endOffset = offset;
        return {};
    }
};

QAccessibleInterface *listFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String(SetupList::staticMetaObject.className())) {
        if (auto *list = qobject_cast<SetupList *>(object))
            return new ListAccessible(list);
    }
    return nullptr;
}

} // namespace

SetupList::SetupList(QWidget *parent)
    : QComboBox(parent)
{
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        const QString spoken = spokenValue();
        // Entries that differ only in their aligning blanks sound alike and are not announced.
        if (spoken == m_spoken)
            return;
        // The whole value is replaced; a screen reader on the list reads the new one.
        QAccessibleTextUpdateEvent update(this, 0, m_spoken, spoken);
        // Stored only after the event has been built, which needs the old value as the removed
        // text.
        m_spoken = spoken;
        QAccessible::updateAccessibility(&update);
    });
}

void SetupList::registerAccessibility()
{
    static const bool registered = [] {
        QAccessible::installFactory(listFactory);
        return true;
    }();
    Q_UNUSED(registered);
}

// ---- MenuBarStyle ---------------------------------------------------------------

MenuBarStyle::MenuBarStyle()
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
}

void MenuBarStyle::drawControl(ControlElement element, const QStyleOption *option,
    QPainter *painter, const QWidget *widget) const
{
    // The menu bar holds focus only while the keyboard is on it; a mouse pointer resting
    // on a menu selects it too, and stays drawn as the style draws it.
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    // Focus tells the keyboard's selection from the mouse's. An item already sunken, as an open
    // menu is, needs no change.
    if (element == CE_MenuBarItem && item && widget && widget->hasFocus()
        && (item->state & State_Selected) && !(item->state & State_Sunken)) {
        // The caller's option is const, so the state is changed in a copy.
        QStyleOptionMenuItem focused = *item;
        focused.state |= State_Sunken;
        QProxyStyle::drawControl(element, &focused, painter, widget);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

} // namespace app
