// Replacing a small file whole, so that a reader or a crash sees the old file or the new one,
// never a mix: the bytes go into a temporary file beside it, flushed, renamed over it, and the
// folder flushed so that the rename itself survives a power loss.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ombrik {

// Creates the file's folder when missing. A file that was there keeps its permissions; a new
// one gets 0666 less the umask. Empty on success, else why it failed (the old file unchanged).
std::string ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace ombrik
