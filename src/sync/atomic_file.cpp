/*
 * Replaces a file's contents so that readers see either the old bytes or the new ones. The bytes
 * are written to a uniquely named temporary beside the target, flushed and closed, then renamed
 * over the target, after which the folder is flushed so the rename itself lasts. A failure before
 * or at the rename removes the temporary and returns a message; an empty string means success.
 */
#include "sync/atomic_file.h"

#include <random>
#include <system_error>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/utf8_path.h"

namespace ombrik {
namespace {

std::string SystemError(std::string_view what, const std::filesystem::path& path, std::error_code error) {
  return std::string{what} + " " + PathUtf8(path) + ": " + error.message();
}

// A name of our own beside the target; made only when no one else has it.
platform::File CreateTemporary(const std::filesystem::path& file, std::filesystem::path& temporary,
                               std::error_code& error) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = file;
    // The suffix is random below 10^9. A name already taken leads to another try, up to 100 tries,
    // while any other error returns at once.
    temporary += ".tmp-" + std::to_string(random() % 1'000'000'000);
    platform::File made = platform::File::Open(temporary, {.write = true, .createNew = true}, error);
    if (made || error != std::errc::file_exists) return made;
  }
  error = std::make_error_code(std::errc::file_exists);
  return {};
}

}  // namespace

std::string ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path{"."};
  std::error_code ec;
  platform::CreateFolders(folder, ec);
  if (ec) return "cannot create the folder " + PathUtf8(folder) + ": " + ec.message();

  std::filesystem::path temporary;
  std::error_code error;
  platform::File out = CreateTemporary(file, temporary, error);
  if (!out) return SystemError("cannot create a file in", folder, error);
  // The new file keeps the old one's permissions.
  platform::CopyPermissions(file, temporary, ec);

  // step names the first stage that failed. An error from Close is reported only when nothing
  // earlier failed, so the first cause wins.
  const char* step = nullptr;
  if (out.WriteAll(bytes, error); error) {
    step = "cannot write";
  } else if ((error = out.Flush())) {
    step = "cannot flush";
  }
  if (const std::error_code closed = out.Close(); closed && step == nullptr) {
    step = "cannot write";
    error = closed;
  }
  if (step == nullptr && (error = platform::ReplaceByRename(temporary, file))) step = "cannot replace";
  if (step != nullptr) {
    platform::RemoveFile(temporary, ec);
    // A failed rename names the target; any other failure names the temporary.
    return SystemError(step, step == std::string_view{"cannot replace"} ? file : temporary, error);
  }
  const platform::FolderFlush flushed = platform::FlushFolder(folder);
  if (!flushed.opened) return SystemError("cannot open the folder", folder, flushed.error);
  if (flushed.error) return SystemError("cannot flush the folder", folder, flushed.error);
  return {};
}

}  // namespace ombrik
