// The console on Windows. UTF-8 reaches a console through its output code page, set to UTF-8
// (65001) for the run and put back when the program ends: every printf of the program stays as
// it is, and a console since Windows 10 1903 joins a character whose bytes two writes split.
// Standard streams are binary, so pipes and files get the same bytes (and "\n" line ends) as on
// Linux; a console starts a new line at "\n" by itself.
#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <shellapi.h>

namespace ombrik::platform {
namespace {

UINT savedOutputCodePage = 0;
DWORD savedErrorMode = 0;
bool errorModeChanged = false;
int liveLines = -1;  // unknown until asked

void RestoreConsole() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (savedOutputCodePage != 0) SetConsoleOutputCP(savedOutputCodePage);
  if (errorModeChanged) SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), savedErrorMode);
}

bool IsConsole(DWORD handle) {
  DWORD mode = 0;
  const HANDLE h = GetStdHandle(handle);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

std::string Utf8(const wchar_t* text) {
  const int length = static_cast<int>(wcslen(text));
  if (length == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Out of memory, in practice: the runtime's own split is all there is.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void PrepareConsole() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
    const UINT page = GetConsoleOutputCP();
    if (page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) savedOutputCodePage = page;
  }
  std::atexit(RestoreConsole);
}

bool ErrorStreamTakesLiveLines() {
  if (liveLines >= 0) return liveLines == 1;
  liveLines = 0;
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || GetConsoleMode(err, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    liveLines = 1;
  } else if (SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    savedErrorMode = mode;
    errorModeChanged = true;
    liveLines = 1;
  }
  // A console without virtual-terminal sequences (before Windows 10) gets plain lines.
  return liveLines == 1;
}

int ErrorStreamWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
  return 80;
}

}  // namespace ombrik::platform
