// The console on Windows. A console shows UTF-8 right only through WriteConsoleW (UTF-16): the
// bytes of a WriteFile are read in the console's code page, and setting that page to UTF-8 would
// change the user's console for every program after this one, and still garble a character whose
// bytes the C runtime writes in two pieces (its unbuffered streams write piecemeal). So when
// standard output or standard error is a console, the stream is handed a pipe instead, and a
// thread of its own reads the pipe, joins the bytes into whole characters and writes them with
// WriteConsoleW; when the program ends, what is left is written before it goes. Both streams on
// one console share the pipe, so their lines keep their order. Pipes and files get the bytes
// unchanged, in binary mode: "\n" line ends, as on Linux (a console starts a new line at "\n").
#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "platform/system_error_windows.h"
#include "platform/wide_text.h"
#include "platform/windows_path.h"

namespace ombrik::platform {
namespace {

HANDLE console = nullptr;     // the console the streams show on; null when neither is one
bool errorOnConsole = false;  // standard error goes to it
HANDLE pipeReader = nullptr;  // what the streams write, read by the relay
HANDLE relayThread = nullptr;
DWORD savedMode = 0;
bool modeChanged = false;
int liveLines = -1;  // unknown until asked

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// How many bytes at the end of `bytes` begin a character that is not complete yet.
std::size_t IncompleteTail(const char* bytes, std::size_t size) {
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto b = static_cast<unsigned char>(bytes[size - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

void WriteToConsole(const char* bytes, std::size_t size) {
  if (size == 0) return;
  // Bytes that are no UTF-8 become U+FFFD, as a terminal on Linux shows them.
  const std::wstring text = Widen(std::string_view(bytes, size));
  const wchar_t* at = text.data();
  DWORD left = static_cast<DWORD>(text.size());
  while (left > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(console, at, left, &written, nullptr) || written == 0) return;
    at += written;
    left -= written;
  }
}

DWORD WINAPI Relay(void*) {
  char buffer[8192];
  std::size_t carried = 0;  // the start of a character the last read cut off
  while (true) {
    DWORD got = 0;
    if (!ReadFile(pipeReader, buffer + carried, static_cast<DWORD>(sizeof buffer - carried), &got, nullptr) ||
        got == 0) {
      break;  // every writer closed: the program is ending
    }
    const std::size_t size = carried + got;
    carried = IncompleteTail(buffer, size);
    WriteToConsole(buffer, size - carried);
    std::memmove(buffer, buffer + size - carried, carried);
  }
  WriteToConsole(buffer, carried);
  return 0;
}

// At exit: what the streams still hold goes through the relay, then the relay ends.
void FinishConsole() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (relayThread != nullptr) {
    // The pipe's writers are standard output and error: pointed at NUL, they let the relay end.
    const int nul = _open("NUL", _O_WRONLY | _O_BINARY);
    if (nul >= 0) {
      _dup2(nul, 1);
      _dup2(nul, 2);
      _close(nul);
    }
    // A child that inherited the pipe would hold it open: the wait is bounded.
    WaitForSingleObject(relayThread, 5000);
  }
  if (modeChanged) SetConsoleMode(console, savedMode);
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
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

void PrepareConsole() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const bool outOnConsole = IsConsole(out);
  errorOnConsole = IsConsole(err);
  if (!outOnConsole && !errorOnConsole) return;
  // A handle of its own: the streams' handles are closed when they are given the pipe.
  if (!DuplicateHandle(GetCurrentProcess(), errorOnConsole ? err : out, GetCurrentProcess(), &console, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    console = nullptr;
    return;
  }
  HANDLE writer = nullptr;
  if (!CreatePipe(&pipeReader, &writer, nullptr, 64 * 1024)) return;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(writer);
    return;
  }
  relayThread = CreateThread(nullptr, 0, Relay, nullptr, 0, nullptr);
  if (relayThread == nullptr) {
    _close(fd);
    return;
  }
  if (outOnConsole) _dup2(fd, 1);
  if (errorOnConsole) _dup2(fd, 2);
  _close(fd);
  // As on a console: every write goes out at once (the relay joins what it splits).
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  std::atexit(FinishConsole);
}

bool ErrorStreamTakesLiveLines() {
  if (liveLines >= 0) return liveLines == 1;
  liveLines = 0;
  DWORD mode = 0;
  if (!errorOnConsole || console == nullptr || GetConsoleMode(console, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    liveLines = 1;
  } else if (SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    savedMode = mode;
    modeChanged = true;
    liveLines = 1;
  }
  // A console without virtual-terminal sequences (before Windows 10) gets plain lines.
  return liveLines == 1;
}

int ErrorStreamWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (errorOnConsole && GetConsoleScreenBufferInfo(console, &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
  return 80;
}

std::error_code AppendOutputTo(const std::filesystem::path& file) {
  std::error_code error;
  CreateFolders(file.parent_path(), error);
  if (error) return error;
  // Append access alone: the system puts every write at the end, whoever else appends.
  const HANDLE handle = CreateFileW(WidePath(file).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return std::make_error_code(std::errc::too_many_files_open);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  for (FILE* stream : {stdout, stderr}) {
    // A program without a console may start with streams bound to no descriptor at all.
    if (_fileno(stream) < 0) _wfreopen(L"NUL", L"wb", stream);
    if (_fileno(stream) < 0 || _dup2(fd, _fileno(stream)) != 0)
      error = std::make_error_code(std::errc::bad_file_descriptor);
    std::setvbuf(stream, nullptr, _IONBF, 0);
  }
  _close(fd);
  return error;
}

}  // namespace ombrik::platform
