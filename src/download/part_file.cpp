#include "download/part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "download/target_name.h"

namespace ombrik {
namespace {

// Where a part file keeps what it needs to be continued: the URL and the server's validator.
constexpr const char* kResumeAttribute = "user.ombrik.resume";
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
    void* block =
        ::mmap(nullptr, kWriteBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<char*>(block);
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
    ::munmap(block, kWriteBlock);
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
  path_ = target.native() + kPartSuffix;
  // Mostly there is no part file yet: a file made here is empty, has no key and is ours to lock.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const bool made = fd_ >= 0;
  made_ = made;
  if (!made && errno == EEXIST) fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) return FailureFromErrno(errno);
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    return MakeFailure(FailureCause::InUse);
  }
  if (made) {
    size_ = written_ = startedWriteback_ = 0;
    keyOnFile_ = true;  // none, as key_ says
    return {};
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close(true);
    return MakeFailure(FailureCause::Other, "the part file is not a regular file");
  }
  size_ = written_ = startedWriteback_ = st.st_size;
  char key[4096];
  const ssize_t n = ::fgetxattr(fd_, kResumeAttribute, key, sizeof key);
  if (n > 0) key_.assign(key, static_cast<std::size_t>(n));
  keyOnFile_ = true;
  if (::lseek(fd_, 0, SEEK_END) < 0) return FailureFromErrno(errno);
  return {};
}

Failure PartFile::Restart() {
  ::fremovexattr(fd_, kResumeAttribute);
  key_.clear();
  keyOnFile_ = true;
  gathered_ = 0;
  size_ = written_ = startedWriteback_ = 0;
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return FailureFromErrno(errno);
  return {};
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
  if (keyOnFile_ || fd_ < 0) return;
  keyOnFile_ = true;
  if (key_.empty()) {
    ::fremovexattr(fd_, kResumeAttribute);
  } else if (::fsetxattr(fd_, kResumeAttribute, key_.data(), key_.size(), 0) != 0) {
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
  Failure failure;
  while (n > 0) {
    const ssize_t w = ::write(fd_, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failure = FailureFromErrno(w < 0 ? errno : ENOSPC);
      break;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
    written_ += w;
  }
  size_ = written_;
  // The disk starts writing while the rest arrives, so that the flush before the rename waits
  // for the last few megabytes only, not the whole file.
  if (written_ - startedWriteback_ >= kWritebackBytes) {
    ::sync_file_range(fd_, startedWriteback_, written_ - startedWriteback_, SYNC_FILE_RANGE_WRITE);
    startedWriteback_ = written_;
  }
  return failure;
}

std::string PartFile::ReadHead(std::size_t n) {
  Flush();
  std::string head(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, head.data() + got, n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  head.resize(got);
  return head;
}

Failure PartFile::Reread() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return FailureFromErrno(errno);
  size_ = written_ = startedWriteback_ = st.st_size;
  return {};
}

Failure PartFile::WriteRest() {
  const Failure failure = FlushWhole();
  Spare().Give(std::exchange(block_, nullptr));
  return failure;
}

Failure PartFile::Sync() {
  if (::fsync(fd_) != 0) return FailureFromErrno(errno);
  return {};
}

Failure PartFile::Rename() {
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    // A folder took the name while the file arrived.
    if (errno == EISDIR) return MakeFailure(FailureCause::Other, "a folder of that name is in the way");
    return FailureFromErrno(errno);
  }
  ::close(fd_);
  fd_ = -1;
  return {};
}

void PartFile::Close(bool keepForResume) {
  if (fd_ < 0) return;
  Flush();
  Spare().Give(std::exchange(block_, nullptr));
  if (keepForResume && size_ > 0) RecordKey();
  if (!keepForResume || size_ == 0 || key_.empty()) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace ombrik
