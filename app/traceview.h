#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace app {

class Dialogs;

// The line trace of the last exchange, read-only, to be copied or saved for support.
// The window owns it and hands it each line as the exchange goes on. It is a window of
// its own beside the main one, not kept above it, so the operator may watch both.
class TraceView final : public QWidget {
    Q_OBJECT
public:
    // It opens beside `beside`, on its screen.
    TraceView(Dialogs &dialogs, const QWidget *beside);

    // The whole trace, as the window has it; empty before the first exchange.
    void setTrace(const QString &text);
    void appendLine(const QString &line);
    QString trace() const { return m_trace; }

    QPlainTextEdit *text() const { return m_text; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *saveButton() const { return m_save; }

    // To the clipboard, as it is.
    void copyTrace();
    // To a file the operator names; an error is raised for the standard error box.
    void saveTrace();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showTrace();

    Dialogs &m_dialogs;
    const QWidget *m_beside;
    QString m_trace;
    QPlainTextEdit *m_text = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_save = nullptr;
    // Until a first line comes the view holds a sentence in place of the trace: text
    // that screen readers read, in the text's own colours.
    bool m_showsNothingYet = false;
    bool m_placed = false;
};

} // namespace app
