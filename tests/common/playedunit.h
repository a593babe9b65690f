#pragma once

#include "fakedevice.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

// Plays a unit behind a FakeDevice for one exchange that starts now: after the tool's
// one-second pause the unit is switched on and sends `banner`, and a moment after the
// tool's half-second pause it sends `answer` (the setup block for a read, the prompt
// ending in ">" for a program exchange).
inline void playUnit(
    QObject *context, FakeDevice *device, const QByteArray &banner, const QByteArray &answer)
{
    QTimer::singleShot(1200, context, [device, banner] {
        device->ctsLine = true;
        device->feed(banner);
    });
    QTimer::singleShot(2000, context, [device, answer] { device->feed(answer); });
}
