#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/resume_key.h"
#include "platform/utf8_path.h"

#ifdef __linux__
#include <sys/mount.h>
#include <sys/xattr.h>
#endif
#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>

// The wide calls as a stock Windows answers them, for the test of that layer itself.
#define OMBRIK_STOCK_WINDOWS_PATHS
#include "platform/windows_path.h"
#endif

namespace ombrik::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with what it holds; std::filesystem only, so it runs anywhere.
class Folder {
 public:
  Folder() {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("ombrik-platform-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

fs::path Utf8(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// Names as they come from albums: Chinese, mixed, and one near the 255-byte limit of a name.
const std::string kNames[] = {
    "plain.wav",
    "第1首 春天的故事.mp3",
    "Ünïcødé ✓ 曲目.flac",
    std::string(60, 'x') + std::string("长") + std::string(60, 'y') + "文件名很长很长很长很长很长很长很长.m4a",
};

// What a download does with its part file: bytes written in pieces, some at an offset, read
// back, flushed, the part file renamed over an older file, which it then replaces whole.
TEST(PlatformFile, WrittenFlushedAndRenamedKeepsEveryByte) {
  Folder folder;
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    const fs::path target = folder.path() / Utf8(name);
    const fs::path part = folder.path() / Utf8(name + ".part");
    Write(target, "the old version");
    std::error_code error;
    File file = File::Open(part, {.write = true, .createNew = true}, error);
    ASSERT_TRUE(file) << error.message();
    EXPECT_FALSE(File::Open(part, {.write = true, .createNew = true}, error));
    EXPECT_EQ(error, std::errc::file_exists);

    std::string expected(300'000, '\0');
    std::mt19937 random(7);
    for (char& c : expected) c = static_cast<char>(random());
    EXPECT_EQ(file.WriteAll(std::string_view(expected).substr(0, 100'000), error), 100'000u);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(file.WriteAllAt(100'000, std::string_view(expected).substr(100'000), error), 200'000u);
    EXPECT_FALSE(error) << error.message();
    std::int64_t size = 0;
    EXPECT_FALSE(file.Size(size));
    EXPECT_EQ(size, 300'000);
    std::string head(16, '\0');
    EXPECT_EQ(file.ReadAt(99'992, head.data(), head.size(), error), head.size());
    EXPECT_EQ(head, expected.substr(99'992, 16));
    EXPECT_FALSE(file.FlushData());
    EXPECT_FALSE(file.Flush());

    EXPECT_FALSE(ReplaceByRename(part, target));
    EXPECT_TRUE(FlushFolder(folder.path()).opened);
    EXPECT_FALSE(FlushFolder(folder.path()).error);
    EXPECT_FALSE(file.Close());
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(Read(target) == expected);

    // Shorter again, and replaced durably by a new small file.
    File again = File::Open(target, {.write = true}, error);
    ASSERT_TRUE(again) << error.message();
    EXPECT_FALSE(again.Truncate(5));
    EXPECT_FALSE(again.Size(size));
    EXPECT_EQ(size, 5);
    again.Close();
    EXPECT_EQ(Read(target), expected.substr(0, 5));
    Write(part, "new");
    EXPECT_FALSE(ReplaceDurably(part, target));
    EXPECT_EQ(Read(target), "new");
  }
}

#ifdef _WIN32
// A program holding the target open as a player does (no FILE_SHARE_DELETE) keeps it from being
// replaced: the replace waits while it lasts a moment. A folder in the way answers "access
// denied" too, and fails at once with its own cause.
TEST(ReplaceByRename, WaitsForAProgramThatHoldsTheTargetOpenAMoment) {
  Folder folder;
  const fs::path target = folder.path() / Utf8("曲.wav");
  const fs::path part = folder.path() / Utf8("曲.wav.part");
  Write(target, "old");
  Write(part, "new");
  const HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_FALSE(::MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) << "the hold did not hold";
  std::thread letGo([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::CloseHandle(held);
  });
  const std::error_code replaced = ReplaceByRename(part, target);
  letGo.join();
  EXPECT_FALSE(replaced) << replaced.message();
  EXPECT_EQ(Read(target), "new");
  EXPECT_FALSE(fs::exists(part));

  // (A read-only target is refused at once too, but only by Windows: Wine replaces it.)
  Write(part, "newer");
  fs::remove(target);
  fs::create_directory(target);
  EXPECT_EQ(ReplaceByRename(part, target), std::errc::is_a_directory);
  EXPECT_EQ(Read(part), "newer");
}
#endif

TEST(PlatformFile, OpensWhatItIsAskedToAndSaysWhyNot) {
  Folder folder;
  std::error_code error;
  EXPECT_FALSE(File::Open(folder.path() / "missing", {}, error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(File::Open(folder.path(), {.write = true, .create = true, .regularOnly = true}, error));
  EXPECT_EQ(error, NotARegularFile());

  const fs::path log = folder.path() / Utf8("记录.txt");
  for (const char* line : {"one\n", "two\n"}) {
    File file = File::Open(log, {.write = true, .create = true, .append = true, .regularOnly = true}, error);
    ASSERT_TRUE(file) << error.message();
    file.WriteAll(line, error);
    EXPECT_FALSE(error);
  }
  EXPECT_EQ(Read(log), "one\ntwo\n");
  File file = File::Open(log, {}, error);
  char buffer[16];
  EXPECT_EQ(file.Read(buffer, sizeof buffer, error), 8u);
  EXPECT_EQ(file.Read(buffer, sizeof buffer, error), 0u);
  EXPECT_FALSE(error);
  // A file opened for reading refuses writes, and says so.
  EXPECT_EQ(file.WriteAll("x", error), 0u);
  EXPECT_TRUE(error);
}

// Two holders of the same file, as two processes or two downloads of one part file are.
TEST(PlatformFile, ALockKeepsOutASecondLockerUntilReleased) {
  Folder folder;
  const fs::path path = folder.path() / Utf8("锁.lock");
  std::error_code error;
  File first = File::Open(path, {.write = true, .create = true}, error);
  File second = File::Open(path, {.write = true, .create = true}, error);
  ASSERT_TRUE(first && second) << error.message();
  bool taken = false;
  ASSERT_FALSE(first.TryLock(taken));
  EXPECT_TRUE(taken);
  ASSERT_FALSE(second.TryLock(taken));
  EXPECT_FALSE(taken);
  // The lock keeps out lockers, not writers: the holder's file stays usable to others.
  EXPECT_EQ(second.WriteAll("data", error), 4u);
  EXPECT_FALSE(error);
  first.Close();
  ASSERT_FALSE(second.TryLock(taken));
  EXPECT_TRUE(taken);
  File third = File::Open(path, {.write = true}, error);
  ASSERT_FALSE(third.TryLock(taken));
  EXPECT_FALSE(taken);
}

// The key of a part file survives its closing and is read back by the next run; the side file
// is believed only for the part file it names, and goes with it.
void CheckResumeKeys(const fs::path& folder, bool expectSideFile) {
  const fs::path part = folder / Utf8("第2首.mp3.part");
  std::error_code error;
  {
    File file = File::Open(part, {.write = true, .createNew = true}, error);
    ASSERT_TRUE(file) << error.message();
    ResumeKeyStore store(part);
    store.Made(file);
    EXPECT_EQ(store.Read(file), "");
    ASSERT_FALSE(store.Write(file, "https://127.0.0.1/audio/2.mp3\n\"etag-1\""));
    EXPECT_EQ(fs::exists(ResumeKeyStore::SideFileOf(part)), expectSideFile);
  }
  {
    File file = File::Open(part, {.write = true}, error);
    ResumeKeyStore store(part);
    EXPECT_EQ(store.Read(file), "https://127.0.0.1/audio/2.mp3\n\"etag-1\"");
    // A new version without a key: the old key must not stand for it.
    ASSERT_FALSE(store.Write(file, ""));
    EXPECT_EQ(store.Read(file), "");
    EXPECT_FALSE(fs::exists(ResumeKeyStore::SideFileOf(part)));
    EXPECT_FALSE(store.Write(file, "k2"));
    file.Close();
    fs::remove(part);
    store.Gone();
    EXPECT_FALSE(fs::exists(ResumeKeyStore::SideFileOf(part)));
  }
}

TEST(ResumeKey, IsReadBackByTheNextRunAndGoesWithThePartFile) {
  Folder folder;
#ifdef _WIN32
  CheckResumeKeys(folder.path(), true);
#else
  CheckResumeKeys(folder.path(), false);
#endif
}

#ifdef __linux__
// ramfs takes no user attributes (ENOTSUP), as vfat and exfat do not: the side file stands in.
TEST(ResumeKey, UsesTheSideFileWhereTheFileSystemRefusesAttributes) {
  Folder folder;
  if (::mount("ramfs", folder.path().c_str(), "ramfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a ramfs here (needs root)";
  }
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{folder.path()};
  const fs::path probe = folder.path() / "probe";
  Write(probe, "x");
  ASSERT_NE(::setxattr(probe.c_str(), "user.ombrik.probe", "1", 1, 0), 0);
  CheckResumeKeys(folder.path(), true);
}
#endif

TEST(ResumeKey, ASideFileCountsOnlyForThePartFileItNames) {
  Folder folder;
  const fs::path a = folder.path() / "a.wav.part";
  const fs::path b = folder.path() / Utf8("乙.wav.part");
  const std::string key = "https://127.0.0.1/a.wav\nW/\"1\"";  // URL and validator, as a download keys them
  ASSERT_FALSE(ResumeKeyStore::WriteSideFile(a, key));
  EXPECT_EQ(ResumeKeyStore::ReadSideFile(a), key);
  const fs::path side = ResumeKeyStore::SideFileOf(a);
  EXPECT_EQ(side.parent_path(), folder.path());
  EXPECT_NE(side, ResumeKeyStore::SideFileOf(b));
  EXPECT_LT(side.filename().u8string().size(), 40u);
  // Found under b's name (a hash that collides, a file copied): not b's key.
  fs::copy_file(side, ResumeKeyStore::SideFileOf(b));
  EXPECT_EQ(ResumeKeyStore::ReadSideFile(b), "");
  // Cut short by a crash: no key at all.
  const std::string whole = Read(side);
  for (std::size_t cut : {std::size_t{0}, whole.size() / 2, whole.size() - 3, whole.size() - 1}) {
    Write(side, whole.substr(0, cut));
    EXPECT_EQ(ResumeKeyStore::ReadSideFile(a), "") << cut;
  }
  // A part file made anew under a's name finds no old key, wherever the store keeps keys.
  Write(side, whole);
  std::error_code error;
  File file = File::Open(a, {.write = true, .createNew = true}, error);
  ResumeKeyStore store(a);
  store.Made(file);
  EXPECT_EQ(store.Read(file), "");
}

std::string Repeat(const std::string& piece, int times) {
  std::string whole;
  for (int i = 0; i < times; ++i) whole += piece;
  return whole;
}

// Sets the current folder and sets it back.
class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~CurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// What the program does on the disk, in a folder of ordinary length, in one far past Windows' old
// limit of 260 characters, and in a short relative one that crosses it only once made absolute
// (get -o 专辑 in a deep current folder).
TEST(FileSystem, EveryOperationWorksOnPathsOfAnyLength) {
  Folder folder;
  const fs::path deep = folder.path() / std::string(60, 'a') / Utf8(Repeat("长", 60)) / std::string(60, 'c');
  // A current folder that Windows still takes (under MAX_PATH), with room left for nothing.
  const fs::path current = folder.path() / std::string(220 - folder.path().native().size(), 'b');
  fs::create_directories(current);
  const std::string name = Repeat("曲", 20) + std::string(40, 'x') + ".wav";
  const fs::path relative = Utf8("专辑") / std::string(30, 'e');
  const fs::path cases[] = {folder.path() / Utf8("短"), deep, relative};

  CurrentFolder in(current);
  for (const fs::path& dir : cases) {
    SCOPED_TRACE(dir.u8string().size());
    std::error_code error;
    EXPECT_EQ(StatusOf(dir, error).kind, FileKind::None);
    EXPECT_FALSE(error) << error.message();
    CreateFolders(dir, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(StatusOf(dir, error).kind, FileKind::Folder);
    CreateFolders(dir, error);
    EXPECT_FALSE(error) << "a folder that is there: " << error.message();

    const fs::path file = dir / Utf8(name);
    fs::path part = file;
    part += ".part";
    File written = File::Open(part, {.write = true, .createNew = true}, error);
    ASSERT_TRUE(written) << error.message();
    written.WriteAll("0123456789", error);
    ASSERT_FALSE(written.Close());
    ASSERT_FALSE(ReplaceByRename(part, file));
    EXPECT_EQ(StatusOf(part, error).kind, FileKind::None);

    const FileStatus status = StatusOf(file, error);
    EXPECT_EQ(status.kind, FileKind::Regular);
    EXPECT_FALSE(status.readOnly);
    EXPECT_EQ(FileSize(file, error), 10u);
    EXPECT_FALSE(error) << error.message();
    FileSize(dir, error);
    EXPECT_EQ(error, std::errc::is_a_directory);
    EXPECT_GT(LastWrittenAt(file, error), 1'600'000'000) << "written after 2020";
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(SameFile(file, dir / ".." / dir.filename() / Utf8(name), error)) << error.message();
    EXPECT_FALSE(SameFile(file, dir, error));
    CreateFolders(file, error);
    EXPECT_EQ(error, std::errc::not_a_directory);

    RemoveFile(file, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(StatusOf(file, error).kind, FileKind::None);
    RemoveFile(file, error);
    EXPECT_FALSE(error) << "a file that is not there: " << error.message();
  }
}

#ifdef _WIN32
// The Windows test build refuses a plain path as long as a stock Windows refuses, which Wine
// does not, so that the test above and the end-to-end checks prove the long form is used.
TEST(FileSystem, TheTestBuildRefusesLongPlainPathsAsStockWindowsDoes) {
  Folder folder;
  const fs::path deep = folder.path() / std::string(200, 'a');
  const fs::path file = deep / std::string(100, 'f');
  std::error_code error;
  CreateFolders(deep, error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_TRUE(File::Open(file, {.write = true, .create = true}, error)) << error.message();

  EXPECT_FALSE(::DeleteFileW(file.c_str()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(::CreateDirectoryW((deep / "sub").c_str(), nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_TRUE(::DeleteFileW(WidePath(file).c_str()));
}
#endif

// A file's path as messages show it: the folder as given, one separator of the system's own.
TEST(JoinUtf8, OneSeparatorBetweenFolderAndName) {
  struct Case {
    const char* folder;
    const char* want;
  };
  const Case cases[] = {
      {"", "曲.wav"},
      {"/", "/曲.wav"},
      {"/music/专辑/", "/music/专辑/曲.wav"},
#ifndef _WIN32
      {"/music/专辑", "/music/专辑/曲.wav"},
#else
      {"C:\\", "C:\\曲.wav"},
      {"C:\\音乐", "C:\\音乐\\曲.wav"},
      {"Z:/tmp/x", "Z:/tmp/x\\曲.wav"},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(ombrik::JoinUtf8(c.folder, "曲.wav"), c.want) << c.folder;
}

// An error in words for a message: one line, never empty, for a code the system knows or not.
TEST(ErrorText, OneLineForAnyCode) {
#ifdef _WIN32
  const long codes[] = {10065, 10051, 5, 0x7fff'fff0};  // host and network unreachable, access denied, none
#else
  const long codes[] = {EHOSTUNREACH, ENETUNREACH, EACCES, 0x7fff'fff0};
#endif
  for (const long code : codes) {
    const std::string text = ErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code << ": " << text;
  }
#ifdef _WIN32
  // The code as the system shows it: Windows' own in decimal, an HRESULT (E_ACCESSDENIED) in hex.
  const std::pair<long, std::string> shown[] = {{5, "5"}, {static_cast<long>(0x80070005u), "0x80070005"}};
  for (const auto& [code, number] : shown) {
    const std::string text = ErrorText(code);
    EXPECT_TRUE(text.ends_with("(" + number + ")") || text == "error " + number) << text;
  }
#endif
}

}  // namespace
}  // namespace ombrik::platform
