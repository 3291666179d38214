// The daily sync's log on Windows (sync.log in the state folder): what each run reported, appended
// run after run, kept to a bounded size by dropping its oldest lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ombrik::cli {

// Past this size the log is cut back to its last kSyncLogKeep bytes, from a line's start.
inline constexpr std::int64_t kSyncLogLimit = 1 << 20;
inline constexpr std::int64_t kSyncLogKeep = 1 << 19;

// The whole lines of `tail`, the end of a log read from somewhere inside it: the first line,
// which the cut may have begun mid-way, is dropped.
std::string_view WholeLines(std::string_view tail);

// Cuts the log at `log` back to its last `keep` bytes of whole lines once it is larger than
// `limit`; a smaller or missing log stays as it is. The log is replaced whole, so a reader sees
// the old or the new one. Empty on success, else why it failed (the log unchanged).
std::string BoundLog(const std::filesystem::path& log, std::int64_t limit = kSyncLogLimit,
                     std::int64_t keep = kSyncLogKeep);

}  // namespace ombrik::cli
