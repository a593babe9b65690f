#pragma once

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QString>

// Qt hands accessibility events to the platform only while a screen reader listens,
// which never happens under the offscreen platform. accessibilityspy.cpp replaces
// QAccessible::updateAccessibility in the test executable (the widgets library calls it
// through the dynamic linker), records every event, then passes it on.
struct SpiedEvent {
    QAccessible::Event type = QAccessible::InvalidEvent;
    QPointer<QObject> object;
    QString objectName;
    // For shown objects and alerts: what a screen reader would read at that moment.
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
};

QList<SpiedEvent> &spiedEvents();
