/*
 * Forces written bytes to disk on Windows; a failed flush skips _commit and returns false.
 */
#include "records.h"

#include <io.h>

namespace fleet {

bool syncToDisk(QFile &file)
{
    return file.flush() && ::_commit(file.handle()) == 0;
}

} // namespace fleet
