#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace app {

class Dialogs;

// The line trace of the last exchange, read-only, to be copied or saved for support.
// The window owns it and hands it each line as the exchange goes on.
class TraceView final : public QDialog {
    Q_OBJECT
public:
    TraceView(Dialogs &dialogs, QWidget *parent);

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

private:
    void showTrace();

    Dialogs &m_dialogs;
    QString m_trace;
    QPlainTextEdit *m_text = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace app
