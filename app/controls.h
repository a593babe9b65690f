#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QString>

class QContextMenuEvent;
class QEvent;
class QKeyEvent;
class QShowEvent;

namespace app {

// An edit box that turns every character the operator enters into its capital, however
// it arrives: typed, pasted, dropped or committed by an input method. Text set by the
// program is shown as it is, so an ID that came from a unit or a file goes back out
// byte for byte, and undo brings back exactly what was there. A letter whose capital
// lies outside Latin-1 (such as y with diaeresis) is kept, since IDs are 8-bit
// characters.
class CapitalsLineEdit final : public QLineEdit {
    Q_OBJECT
public:
    explicit CapitalsLineEdit(QWidget *parent = nullptr);

    // The Latin-1 rule on its own.
    static QString capitals(const QString &text);

protected:
    bool event(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    class Validator;
    // True while the operator's own input is being applied.
    bool m_operatorInput = false;
    // The text before the change in progress; what differs from it was just entered.
    QString m_before;
};

// A check box that shows its caption on the left and the box at the right end of the
// control. Mirroring the widget would move the box but also right-align the caption.
class CaptionLeftCheckBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};

// A push button that Enter and Return press as Space does, as users of the design's
// home platform expect of the focused button.
class PushButton final : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// A label that screen readers speak as soon as it appears: its accessible role is a
// notification, and showing it raises an alert.
class NoticeLabel final : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // Makes assistive technology see NoticeLabel as a notification; once per program.
    static void registerAccessibility();

protected:
    void showEvent(QShowEvent *event) override;
};

// A drop-down list of setup values that screen readers hear with its value. Qt 6.4
// gives AT-SPI a combo box's value only as its name, which Orca passes over for the
// label: "RS232 Baudrate combo box.", neither the value nor its changes. The list also
// offers its value as text, without the blanks that align its entries, and reports
// each change as a change of that text.
class SetupList final : public QComboBox {
    Q_OBJECT
public:
    explicit SetupList(QWidget *parent = nullptr);

    // The value as spoken: the current entry without its aligning blanks.
    QString spokenValue() const { return currentText().trimmed(); }

    // Makes assistive technology see SetupList as described; once per program.
    static void registerAccessibility();

private:
    QString m_spoken;
};

// The application's style for the menu bar, except that the menu the keyboard is on
// after Alt is drawn highlighted, as an open one is. Some styles (Fusion among them)
// draw it like the others, and keyboard users cannot see where they are.
class MenuBarStyle final : public QProxyStyle {
    Q_OBJECT
public:
    MenuBarStyle();

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
};

} // namespace app
