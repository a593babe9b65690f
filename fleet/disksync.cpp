/*
 * Empties Qt's own buffer first, since fsync covers only bytes the kernel already has.
 */
#include "records.h"

#include <unistd.h>

namespace fleet {

bool syncToDisk(QFile &file)
{
    return file.flush() && ::fsync(file.handle()) == 0;
}

} // namespace fleet
