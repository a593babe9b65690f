// The baseline: a bare QMainWindow with as many widgets of the same kinds as the tool's
// window, and the same menus; exits once it has been painted.
#include "shownexit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

// QApplication has to exist before the first widget, and the window stands below it so that it is
// destroyed first. The child widgets need no delete: each has a parent, and the window takes them
// down with it.
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    auto *client = new QWidget(&window);
    client->setFixedSize(462, 406);
    window.setCentralWidget(client);
    for (int i = 0; i < 10; ++i)
        (new QLabel(QStringLiteral("Label"), client))->move(80, 10 + 30 * i);
    for (int i = 0; i < 2; ++i)
        (new QLineEdit(client))->setGeometry(230, 36 + 150 * i, 73, 21);
    for (int i = 0; i < 4; ++i) {
        auto *list = new QComboBox(client);
        list->addItems({ QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3") });
        list->setGeometry(230, 66 + 30 * i, 73, 21);
    }
    for (int i = 0; i < 5; ++i)
        (new QCheckBox(QStringLiteral("Check"), client))->setGeometry(80, 220 + 30 * i, 165, 17);
    // Five buttons start at x 10, 100, 190, 280 and 370. The last ends at 445 and its lower edge
    // is at 405, just inside the fixed client area of 462 by 406.
    for (int i = 0; i < 5; ++i)
        (new QPushButton(QStringLiteral("Button"), client))->setGeometry(10 + 90 * i, 380, 75, 25);
    QMenu *first = window.menuBar()->addMenu(QStringLiteral("COMport"));
    for (int i = 0; i < 4; ++i)
        first->addAction(QStringLiteral("Item"))->setCheckable(true);
    QMenu *second = window.menuBar()->addMenu(QStringLiteral("MODULtype"));
    for (int i = 0; i < 3; ++i)
        second->addAction(QStringLiteral("Item"))->setCheckable(true);
    // Installed before show(), so that no paint event can come before the filter that waits for
    // it.
    ExitWhenPainted exitWhenPainted(&window);
    window.show();
    return QApplication::exec();
}
