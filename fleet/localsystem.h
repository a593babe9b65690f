#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace fleet {

// What the system says of a file itself, whichever of its names (hard links) it is
// reached by.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    // How many names the file has.
    std::uint32_t names = 0;

    bool sameFile(const FileIdentity &other) const
    {
        return volume == other.volume && file == other.file;
    }
};
// nullopt when there is no such file, or the system cannot tell.
std::optional<FileIdentity> fileIdentity(const QString &path);

// Whether a process of this PC, in this boot, still runs.
bool processRunning(qint64 pid);

} // namespace fleet
