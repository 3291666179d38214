// Tries the lock on a file from a process of its own, as a second run would, through the same
// lock the program takes (platform::File::TryLock): flock on Linux, LockFileEx on Windows.
//   ombrik_try_lock FILE
// Exit status: 0 the lock was free (taken, then let go), 1 another holds it, 2 no such file or a
// usage error.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/utf8_path.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = ombrik::platform::ProgramArguments(argc, argv);
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: ombrik_try_lock FILE\n");
    return 2;
  }
  std::error_code error;
  ombrik::platform::File file = ombrik::platform::File::Open(ombrik::Utf8Path(args[0]), {}, error);
  if (!file) {
    std::fprintf(stderr, "%s: %s\n", args[0].c_str(), error.message().c_str());
    return 2;
  }
  bool taken = false;
  if (const std::error_code failed = file.TryLock(taken)) {
    std::fprintf(stderr, "%s: %s\n", args[0].c_str(), failed.message().c_str());
    return 2;
  }
  return taken ? 0 : 1;
}
