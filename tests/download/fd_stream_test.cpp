/*
 * Checks FdStream, a TagLib stream over an opened platform::File, against TagLib's own FileStream.
 * The first test applies one random sequence of edits to two copies of the same bytes, one copy
 * through each stream. After every step it compares lengths, positions and reads, and at the end
 * it compares the two files. The second test opens a file without write access and checks that a
 * failed insert is remembered and leaves the bytes alone.
 */
#include "download/fd_stream.h"

#include <gtest/gtest.h>
#include <taglib/tfilestream.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/utf8_path.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Each char keeps only the low byte of a 32-bit draw; both streams get the same buffer, so their
// data always matches.
TagLib::ByteVector RandomBytes(std::mt19937& random, unsigned long n) {
  TagLib::ByteVector bytes(static_cast<unsigned int>(n));
  for (unsigned int i = 0; i < n; ++i) bytes[i] = static_cast<char>(random());
  return bytes;
}

// Every edit the tag writers make, drawn at random and made through TagLib's own file stream on
// one copy and through ours on another: reads, positions, lengths and the bytes must agree.
// Large files move their tails in several pieces.
TEST(FdStream, EditsAFileAsTagLibsOwnStreamDoes) {
  TempDir dir;
  // A fixed seed gives the same rounds on every run, so a failing step can be replayed.
  std::mt19937 random(20261213);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Rounds 0, 10, …, 50 use 600 KiB plus up to 4095 bytes; the other rounds stay under 5000
    // bytes.
    const unsigned long size = round % 10 == 0 ? 600 * 1024 + random() % 4096 : random() % 5000;
    const TagLib::ByteVector start = RandomBytes(random, size);
    const std::string theirs = dir / "theirs", ours = dir / "ours";
    WriteFile(theirs, std::string(start.data(), start.size()));
    WriteFile(ours, std::string(start.data(), start.size()));
    TagLib::FileStream reference(Utf8Path(theirs).c_str());
    std::error_code error;
    platform::File file = platform::File::Open(Utf8Path(ours), {.write = true}, error);
    ASSERT_TRUE(file) << error.message();
    {
      // The stream lives in this scope, so it is gone before the file is closed and read back.
      FdStream stream(file, ours);
      for (int step = 0; step < 12; ++step) {
        const long length = reference.length();
        ASSERT_EQ(stream.length(), length);
        // The position can be up to one past the end, so edits at and beyond the end are compared
        // too.
        const unsigned long at = random() % (length + 2);
        const unsigned long n = random() % 3 == 0 ? random() % 2000 : random() % 40;
        const unsigned op = random() % 6;
        SCOPED_TRACE("step " + std::to_string(step) + ": op " + std::to_string(op) + " at " + std::to_string(at) +
                     " n " + std::to_string(n) + " of " + std::to_string(length));
        switch (op) {
          case 0: {
            reference.seek(static_cast<long>(at));
            stream.seek(static_cast<long>(at));
            const TagLib::ByteVector expected = reference.readBlock(n);
            ASSERT_EQ(stream.readBlock(n), expected);
            break;
          }
          case 1: {
            const TagLib::ByteVector data = RandomBytes(random, n);
            reference.seek(static_cast<long>(at));
            stream.seek(static_cast<long>(at));
            reference.writeBlock(data);
            stream.writeBlock(data);
            break;
          }
          case 2:
          case 3: {
            const TagLib::ByteVector data = RandomBytes(random, n);
            // The replaced span may reach past the end, e.g. at 4990 of 5000 with replace 40.
            const unsigned long replace = random() % 2 == 0 ? random() % 40 : random() % 3000;
            SCOPED_TRACE("replace " + std::to_string(replace));
            reference.insert(data, at, replace);
            stream.insert(data, at, replace);
            break;
          }
          case 4: {
            // Never past the end: TagLib's stream would grow the file there, and no writer asks it.
            reference.removeBlock(std::min<unsigned long>(at, length), n);
            stream.removeBlock(std::min<unsigned long>(at, length), n);
            break;
          }
          case 5: {
            // A truncate only shrinks the file or leaves it as it is, never grows it: the target
            // is at most the length.
            const long to = static_cast<long>(random() % (length + 1));
            reference.truncate(to);
            stream.truncate(to);
            break;
          }
        }
        ASSERT_EQ(stream.length(), reference.length());
        ASSERT_EQ(stream.tell(), reference.tell());
        // Where a read, a seek from the end or a write lands next.
        reference.seek(-static_cast<long>(at % 7), TagLib::IOStream::End);
        stream.seek(-static_cast<long>(at % 7), TagLib::IOStream::End);
        ASSERT_EQ(stream.tell(), reference.tell());
      }
      EXPECT_FALSE(stream.error());
    }
    file.Close();
    // Compared as a bool, so a mismatch does not print whole files.
    ASSERT_TRUE(ReadFile(ours) == ReadFile(theirs));
  }
}

TEST(FdStream, RemembersTheFirstFailedWrite) {
  TempDir dir;
  const std::string path = dir / "read-only";
  WriteFile(path, "0123456789");
  std::error_code error;
  // Default options give no write access, so the insert below must fail.
  platform::File file = platform::File::Open(Utf8Path(path), {}, error);
  ASSERT_TRUE(file) << error.message();
  FdStream stream(file, path);
  EXPECT_EQ(stream.readBlock(4), TagLib::ByteVector("0123"));
  EXPECT_FALSE(stream.error());
  stream.insert("abc", 2, 0);
  EXPECT_TRUE(stream.error());
  file.Close();
  EXPECT_EQ(ReadFile(path), "0123456789");
}

}  // namespace
}  // namespace ombrik
