// Programs the tests start: spawned at once (never a bare fork in a threaded process), their
// output in a file, waited for by their own id.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <map>
#include <mutex>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/utf8_path.h"
#else
extern char** environ;
#endif

namespace ombrik::testing {

#ifdef _WIN32
using pid_t = int;

namespace detail {
// The handles of the started children, by process id, until they are waited for.
inline std::map<pid_t, HANDLE>& Children(std::mutex*& lock) {
  static std::mutex mutex;
  static std::map<pid_t, HANDLE> children;
  lock = &mutex;
  return children;
}

// One argument as the C runtime splits a command line again.
inline std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (std::size_t i = 0; i <= arg.size(); ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++slashes;
    if (i == arg.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    out.append(arg[i] == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    out += arg[i];
  }
  return out + L"\"";
}
}  // namespace detail

// Starts the program with stdout and stderr into `log`; -1 when it could not start.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  std::wstring line;
  for (const auto& a : args) line += (line.empty() ? L"" : L" ") + detail::Quoted(Utf8Path(a).wstring());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(Utf8Path(log).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION info{};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  CloseHandle(out);
  if (!started) return -1;
  CloseHandle(info.hThread);
  std::mutex* lock = nullptr;
  auto& children = detail::Children(lock);
  std::lock_guard guard(*lock);
  children[static_cast<pid_t>(info.dwProcessId)] = info.hProcess;
  return static_cast<pid_t>(info.dwProcessId);
}

// Its exit status; -1 when it did not exit normally.
inline int WaitFor(pid_t child) {
  std::mutex* lock = nullptr;
  auto& children = detail::Children(lock);
  HANDLE process = nullptr;
  {
    std::lock_guard guard(*lock);
    const auto found = children.find(child);
    if (found == children.end()) return -1;
    process = found->second;
    children.erase(found);
  }
  DWORD code = 0;
  const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return ended ? static_cast<int>(code) : -1;
}
#else

// Starts the program with stdout and stderr into `log`; -1 when it could not start.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

// Its exit status; -1 when it did not exit normally.
inline int WaitFor(pid_t child) {
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#endif

inline int Run(const std::vector<std::string>& args, const std::string& log) { return WaitFor(Spawn(args, log)); }

}  // namespace ombrik::testing
