// The temporary files of a whole-file replacement (ReplaceWholeFile, TIniFile::WriteString),
// shared by the POSIX and Win32 implementations: how they are named, and the clearing of those
// that killed writers left behind. Only the platform layer includes this header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zemlo::platform {

// The file a write replaces: the target of a link, so the link stays a link. Each system
// resolves links its own way.
std::string ReplacementTarget(const std::string& fileName);

// Temporary files of a target are named ".<file name>.<writer's process id>.<n>.tmp" beside it,
// so a later writer can tell whose they are.
std::string TemporaryName(const std::string& target, std::uint64_t processId, unsigned count);

// A writer killed half way (a crash, a full disk that ended it) leaves its temporary file
// behind for good. Those of `target` whose writer is gone (`writerIsGone` says so for a process
// id) are removed; a file whose writer still runs, or whose process id has been given to another
// process, stays.
void RemoveStaleTemporaries(const std::string& target,
                            const std::function<bool(std::uint64_t processId)>& writerIsGone);

}  // namespace zemlo::platform
