// A file the program holds open: a descriptor on POSIX, a handle on Windows, behind one move-only
// type. Errors come back as std::error_code (errno on POSIX, GetLastError on Windows), so that
// callers compare them with std::errc and never see the system's own numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace ombrik::platform {

struct OpenOptions {
  bool write = false;      // read and write; otherwise read only
  bool create = false;     // made when missing
  bool createNew = false;  // made, and an existing file is an error (std::errc::file_exists)
  bool truncate = false;   // emptied when it exists
  bool append = false;     // every write goes to the end
  // Refuses anything but a regular file (NotARegularFile()); a FIFO or a device named by
  // mistake does not hang the open.
  bool regularOnly = false;
};

// What an open with regularOnly answers for a folder, a FIFO or a device.
inline std::error_code NotARegularFile() {
  static const struct : std::error_category {
    const char* name() const noexcept override { return "ombrik.file"; }
    std::string message(int) const override { return "not a regular file"; }
  } category;
  return {1, category};
}

class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept;  // takes the file; the other holds none
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path`; paths are wide on Windows, so any Unicode name works, and long ones too.
  static File Open(const std::filesystem::path& path, const OpenOptions& options, std::error_code& error);

  bool isOpen() const;
  explicit operator bool() const { return isOpen(); }
  // Closes the file; what the system said, for a file whose last writes it may report.
  std::error_code Close();

  // Reads up to `n` bytes at `offset`; answers how many (0 at the end). The ...At calls leave the
  // position where the system leaves it (Windows moves it): a file is used either by offsets or
  // by its position.
  std::size_t ReadAt(std::int64_t offset, char* out, std::size_t n, std::error_code& error) const;
  // Reads at the position and moves it on.
  std::size_t Read(char* out, std::size_t n, std::error_code& error);
  // Writes every byte at the position (or the end, for a file opened to append), the way a
  // partial write goes on where it stopped; answers how many were written before a failure. A
  // write that makes no progress is a full disk.
  std::size_t WriteAll(std::string_view bytes, std::error_code& error);
  // The same at an offset.
  std::size_t WriteAllAt(std::int64_t offset, std::string_view bytes, std::error_code& error);

  std::error_code Size(std::int64_t& size) const;
  std::error_code IsRegular(bool& regular) const;
  std::error_code Truncate(std::int64_t size);
  std::error_code SeekToEnd();
  std::error_code SeekTo(std::int64_t offset);

  // Flushes the file's data and what is needed to read it back (fdatasync / FlushFileBuffers).
  std::error_code FlushData();
  // Flushes data and every bit of metadata (fsync / FlushFileBuffers).
  std::error_code Flush();
  // Asks the system to start writing out the given range now, without waiting for it; a hint,
  // nothing where the system has no such call.
  void StartWriteback(std::int64_t offset, std::int64_t length);

  // A lock on the whole file against every other holder of one (another process, or another
  // open of the same file in this one), released with the file. Advisory: it keeps out other
  // lockers, not readers or writers.
  std::error_code Lock();
  // The same without waiting: `taken` false when another holds it.
  std::error_code TryLock(bool& taken);

#ifdef _WIN32
  using Native = void*;
#else
  using Native = int;
#endif
  // For the platform's own halves only.
  Native native() const { return native_; }
  static File FromNative(Native native) {
    File file;
    file.native_ = native;
    return file;
  }

 private:
#ifdef _WIN32
  Native native_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
#else
  Native native_ = -1;
#endif
  bool appending_ = false;  // Windows: every write goes to the end
};

}  // namespace ombrik::platform
