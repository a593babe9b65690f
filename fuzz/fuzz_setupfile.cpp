// Any file content: the reader takes the first 128 bytes or reports a short file,
// and a block written back reads back the same.
#include "setup/setupfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Every save syncs the file; on a disk that holds the run to a few hundred inputs a
// second, in memory to tens of thousands.
QString scratchTemplate()
{
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    const QString parent
        = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
    return parent + QStringLiteral("/fuzz_setupfile-XXXXXX");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir(scratchTemplate());
    if (!dir.isValid())
        std::abort();
    const QString path = dir.filePath(QStringLiteral("input.eep"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        if (file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size))
            != static_cast<qint64>(size))
            std::abort();
    }

    setup::SetupBlock block {};
    try {
        block = setup::readSetupFile(path);
    } catch (const setup::InOutError &e) {
        if (size >= 128 || e.errorCode() != setup::InOutError::ReadBeyondEnd)
            std::abort();
        return 0;
    }
    if (size < 128 || !std::equal(block.begin(), block.end(), data))
        std::abort();

    setup::writeSetupFile(path, block);
    if (QFile(path).size() != 128 || setup::readSetupFile(path) != block)
        std::abort();
    return 0;
}
