// Holds a file open as a player does on Windows (reading, sharing it for reading only), so that
// nobody may replace or remove it meanwhile:
//   ombrik_hold_file FILE SECONDS READY [AFTER]
// READY is made once FILE is open. The file is let go SECONDS after that (with AFTER: after AFTER,
// a download's part file say, is first seen), or as soon as READY is removed, whichever comes
// first. Exit status: 0 held and let go, 2 FILE cannot be opened or a usage error.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <thread>

namespace {

bool Exists(const wchar_t* path) { return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: ombrik_hold_file FILE SECONDS READY [AFTER]\n");
    return 2;
  }
  const HANDLE held = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "ombrik_hold_file: cannot open the file (error %lu)\n", ::GetLastError());
    return 2;
  }
  const HANDLE ready = ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (ready != INVALID_HANDLE_VALUE) ::CloseHandle(ready);
  const wchar_t* after = argc == 5 ? argv[4] : nullptr;
  const auto hold = std::chrono::seconds(std::wcstol(argv[2], nullptr, 10));
  auto until = std::chrono::steady_clock::now() + (after ? std::chrono::seconds(60) : hold);
  while (std::chrono::steady_clock::now() < until && Exists(argv[3])) {
    if (after && Exists(after)) {
      until = std::chrono::steady_clock::now() + hold;
      after = nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::CloseHandle(held);
  ::DeleteFileW(argv[3]);
  return 0;
}
