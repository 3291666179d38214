/*
 * Keeps the sync log bounded. Once the file passes the limit, its last bytes are read back, cut to
 * whole lines, and written over the log in one atomic replacement. A missing log is left alone,
 * and every error comes back as text instead of stopping the caller.
 */
#include "cli/sync_log.h"

#include <algorithm>

#include "platform/file.h"
#include "sync/atomic_file.h"

namespace ombrik::cli {

std::string_view WholeLines(std::string_view tail) {
  const std::size_t end = tail.find('\n');
  return end == std::string_view::npos ? std::string_view{} : tail.substr(end + 1);
}

std::string BoundLog(const std::filesystem::path& log, std::int64_t limit, std::int64_t keep) {
  std::error_code error;
  platform::File file = platform::File::Open(log, {.regularOnly = true}, error);
  if (error == std::errc::no_such_file_or_directory) return {};
  if (!file) return error.message();
  std::int64_t size = 0;
  if ((error = file.Size(size))) return error.message();
  if (size <= limit) return {};
  // Keeps at most keep bytes. For example, with keep at 512 KiB and a 1.5 MiB log, from is 1 MiB.
  const std::int64_t from = size - std::min(keep, size);
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    const std::size_t n =
        file.ReadAt(from + static_cast<std::int64_t>(got), tail.data() + got, tail.size() - got, error);
    if (error) return error.message();
    if (n == 0) break;  // it shrank meanwhile: what was read is all there is
    got += n;
  }
  tail.resize(got);
  file.Close();
  // Only when the read began at byte 0 is the first line known to be whole; otherwise its partial
  // start is dropped.
  return ReplaceFileAtomically(log, from == 0 ? std::string_view(tail) : WholeLines(tail));
}

}  // namespace ombrik::cli
