// ombrik-cli run as a child process, as a user or a script runs it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace ombrik {

struct Result {
  int status = -1;  // exit status, or 128 + the signal that ended the child
  std::string out;
  std::string err;
};

// One run of the program; stdout and stderr go to files, so nothing can block on a pipe.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& workDir,
        const std::map<std::string, std::string>& env = {}) {
    out_ = (std::filesystem::path(io_.path()) / "out").string();
    err_ = (std::filesystem::path(io_.path()) / "err").string();
    std::vector<std::string> argv{OMBRIK_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry{*e};
      // The first of two entries of a name is the one a program sees: those given here replace.
      const bool replaced = env.contains(std::string(entry.substr(0, entry.find('='))));
      if (!entry.starts_with("OMBRIK_") && !replaced) envp.push_back(*e);
    }
    for (const auto& [name, value] : env) envp.push_back(name + "=" + value);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    const auto argvPtrs = Pointers(argv);
    const auto envPtrs = Pointers(envp);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argvPtrs.data(), envPtrs.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int signal) { ::kill(pid_, signal); }

  Result Wait() {
    Result r;
    int raw = 0;
    if (pid_ > 0 && ::waitpid(pid_, &raw, 0) == pid_) {
      r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    pid_ = -1;
    r.out = testing::ReadFile(out_);
    r.err = testing::ReadFile(err_);
    return r;
  }

 private:
  static std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  }

  testing::TempDir io_;
  std::string out_, err_;
  pid_t pid_ = -1;
};

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

}  // namespace ombrik
