/*
 * Takes the place of Qt's own event function: it records each event in a list shared through
 * spiedEvents, then calls Qt's. The list grows until a test clears it.
 */
#include "accessibilityspy.h"

#include <QAccessibleInterface>

#include <dlfcn.h>

QList<SpiedEvent> &spiedEvents()
{
    static QList<SpiedEvent> events;
    return events;
}

void QAccessible::updateAccessibility(QAccessibleEvent *event)
{
    SpiedEvent spied;
    spied.type = event->type();
    spied.object = event->object();
    // Copied now, since the object may be gone when a test looks.
    spied.objectName = event->object() ? event->object()->objectName() : QString();
    // Only these are asked for their interface: others come while objects are still
    // being built or already torn down.
    if (event->type() == QAccessible::ObjectShow || event->type() == QAccessible::Alert) {
        if (QAccessibleInterface *iface = event->accessibleInterface()) {
            spied.role = iface->role();
            spied.name = iface->text(QAccessible::Name);
        }
    }
    spiedEvents().append(spied);

    using Update = void (*)(QAccessibleEvent *);
    // RTLD_NEXT skips this definition and finds Qt's; finding this one again would recurse without
    // end. The static limits the lookup to the first call.
    static const auto qtUpdate = reinterpret_cast<Update>(
        dlsym(RTLD_NEXT, "_ZN11QAccessible19updateAccessibilityEP16QAccessibleEvent"));
    if (qtUpdate)
        qtUpdate(event);
}
