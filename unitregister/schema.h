#pragma once

#include "unitregister/connection.h"

namespace unitregister {

// The schema this program creates and reads. Every step from an older version to it
// is in schema.cpp's one list; a database is brought up step by step in one
// transaction, on both engines alike.
inline constexpr int SchemaVersion = 2;

// What marks a SQLite file as this program's (PRAGMA application_id): "KSRG" for a
// register, "KSOB" for an outbox. A file that carries another mark, or none and tables
// of another program, is not ours, and is left as it is.
inline constexpr qint32 RegisterApplicationId = 0x4b535247;
inline constexpr qint32 OutboxApplicationId = 0x4b534f42;

// Brings the open connection's database to SchemaVersion, or finds it there. False with
// the connection's errorString() set; nothing is changed then.
bool upgradeSchema(Connection &connection);

} // namespace unitregister
