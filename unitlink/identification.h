#pragma once

#include "setup/setupblock.h"
#include "setup/unitkinds.h"

#include <QByteArray>
#include <QString>

namespace unitlink {

// What a unit's banner line tells about it, measured against the module type that the
// operator chose. Module types: 1 = COMLI unit, 2 = MODBUS unit, 3 = HF RS232 unit.
struct Identification {
    // Zero to three bytes; shorter when the banner ends early.
    QByteArray firmwareVersion;
    // 8 for "1.1", "2.0", "2.1" and "2.2", 7 for "1.0", otherwise the caller's value.
    qint32 blockLength = setup::BlockLengthWithoutDelay;
    bool typeMismatch = false;
    // "UNIT is NOT COMLI", "UNIT is NOT MODBUS" or "UNIT is NOT HF RS232" with a
    // mismatch; empty otherwise.
    QString message;
    // The chosen module type, or on a mismatch the other kind that the banner names.
    qint32 moduleType = setup::DefaultModuleType;
};

// The word that a banner of the given module type holds: "COMLI", "MODBUS" or
// "HF RS232"; empty for a number that is no module type.
QByteArray kindWord(qint32 moduleType);

// A module type outside 1 to 3 names no kind to check, so it gives no mismatch.
Identification identifyUnit(const QByteArray &banner, qint32 moduleType, qint32 blockLength);

} // namespace unitlink
