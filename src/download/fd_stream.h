// TagLib's view of a file we already hold open. Its own stream reopens the file by name and reads
// through stdio, paying a seek and a refill for nearly every read; this one reads and writes at
// an offset and knows the length it has written, and it remembers the first failed read or
// write: TagLib does not check them, and a tag half-written must not pass for a whole file.
// After a failure it changes nothing more.
#pragma once

#include <taglib/tiostream.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file.h"

namespace ombrik {

class FdStream final : public TagLib::IOStream {
 public:
  // Borrows `file` (open for reading and writing), which must outlive the stream; `name` (UTF-8)
  // is only what name() answers, as a wide name on Windows.
  FdStream(platform::File& file, std::string name);

  // The first read or write that failed; none while none has.
  std::error_code error() const { return error_; }
  // Reads up to `n` bytes at `offset` without moving the position; answers how many were read.
  long ReadAt(long offset, char* out, long n);

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
  void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
  bool readOnly() const override { return false; }
  bool isOpen() const override { return file_.isOpen(); }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return position_; }
  long length() override { return length_; }
  void truncate(long length) override;

 private:
  void WriteAt(long offset, const char* data, long n);
  // Moves the bytes from `from` to the end of the file so that they start at `to`.
  void MoveTail(long from, long to);

  platform::File& file_;
  const std::filesystem::path name_;
  long position_ = 0;
  long length_ = 0;
  std::error_code error_;
};

}  // namespace ombrik
