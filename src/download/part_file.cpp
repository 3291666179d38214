#include "download/part_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "download/target_name.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/pages.h"

namespace ombrik {
namespace {

// How much of a file is written before the disk is asked to start writing it out.
constexpr std::int64_t kWritebackBytes = 8 << 20;
// Bytes gathered for one write.
constexpr std::size_t kWriteBlock = 256 * 1024;
constexpr std::size_t kSpareBlocks = 64;
// The longest bytes stay gathered while more keep coming.
constexpr auto kGatherAtMost = std::chrono::milliseconds(100);

// Blocks handed from one part file to the next, mapped apart from the heap: a fresh one per file
// was mapped and its pages faulted in anew each time, and blocks kept on the heap beside the
// transfers' own 256 KiB buffers made the heap shrink and grow again around them.
class SpareBlocks {
 public:
  char* Take() {
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        char* block = spare_.back();
        spare_.pop_back();
        return block;
      }
    }
    // Its pages are made at once: one call instead of a fault for each of them.
    return platform::AllocatePages(kWriteBlock);
  }
  void Give(char* block) {
    if (!block) return;
    {
      std::lock_guard lock(mutex_);
      if (spare_.size() < kSpareBlocks) {
        spare_.push_back(block);
        return;
      }
    }
    platform::FreePages(block, kWriteBlock);
  }

 private:
  std::mutex mutex_;
  std::vector<char*> spare_;
};

SpareBlocks& Spare() {
  static SpareBlocks blocks;
  return blocks;
}

}  // namespace

Failure PartFile::Open(const std::filesystem::path& target) {
  target_ = target;
  path_ = target;
  path_ += kPartSuffix;
  keyStore_ = platform::ResumeKeyStore(path_);
  // Mostly there is no part file yet: a file made here is empty, has no key and is ours to lock.
  std::error_code error;
  file_ = platform::File::Open(path_, {.write = true, .createNew = true}, error);
  const bool made = file_.isOpen();
  made_ = made;
  if (!made && error == std::errc::file_exists) file_ = platform::File::Open(path_, {.write = true}, error);
  if (!file_) return FailureFromError(error);
  bool locked = false;
  if (file_.TryLock(locked) || !locked) {
    file_.Close();
    return MakeFailure(FailureCause::InUse);
  }
  if (made) {
    size_ = written_ = startedWriteback_ = 0;
    keyOnFile_ = true;  // none, as key_ says
    keyStore_.Made(file_);
    return {};
  }
  bool regular = false;
  std::int64_t size = 0;
  if (file_.IsRegular(regular) || !regular || file_.Size(size)) {
    Close(true);
    return MakeFailure(FailureCause::Other, "the part file is not a regular file");
  }
  // Written by offset from here on: the end is where the next bytes go.
  size_ = written_ = startedWriteback_ = size;
  key_ = keyStore_.Read(file_);
  keyOnFile_ = true;
  return {};
}

Failure PartFile::Restart() {
  keyStore_.Write(file_, {});
  key_.clear();
  keyOnFile_ = true;
  gathered_ = 0;
  size_ = written_ = startedWriteback_ = 0;
  return FailureFromError(file_.Truncate(0));
}

void PartFile::SetKey(const std::string& key) {
  if (key == key_) return;
  key_ = key;
  keyOnFile_ = false;
  // An old key must not outlive the bytes it named, not even for the moment until the new one
  // is recorded.
  if (key.empty() || written_ > 0) RecordKey();
}

void PartFile::RecordKey() {
  if (keyOnFile_ || !file_) return;
  keyOnFile_ = true;
  if (keyStore_.Write(file_, key_) && !key_.empty()) {
    key_.clear();  // cannot be recorded: the part cannot be continued later
  }
}

Failure PartFile::Write(const char* data, std::size_t n) {
  if (!block_) block_ = Spare().Take();
  if (!block_) {  // no block to be had: written as it comes
    RecordKey();
    return WriteOut(data, n);
  }
  const auto now = std::chrono::steady_clock::now();
  if (gathered_ == 0) gatheringSince_ = now;
  while (n > 0) {
    // A full block is written once more bytes come: a file of one block is then written once,
    // whole, at its end.
    if (gathered_ == kWriteBlock) {
      if (Failure f = Flush(); f.failed()) return f;
      gatheringSince_ = now;
    }
    const std::size_t take = std::min(n, kWriteBlock - gathered_);
    std::memcpy(block_ + gathered_, data, take);
    gathered_ += take;
    size_ += static_cast<std::int64_t>(take);
    data += take;
    n -= take;
  }
  return gathered_ > 0 && now - gatheringSince_ >= kGatherAtMost ? Flush() : Failure{};
}

Failure PartFile::Flush() {
  if (gathered_ > 0) RecordKey();
  return FlushWhole();
}

Failure PartFile::FlushWhole() {
  const Failure failure = WriteOut(block_, gathered_);
  gathered_ = 0;
  return failure;
}

Failure PartFile::WriteOut(const char* data, std::size_t n) {
  std::error_code error;
  written_ += static_cast<std::int64_t>(file_.WriteAllAt(written_, std::string_view(data, n), error));
  const Failure failure = FailureFromError(error);
  size_ = written_;
  // The disk starts writing while the rest arrives, so that the flush before the rename waits
  // for the last few megabytes only, not the whole file.
  if (written_ - startedWriteback_ >= kWritebackBytes) {
    file_.StartWriteback(startedWriteback_, written_ - startedWriteback_);
    startedWriteback_ = written_;
  }
  return failure;
}

std::string PartFile::ReadHead(std::size_t n) {
  Flush();
  std::string head(n, '\0');
  std::error_code error;
  head.resize(file_.ReadAt(0, head.data(), n, error));
  return head;
}

Failure PartFile::Reread() {
  std::int64_t size = 0;
  if (std::error_code error = file_.Size(size)) return FailureFromError(error);
  size_ = written_ = startedWriteback_ = size;
  return {};
}

Failure PartFile::WriteRest() {
  const Failure failure = FlushWhole();
  Spare().Give(std::exchange(block_, nullptr));
  return failure;
}

Failure PartFile::Sync() { return FailureFromError(file_.Flush()); }

Failure PartFile::Rename() {
  if (const std::error_code error = platform::ReplaceByRename(file_, path_, target_)) {
    // A folder took the name while the file arrived.
    if (error == std::errc::is_a_directory)
      return MakeFailure(FailureCause::Other, "a folder of that name is in the way");
    return FailureFromError(error);
  }
  keyStore_.Gone();
  file_.Close();
  return {};
}

void PartFile::Close(bool keepForResume) {
  if (!file_) return;
  Flush();
  Spare().Give(std::exchange(block_, nullptr));
  if (keepForResume && size_ > 0) RecordKey();
  if (!keepForResume || size_ == 0 || key_.empty()) {
    std::error_code ignored;
    platform::RemoveFile(path_, ignored);
    keyStore_.Gone();
  }
  file_.Close();
}

}  // namespace ombrik
