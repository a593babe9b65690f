#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <span>

namespace setup {

// Everything that differs between the kinds of unit, one row per kind: identification,
// the window's menus, title and prompt, the command line's --kind, and the simulated
// unit all read it here, so a new kind is one more row.
struct UnitKind {
    // The module type number that the window's menu and the identification use.
    qint32 moduleType;
    // The word a banner of this kind holds, matched byte for byte with its case.
    const char *bannerWord;
    // What --kind and the simulated unit's options call it.
    const char *keyword;
    // The check item in the window's module type menu, and its object name.
    const char *menuCaption;
    const char *menuObjectName;
    // The item that makes the simulated unit one of this kind.
    const char *simulatedCaption;
    const char *simulatedObjectName;
    const char *windowTitle;
    const char *powerPrompt;
    // Whether the window offers the hardware handshake box for this kind.
    bool hasHandshake;
    // Said when the banner lacks bannerWord.
    const char *mismatchMessage;
    // After a mismatch the other kinds' words are looked for in ascending rank; each one
    // found becomes the module type, so the highest-ranked word in the banner wins.
    int mismatchRank;
};

// The kinds, in the order of the window's menu.
std::span<const UnitKind> unitKinds();

// nullptr for a number that is no module type.
const UnitKind *unitKindOf(qint32 moduleType);
// The kind --kind names, in any case; nullptr for none.
const UnitKind *unitKindNamed(QStringView keyword);
// "comli, modbus or hf", for help texts and messages.
QString unitKindKeywords();

// The kind of a fresh window and of a command without --kind.
inline constexpr qint32 DefaultModuleType = 3;

} // namespace setup
