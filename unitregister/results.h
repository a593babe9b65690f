#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace unitregister {

// What a shared ID pool did with an ID, as the entry of the change names it.
enum class PoolEvent { Taken, Held, Released };
QLatin1String poolEventWord(PoolEvent event);

// Every word an entry's result may hold, in one list: the outcomes of an exchange that
// the register keeps (unitlink's table), then the pool's events. --result, its
// completion and the window's filter offer these and no other.
QStringList resultWords();
bool isResultWord(QStringView word);
// Blank-separated, for completion.
const char *resultWordsText();
// "read, programmed, ... or released", for help and messages.
QString resultWordList();

} // namespace unitregister
