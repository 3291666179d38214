#include "download/fd_stream.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/utf8_path.h"

namespace ombrik {
namespace {

// The piece a moved tail is copied in.
constexpr long kMoveBlock = 256 * 1024;

}  // namespace

FdStream::FdStream(platform::File& file, std::string name) : file_(file), name_(Utf8Path(name)) {
  std::int64_t size = 0;
  error_ = file_.Size(size);
  if (!error_) length_ = static_cast<long>(size);
}

long FdStream::ReadAt(long offset, char* out, long n) {
  std::error_code error;
  const long done = static_cast<long>(file_.ReadAt(offset, out, static_cast<std::size_t>(n), error));
  if (error && !error_) error_ = error;
  return done;
}

void FdStream::WriteAt(long offset, const char* data, long n) {
  if (error_) return;  // after a failure nothing more is changed
  const long done =
      static_cast<long>(file_.WriteAllAt(offset, std::string_view(data, static_cast<std::size_t>(n)), error_));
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
  for (long i = 0; i < pieces && !error_; ++i) {
    // Towards the end the pieces go from the back, so that nothing is overwritten before it is read.
    const long begin = (to > from ? pieces - 1 - i : i) * step;
    const long n = std::min(step, size - begin);
    if (ReadAt(from + begin, block.data(), n) != n) {
      if (!error_) error_ = std::make_error_code(std::errc::io_error);  // the file changed under us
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
  if (error_) return;
  if ((error_ = file_.Truncate(length))) return;
  length_ = length;
}

}  // namespace ombrik
