#include "download/fd_stream.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/utf8_path.h"

namespace ombrik {
namespace {

// The piece a moved tail is copied in.
constexpr FdStream::Offset kMoveBlock = 256 * 1024;

}  // namespace

FdStream::FdStream(platform::File& file, std::string name) : file_(file), name_(Utf8Path(name)) {
  std::int64_t size = 0;
  error_ = file_.Size(size);
  if (!error_) length_ = static_cast<Offset>(size);
}

FdStream::Offset FdStream::ReadAt(Offset offset, char* out, Offset n) {
  std::error_code error;
  const Offset done = static_cast<Offset>(file_.ReadAt(offset, out, static_cast<std::size_t>(n), error));
  if (error && !error_) error_ = error;
  return done;
}

void FdStream::WriteAt(Offset offset, const char* data, Offset n) {
  if (error_) return;  // after a failure nothing more is changed
  const Offset done =
      static_cast<Offset>(file_.WriteAllAt(offset, std::string_view(data, static_cast<std::size_t>(n)), error_));
  length_ = std::max(length_, offset + done);
}

TagLib::ByteVector FdStream::readBlock(Count length) {
  const Offset want = std::min(static_cast<Offset>(length), std::max<Offset>(0, length_ - position_));
  if (want <= 0) return {};
  TagLib::ByteVector block(static_cast<unsigned int>(want));
  const Offset got = ReadAt(position_, block.data(), want);
  block.resize(static_cast<unsigned int>(got));
  position_ += got;
  return block;
}

void FdStream::writeBlock(const TagLib::ByteVector& data) {
  WriteAt(position_, data.data(), data.size());
  position_ += data.size();
}

void FdStream::MoveTail(Offset from, Offset to) {
  const Offset size = length_ - from;
  if (size <= 0 || from == to) return;
  std::vector<char> block(static_cast<size_t>(std::min(size, kMoveBlock)));
  const Offset step = static_cast<Offset>(block.size());
  const Offset pieces = (size + step - 1) / step;
  for (Offset i = 0; i < pieces && !error_; ++i) {
    // Towards the end the pieces go from the back, so that nothing is overwritten before it is read.
    const Offset begin = (to > from ? pieces - 1 - i : i) * step;
    const Offset n = std::min(step, size - begin);
    if (ReadAt(from + begin, block.data(), n) != n) {
      if (!error_) error_ = std::make_error_code(std::errc::io_error);  // the file changed under us
      return;
    }
    WriteAt(to + begin, block.data(), n);
  }
}

// Both edits leave the position where TagLib's own stream leaves it: after the last byte written.
void FdStream::insert(const TagLib::ByteVector& data, Start start, Count replace) {
  const Offset at = static_cast<Offset>(start);
  const Offset size = data.size();
  const Offset old = static_cast<Offset>(replace);
  if (size > old && at + old < length_) MoveTail(at + old, at + size);
  WriteAt(at, data.data(), size);
  position_ = size > old ? length_ : at + size;
  if (size < old) removeBlock(start + data.size(), replace - data.size());
}

void FdStream::removeBlock(Start start, Count length) {
  const Offset at = static_cast<Offset>(start);
  const Offset n = static_cast<Offset>(length);
  if (at > length_) return;
  if (n > 0) {
    const Offset oldLength = length_;
    MoveTail(std::min(at + n, oldLength), at);
    truncate(std::max(at, oldLength - n));
  }
  position_ = length_;
}

void FdStream::seek(Offset offset, Position p) {
  Offset base = 0;
  if (p == Current) base = position_;
  if (p == End) base = length_;
  // Like a stdio stream, a seek before the start fails and leaves the position.
  if (base + offset >= 0) position_ = base + offset;
}

void FdStream::truncate(Offset length) {
  if (error_) return;
  if ((error_ = file_.Truncate(length))) return;
  length_ = length;
}

}  // namespace ombrik
