#pragma once

#include "app/rs232pr.h"
#include "devices/terminating.h"
#include "fakedevice.h"
#include "manualclock.h"
#include "scripteddialogs.h"
#include "scriptedunit.h"

#include <QAction>
#include <QMenu>
#include <QStringList>

#include <memory>

// The window with a scripted operator at its boxes and dialogs and a fake line behind
// its serial component; both stay reachable for the test. On a manual clock a scripted
// unit answers at the line, an exchange runs in no time, and the test schedules the
// operator's moves on the clock.
struct WindowFixture {
    enum class Clock { System, Manual };

    std::unique_ptr<ManualClock> clock; // with Clock::Manual
    std::unique_ptr<ScriptedUnit> unit; // with Clock::Manual
    std::unique_ptr<app::TRS232Pr> window;
    ScriptedDialogs *dialogs = nullptr;
    FakeDevice *device = nullptr;

    explicit WindowFixture(Clock on = Clock::System)
    {
        devices::clearTermination();
        auto d = std::make_unique<ScriptedDialogs>();
        auto dev = std::make_unique<FakeDevice>();
        dialogs = d.get();
        device = dev.get();
        if (on == Clock::System) {
            window = std::make_unique<app::TRS232Pr>(std::move(d), std::move(dev));
            return;
        }
        clock = std::make_unique<ManualClock>();
        unit = std::make_unique<ScriptedUnit>(*device, *clock);
        window = std::make_unique<app::TRS232Pr>(std::move(d), std::move(dev), *clock);
    }
    ~WindowFixture() { devices::clearTermination(); }

    // The captions of the port menu's checked items.
    QStringList checkedPorts() const
    {
        QStringList names;
        for (QAction *a : window->COMport->actions())
            if (a->isChecked())
                names << a->text();
        return names;
    }
};
