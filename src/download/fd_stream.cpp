#include "download/fd_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace ombrik {
namespace {

// The piece a moved tail is copied in.
constexpr long kMoveBlock = 256 * 1024;

}  // namespace

FdStream::FdStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  struct stat st;
  if (::fstat(fd_, &st) == 0) {
    length_ = static_cast<long>(st.st_size);
  } else {
    error_ = errno;
  }
}

long FdStream::ReadAt(long offset, char* out, long n) {
  long done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd_, out + done, static_cast<size_t>(n - done), offset + done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && error_ == 0) error_ = errno;
    if (r <= 0) break;
    done += r;
  }
  return done;
}

void FdStream::WriteAt(long offset, const char* data, long n) {
  if (error_ != 0) return;  // after a failure nothing more is changed
  long done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(fd_, data + done, static_cast<size_t>(n - done), offset + done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (error_ == 0) error_ = w < 0 ? errno : ENOSPC;
      break;
    }
    done += w;
  }
  length_ = std::max(length_, offset + done);
}

TagLib::ByteVector FdStream::readBlock(unsigned long length) {
  const long want = std::min(static_cast<long>(length), std::max(0L, length_ - position_));
  if (want <= 0) return {};
  TagLib::ByteVector block(static_cast<unsigned int>(want));
  const long got = ReadAt(position_, block.data(), want);
  block.resize(static_cast<unsigned int>(got));
  position_ += got;
  return block;
}

void FdStream::writeBlock(const TagLib::ByteVector& data) {
  WriteAt(position_, data.data(), data.size());
  position_ += data.size();
}

void FdStream::MoveTail(long from, long to) {
  const long size = length_ - from;
  if (size <= 0 || from == to) return;
  std::vector<char> block(static_cast<size_t>(std::min(size, kMoveBlock)));
  const long step = static_cast<long>(block.size());
  const long pieces = (size + step - 1) / step;
  for (long i = 0; i < pieces && error_ == 0; ++i) {
    // Towards the end the pieces go from the back, so that nothing is overwritten before it is read.
    const long begin = (to > from ? pieces - 1 - i : i) * step;
    const long n = std::min(step, size - begin);
    if (ReadAt(from + begin, block.data(), n) != n) {
      if (error_ == 0) error_ = EIO;  // the file changed under us
      return;
    }
    WriteAt(to + begin, block.data(), n);
  }
}

// Both edits leave the position where TagLib's own stream leaves it: after the last byte written.
void FdStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
  const long at = static_cast<long>(start);
  const long size = data.size();
  const long old = static_cast<long>(replace);
  if (size > old && at + old < length_) MoveTail(at + old, at + size);
  WriteAt(at, data.data(), size);
  position_ = size > old ? length_ : at + size;
  if (size < old) removeBlock(start + data.size(), replace - data.size());
}

void FdStream::removeBlock(unsigned long start, unsigned long length) {
  const long at = static_cast<long>(start);
  const long n = static_cast<long>(length);
  if (at > length_) return;
  if (n > 0) {
    const long oldLength = length_;
    MoveTail(std::min(at + n, oldLength), at);
    truncate(std::max(at, oldLength - n));
  }
  position_ = length_;
}

void FdStream::seek(long offset, Position p) {
  long base = 0;
  if (p == Current) base = position_;
  if (p == End) base = length_;
  // Like a stdio stream, a seek before the start fails and leaves the position.
  if (base + offset >= 0) position_ = base + offset;
}

void FdStream::truncate(long length) {
  if (error_ != 0) return;
  if (::ftruncate(fd_, length) != 0) {
    if (error_ == 0) error_ = errno;
    return;
  }
  length_ = length;
}

}  // namespace ombrik
