#pragma once

#include "devices/terminating.h"

#include <QAbstractButton>
#include <QTest>
#include <QTimer>

#include <chrono>

// Clicks a button whose handler may run an exchange, which waits as long as the unit
// stays silent. A watchdog asks the program to terminate if the click has not
// returned within `patience`, so a fault fails the test instead of hanging it.
// False when the watchdog had to step in.
inline bool clickWithin(QAbstractButton *button, std::chrono::milliseconds patience)
{
    bool late = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&late] {
        late = true;
        devices::requestTermination();
    });
    watchdog.start(patience);
    QTest::mouseClick(button, Qt::LeftButton);
    return !late;
}
