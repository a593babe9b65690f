#pragma once

#include "fakedevice.h"
#include "app/rs232pr.h"
#include "scripteddialogs.h"
#include "devices/terminating.h"

#include <QAction>
#include <QMenu>
#include <QStringList>

#include <memory>

// The window with a scripted operator at its boxes and dialogs and a fake line behind
// its serial component; both stay reachable for the test.
struct WindowFixture {
    std::unique_ptr<app::TRS232Pr> window;
    ScriptedDialogs *dialogs = nullptr;
    FakeDevice *device = nullptr;

    WindowFixture()
    {
        devices::clearTermination();
        auto d = std::make_unique<ScriptedDialogs>();
        auto dev = std::make_unique<FakeDevice>();
        dialogs = d.get();
        device = dev.get();
        window = std::make_unique<app::TRS232Pr>(std::move(d), std::move(dev));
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
