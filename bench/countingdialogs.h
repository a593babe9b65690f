#pragma once

#include "app/dialogs.h"

#include <cstdio>

// Any box means an exchange went wrong; it is counted and printed, never shown.
class CountingDialogs final : public app::Dialogs {
public:
    int boxes = 0;
    void messageBox(QWidget *, const QString &, const QString &text, Icon) override
    {
        ++boxes;
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    }
    std::optional<QString> openFileName(QWidget *, const FileRequest &) override { return {}; }
    std::optional<QString> saveFileName(QWidget *, const FileRequest &) override { return {}; }
};
