// TagLib's view of a file we already hold open. Its own stream reopens the file by name and reads
// through stdio, paying a seek and a refill for nearly every read; this one reads and writes at
// an offset and knows the length it has written, and it remembers the first failed read or
// write: TagLib does not check them, and a tag half-written must not pass for a whole file.
// After a failure it changes nothing more.
#pragma once

#include <taglib/taglib.h>
#include <taglib/tiostream.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file.h"

namespace ombrik {

class FdStream final : public TagLib::IOStream {
 public:
  // TagLib's offsets and counts: 64 bits from TagLib 2 on; TagLib 1 takes `long`, which has 32
  // bits on Windows (a file there is tagged only well below 2 GiB: see WriteTags).
#if TAGLIB_MAJOR_VERSION >= 2
  using Offset = TagLib::offset_t;
  using Count = std::size_t;
  using Start = TagLib::offset_t;
#else
  using Offset = long;
  using Count = unsigned long;
  using Start = unsigned long;
#endif

  // Borrows `file` (open for reading and writing), which must outlive the stream; `name` (UTF-8)
  // is only what name() answers, as a wide name on Windows.
  FdStream(platform::File& file, std::string name);

  // The first read or write that failed; none while none has.
  std::error_code error() const { return error_; }
  // Reads up to `n` bytes at `offset` without moving the position; answers how many were read.
  Offset ReadAt(Offset offset, char* out, Offset n);

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(Count length) override;
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, Start start = 0, Count replace = 0) override;
  void removeBlock(Start start = 0, Count length = 0) override;
  bool readOnly() const override { return false; }
  bool isOpen() const override { return file_.isOpen(); }
  void seek(Offset offset, Position p = Beginning) override;
  Offset tell() const override { return position_; }
  Offset length() override { return length_; }
  void truncate(Offset length) override;

 private:
  void WriteAt(Offset offset, const char* data, Offset n);
  // Moves the bytes from `from` to the end of the file so that they start at `to`.
  void MoveTail(Offset from, Offset to);

  platform::File& file_;
  const std::filesystem::path name_;
  Offset position_ = 0;
  Offset length_ = 0;
  std::error_code error_;
};

}  // namespace ombrik
