// "<target>.part": where a file is fetched before it replaces its target, locked against a second
// download of the same file (in this process or another), with the key that lets a later run
// continue it (the URL and the server's validator) in the platform's resume-key store (an extended
// attribute, or a small file beside it where the file system takes no such attribute).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/resume_key.h"
#include "web/failure.h"

namespace ombrik {

class PartFile {
 public:
  PartFile() = default;
  ~PartFile() { Close(true); }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Opens (or creates) the part file of `target`, positioned at its end.
  Failure Open(const std::filesystem::path& target);

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }
  // The open file, for writers of its own (the tagger): Flush() first.
  platform::File& file() { return file_; }
  // Bytes written so far, those still gathered included.
  std::int64_t size() const { return size_; }
  const std::string& key() const { return key_; }

  // Back to an empty file with no key: the start of a new version.
  Failure Restart();
  // The key goes onto the file with its first bytes (or when it is kept to be continued): a file
  // that arrives whole before anything is written is renamed without ever needing it.
  void SetKey(const std::string& key);
  // Gathers the bytes and writes them in large blocks: the transfer hands them over in small
  // pieces, and a write call per piece cost more than the copy. A slow transfer's bytes go into
  // the file within a tenth of a second all the same, so that a crash loses little of them.
  Failure Write(const char* data, std::size_t n);
  // Writes what is gathered; on failure the bytes not written are dropped (size() is then what
  // the file holds).
  Failure Flush();
  // The same for a file that has arrived whole: it is renamed next, so its key is not recorded
  // (Close records it if the file is kept after all).
  Failure FlushWhole();
  // The file's first bytes, up to n (fewer when it is shorter or cannot be read).
  std::string ReadHead(std::size_t n);
  // Takes the file's size anew after another writer (the tagger) changed it.
  Failure Reread();

  // Whether Open made the file (rather than finding one left by an earlier run).
  bool made() const { return made_; }

  // Replacing the target, in three steps, so that after a crash there is either the old target
  // or the whole new one: what is gathered is written, the file is flushed (by itself, or by a
  // flush of its whole file system), then renamed over the target and closed. The rename itself
  // is made lasting by the folder's flush (on Windows by the renamed file's own, in Rename). A
  // resume key on the file stays: removing it costs a metadata write per track, and it only names
  // where the file came from. A target another program keeps open fails the rename (HeldOpen)
  // and leaves the file whole, to be finished by a later run without fetching it again.
  Failure WriteRest();
  Failure Sync();
  Failure Rename();

  // Keeps the part file only when it can be continued: it holds bytes and a resume key. What is
  // gathered is written first.
  void Close(bool keepForResume);

 private:
  // Writes the bytes into the file; on failure size() becomes what the file holds.
  Failure WriteOut(const char* data, std::size_t n);
  // Puts the key onto the file, unless it is there.
  void RecordKey();

  std::filesystem::path target_;
  std::filesystem::path path_;
  platform::File file_;
  platform::ResumeKeyStore keyStore_;
  std::int64_t size_ = 0;
  std::int64_t written_ = 0;  // bytes in the file itself
  std::int64_t startedWriteback_ = 0;
  char* block_ = nullptr;  // the bytes gathered for the next write, from the spare blocks
  std::size_t gathered_ = 0;
  std::chrono::steady_clock::time_point gatheringSince_;
  std::string key_;
  bool keyOnFile_ = false;  // key_ is what the store holds
  bool made_ = false;
};

}  // namespace ombrik
