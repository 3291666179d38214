/*
 * Implements File over a POSIX descriptor: open flags come from OpenOptions, reads and writes
 * retry after EINTR, and both whole-buffer writes go through one loop that turns a zero-byte write
 * into a full-disk error. The descriptor is -1 when nothing is held; moving hands it over and
 * leaves -1 behind, and Close resets it to -1 before reporting what close said.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ombrik::platform {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// The one write-all loop: `writeSome(done)` writes what is left from byte `done` on and answers
// as write(2) does. A write that makes no progress counts as a full disk.
template <typename WriteSome>
std::size_t WriteEvery(std::string_view bytes, std::error_code& error, WriteSome writeSome) {
  error.clear();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = writeSome(done);
    // An interrupted call wrote nothing, so it is retried from the same byte.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = w < 0 ? LastError() : std::make_error_code(std::errc::no_space_on_device);
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  return done;
}

}  // namespace

File::File(File&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

File File::Open(const std::filesystem::path& path, const OpenOptions& options, std::error_code& error) {
  int flags = O_CLOEXEC | (options.write ? O_RDWR : O_RDONLY);
  if (options.create || options.createNew) flags |= O_CREAT;
  if (options.createNew) flags |= O_EXCL;
  if (options.truncate) flags |= O_TRUNC;
  if (options.append) flags |= O_APPEND;
  // O_NONBLOCK keeps the open of a FIFO with no writer from waiting, and O_NOCTTY keeps a terminal
  // from becoming the controlling one; the kind of file is then checked with fstat.
  if (options.regularOnly) flags |= O_NONBLOCK | O_NOCTTY;
  File file;
  file.native_ = ::open(path.c_str(), flags, 0666);
  if (file.native_ < 0) {
    error = LastError();
    // Opening a folder for writing fails with EISDIR before fstat could see it, so that failure is
    // reported as not a regular file too.
    if (options.regularOnly && error == std::errc::is_a_directory) error = NotARegularFile();
    return {};
  }
  error.clear();
  if (options.regularOnly) {
    struct stat st;
    if (::fstat(file.native_, &st) != 0) {
      error = LastError();
      // Returning an empty File lets `file` go out of scope, so its destructor closes the
      // descriptor just opened.
      return {};
    }
    if (!S_ISREG(st.st_mode)) {
      error = NotARegularFile();
      return {};
    }
    ::fcntl(file.native_, F_SETFL, flags & O_APPEND);  // blocking again
  }
  return file;
}

bool File::isOpen() const { return native_ >= 0; }

std::error_code File::Close() {
  if (native_ < 0) return {};
  if (::close(std::exchange(native_, -1)) != 0) return LastError();
  return {};
}

std::size_t File::ReadAt(std::int64_t offset, char* out, std::size_t n, std::error_code& error) const {
  error.clear();
  std::size_t done = 0;
  while (done < n) {
    // pread may return fewer bytes than asked, so reading goes on until n bytes or the end; e.g. n
    // = 100 with 30 bytes left returns 30 once the next pread answers 0.
    const ssize_t r = ::pread(native_, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error = LastError();
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

std::size_t File::Read(char* out, std::size_t n, std::error_code& error) {
  error.clear();
  for (;;) {
    // Unlike ReadAt, a single read: a short count is returned as it is, not completed.
    const ssize_t r = ::read(native_, out, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = LastError();
      return 0;
    }
    return static_cast<std::size_t>(r);
  }
}

std::size_t File::WriteAll(std::string_view bytes, std::error_code& error) {
  return WriteEvery(bytes, error,
                    [&](std::size_t done) { return ::write(native_, bytes.data() + done, bytes.size() - done); });
}

std::size_t File::WriteAllAt(std::int64_t offset, std::string_view bytes, std::error_code& error) {
  return WriteEvery(bytes, error, [&](std::size_t done) {
    return ::pwrite(native_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
  });
}

std::error_code File::Size(std::int64_t& size) const {
  struct stat st;
  if (::fstat(native_, &st) != 0) return LastError();
  size = st.st_size;
  return {};
}

std::error_code File::IsRegular(bool& regular) const {
  struct stat st;
  if (::fstat(native_, &st) != 0) return LastError();
  regular = S_ISREG(st.st_mode);
  return {};
}

std::error_code File::Truncate(std::int64_t size) {
  if (::ftruncate(native_, static_cast<off_t>(size)) != 0) return LastError();
  return {};
}

std::error_code File::SeekToEnd() {
  if (::lseek(native_, 0, SEEK_END) < 0) return LastError();
  return {};
}

std::error_code File::SeekTo(std::int64_t offset) {
  if (::lseek(native_, static_cast<off_t>(offset), SEEK_SET) < 0) return LastError();
  return {};
}

std::error_code File::FlushData() {
  if (::fdatasync(native_) != 0) return LastError();
  return {};
}

std::error_code File::Flush() {
  if (::fsync(native_) != 0) return LastError();
  return {};
}

// sync_file_range with only SYNC_FILE_RANGE_WRITE starts writeback of dirty pages without waiting;
// its result is ignored, as this is only a hint.
void File::StartWriteback(std::int64_t offset, std::int64_t length) {
#ifdef __linux__
  ::sync_file_range(native_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

std::error_code File::Lock() {
  // flock waits until the lock is free; a signal interrupting the wait restarts it.
  while (::flock(native_, LOCK_EX) != 0) {
    if (errno != EINTR) return LastError();
  }
  return {};
}

std::error_code File::TryLock(bool& taken) {
  taken = false;
  while (::flock(native_, LOCK_EX | LOCK_NB) != 0) {
    // Another holder has the lock: not an error, and `taken` stays false.
    if (errno == EWOULDBLOCK) return {};
    if (errno != EINTR) return LastError();
  }
  taken = true;
  return {};
}

}  // namespace ombrik::platform
