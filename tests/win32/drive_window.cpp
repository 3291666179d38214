// Drives the real ombrik.exe from outside, the way a user's tools would: it starts the program,
// finds its window and controls (by class, caption and control id), types the album link and
// the folder (WM_SETTEXT), presses the buttons (BM_CLICK), reads the list view's rows, the
// status bar, the progress bar and the closing box through window messages, presses the box's
// OK and closes the window. Everything it saw goes into a UTF-8 file, one "key<TAB>fields" line
// each; every line of the expectation file must be found there (its fields as the first fields
// of a line that was seen), else it fails.
//
// usage: ombrik-drive-window [--scenario album|endsession|paint] --ombrik EXE --out FILE
//                            [--link URL --folder DIR] [--expect FILE]... [--until FILE]
//                            [--env NAME=VALUE]... [--timeout SECONDS]
// Scenarios:
//   album       (the default) lists the album, downloads it, reads the closing box, closes.
//   endsession  lists the album, starts its download, and once a part file has grown ends the
//               session under it (WM_QUERYENDSESSION, then WM_ENDSESSION); then waits for the
//               program to end by itself and reports its exit code and the part files left.
//   paint       shows the window and reports, in FILE at once, where it and its controls lie on
//               the screen and the face colour; a screenshot is taken meanwhile. It closes the
//               window once the file named by --until exists.
// (--expect may be given more than once: the files' lines are all expected; album and endsession
// need one that says "rows<TAB>N".) DIR is made if it is not there: the window itself downloads
// only into a folder that exists.
// Exit code: 0 all expected seen, 1 something was not (or a wait ran out), 2 bad usage.
#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/win32/control_ids.h"
#include "platform/wide_text.h"

namespace {

using namespace ombrik::win32;
using ombrik::platform::Narrow;

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// A wait ran out, or the window did something that leaves nothing more to see.
struct Stopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Driver {
 public:
  Driver(std::wstring exe, std::chrono::seconds timeout) : exe_(std::move(exe)), timeout_(timeout) {}
  ~Driver() {
    if (process_.hProcess) {
      // Still running after a failure: it is this program's own child, ended by its handle.
      if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(process_.hProcess, 3);
      ::CloseHandle(process_.hProcess);
      ::CloseHandle(process_.hThread);
    }
  }

  std::vector<std::string>& Seen() { return seen_; }

  void Run(const std::wstring& link, const std::wstring& folder, int expectedRows) {
    Start();
    window_ = WaitFor("the window", [this] { return FindMainWindow(); });
    See("caption", {Text(window_)});
    RECT outer{}, client{};
    ::GetWindowRect(window_, &outer);
    ::GetClientRect(window_, &client);
    See("dpi", {std::to_string(::GetDpiForWindow(window_))});
    See("window-size", {std::to_string(outer.right - outer.left), std::to_string(outer.bottom - outer.top)});
    See("client-size", {std::to_string(client.right), std::to_string(client.bottom)});
    for (const auto& [id, key] : kControls) {
      HWND control = Control(id);
      See("control", {key, control ? "found" : "missing"});
      if (!control) throw Stopped("control " + std::string(key) + " is missing");
      See("text", {key, Text(control)});
      See("enabled", {key, ::IsWindowEnabled(control) ? "yes" : "no"});
      See("name", {key, AccessibleName(control)});
      if (id != kProgressBarId && id != kStatusBarId) See("rect", {key, RectInClient(control)});
    }
    for (int column = 0; column < 3; ++column) See("column", ColumnOf(column));
    See("status-part", {"1", Trim(StatusText(1))});

    List(link, expectedRows);
    HWND list = Control(kTrackListId);
    const int rows = RowCount(list);
    See("rows", {std::to_string(rows)});
    for (int row = 0; row < rows; ++row) {
      See("row", {std::to_string(row + 1), Cell(list, row, 0), Cell(list, row, 1), Cell(list, row, 2)});
    }
    See("list-caption", {Text(Control(kListCaptionId))});

    // Download it into the folder.
    SetText(Control(kFolderBoxId), folder);
    Press(Control(kDownloadButtonId));
    HWND box = WaitFor("a box", [this] { return FindBox(); });
    See("box-title", {Text(box)});
    See("box-text", {Text(::GetDlgItem(box, 0xFFFF))});
    See("status", {Trim(StatusText(0))});
    HWND progress = Control(kProgressBarId);
    See("progress",
        {std::to_string(::SendMessageW(progress, PBM_GETPOS, 0, 0)), ::IsWindowVisible(progress) ? "shown" : "hidden"});
    See("enabled-during-box", {"下载", ::IsWindowEnabled(Control(kDownloadButtonId)) ? "yes" : "no"});
    HWND ok = ::GetDlgItem(box, IDOK);
    if (ok) {
      Press(ok);
    } else {
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    WaitFor("the download button back on", [&] {
      // A box after the closing one (one for each failed track, say) holds the run: say so now.
      HWND next = FindBox();
      if (next && next != box) {
        See("unexpected-box", {Text(next), Text(::GetDlgItem(next, 0xFFFF))});
        throw Stopped("another box opened after the closing one");
      }
      return ::IsWindowEnabled(Control(kDownloadButtonId)) != FALSE;
    });
    See("enabled-after", {"下载", "yes"});
    See("files", {std::to_string(CountFiles(folder))});

    // Close it as a user does; the program ends on its own.
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    SeeExit("WM_CLOSE");
  }

  // The session ends while a track is being fetched: Windows asks, then tells, and may end the
  // process any time after the program has answered WM_ENDSESSION.
  void RunEndSession(const std::wstring& link, const std::wstring& folder, int expectedRows) {
    Start();
    window_ = WaitFor("the window", [this] { return FindMainWindow(); });
    List(link, expectedRows);
    See("rows", {std::to_string(RowCount(Control(kTrackListId)))});
    SetText(Control(kFolderBoxId), folder);
    Press(Control(kDownloadButtonId));
    WaitFor("a part file under way", [&] {
      FailOnBox("during the download");
      const auto parts = PartFiles(folder);
      return std::any_of(parts.begin(), parts.end(), [](const auto& part) { return part.second >= kPartUnderWay; });
    });
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(window_, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, Milliseconds(), &answer))
      throw Stopped("the window did not answer WM_QUERYENDSESSION");
    See("query-end-session", {std::to_string(answer)});
    if (!::SendMessageTimeoutW(window_, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, Milliseconds(), &answer))
      throw Stopped("the window did not answer WM_ENDSESSION");
    See("end-session", {"answered"});
    SeeExit("WM_ENDSESSION");
    const auto parts = PartFiles(folder);
    See("parts", {std::to_string(parts.size())});
    for (const auto& [name, size] : parts) See("part", {name, std::to_string(size)});
  }

  // Where the window and its controls lie on the screen, for a screenshot taken meanwhile; the
  // window stays until `until` exists.
  void RunPaint(const std::wstring& outPath, const std::wstring& until) {
    Start();
    window_ = WaitFor("the window", [this] { return FindMainWindow(); });
    // Its queue has been emptied once: the window has been painted.
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, Milliseconds(), &ignored);
    See("dpi", {std::to_string(::GetDpiForWindow(window_))});
    POINT origin{0, 0};
    ::ClientToScreen(window_, &origin);
    See("client-origin", {std::to_string(origin.x), std::to_string(origin.y)});
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    See("face", {std::to_string(GetRValue(face)), std::to_string(GetGValue(face)), std::to_string(GetBValue(face))});
    for (const auto& [id, key] : kControls) {
      HWND control = Control(id);
      if (!control) throw Stopped("control " + std::string(key) + " is missing");
      See("rect", {key, RectInClient(control)});
      See("visible", {key, ::IsWindowVisible(control) ? "yes" : "no"});
    }
    See("ready", {});
    Write(outPath, seen_);
    WaitFor("the screenshot", [&] { return ::GetFileAttributesW(until.c_str()) != INVALID_FILE_ATTRIBUTES; });
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    SeeExit("WM_CLOSE");
  }

  static void Write(const std::wstring& path, const std::vector<std::string>& lines) {
    std::ofstream out(path.c_str(), std::ios::binary);
    for (const std::string& line : lines) out << line << "\n";
  }

 private:
  // A part file this long shows a download under way.
  static constexpr std::uintmax_t kPartUnderWay = 8192;

  DWORD Milliseconds() const { return static_cast<DWORD>(timeout_.count() * 1000); }

  void List(const std::wstring& link, int expectedRows) {
    SetText(Control(kLinkBoxId), link);
    Press(Control(kExtractButtonId));
    HWND list = Control(kTrackListId);
    WaitFor("the list's rows", [&] {
      FailOnBox("during the extraction");
      return RowCount(list) >= expectedRows && expectedRows > 0;
    });
  }

  // The program ends by itself after `what`.
  void SeeExit(const std::string& what) {
    if (::WaitForSingleObject(process_.hProcess, Milliseconds()) != WAIT_OBJECT_0)
      throw Stopped("ombrik did not end after " + what);
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    See("exit", {std::to_string(code)});
  }

  static constexpr std::pair<int, const char*> kControls[] = {
      {kAlbumGroupId, "group"},         {kLinkLabelId, "link-label"},     {kLinkBoxId, "link"},
      {kExtractButtonId, "extract"},    {kListCaptionId, "list-caption"}, {kTrackListId, "list"},
      {kFolderLabelId, "folder-label"}, {kFolderBoxId, "folder"},         {kBrowseButtonId, "browse"},
      {kDownloadButtonId, "download"},  {kProgressBarId, "progress"},     {kStatusBarId, "status-bar"},
  };

  // Memory in the window's process, for the messages that answer through a pointer.
  class Remote {
   public:
    Remote(HANDLE process, std::size_t size) : process_(process), size_(size) {
      at_ = ::VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
      if (!at_) throw Stopped("no memory in the window's process");
    }
    ~Remote() { ::VirtualFreeEx(process_, at_, 0, MEM_RELEASE); }
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;
    char* At(std::size_t offset = 0) const { return static_cast<char*>(at_) + offset; }
    void Write(std::size_t offset, const void* data, std::size_t size) const {
      ::WriteProcessMemory(process_, At(offset), data, size, nullptr);
    }
    void Read(std::size_t offset, void* data, std::size_t size) const {
      ::ReadProcessMemory(process_, At(offset), data, size, nullptr);
    }

   private:
    HANDLE process_;
    std::size_t size_;
    void* at_ = nullptr;
  };

  static constexpr std::size_t kTextChars = 4096;

  void See(const std::string& key, const std::vector<std::string>& fields) {
    std::string line = key;
    for (const std::string& f : fields) line += "\t" + f;
    seen_.push_back(line);
  }

  void Start() {
    std::wstring command = L"\"" + exe_ + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!::CreateProcessW(exe_.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process_))
      throw Stopped("could not start " + Narrow(exe_) + " (error " + std::to_string(::GetLastError()) + ")");
    ::WaitForInputIdle(process_.hProcess, 10000);
  }

  template <typename F>
  std::invoke_result_t<F> WaitFor(const std::string& what, F ready) {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
      if (auto answer = ready()) return answer;
      if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) {
        // Exit code 1 before any window: Windows refused to make it (under Wine, no display).
        DWORD code = 0;
        ::GetExitCodeProcess(process_.hProcess, &code);
        throw Stopped("ombrik ended (exit code " + std::to_string(code) + ") while waiting for " + what);
      }
      if (std::chrono::steady_clock::now() > deadline) throw Stopped("timed out waiting for " + what);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The process's top-level windows of a class, visible ones only.
  HWND FindTopLevel(const wchar_t* windowClass) const {
    struct Search {
      DWORD pid;
      const wchar_t* windowClass;
      HWND found;
    } search{process_.dwProcessId, windowClass, nullptr};
    ::EnumWindows(
        [](HWND candidate, LPARAM data) -> BOOL {
          auto& s = *reinterpret_cast<Search*>(data);
          DWORD pid = 0;
          ::GetWindowThreadProcessId(candidate, &pid);
          wchar_t name[64] = {};
          ::GetClassNameW(candidate, name, 64);
          if (pid == s.pid && ::IsWindowVisible(candidate) && ::lstrcmpW(name, s.windowClass) == 0) {
            s.found = candidate;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  HWND FindMainWindow() const { return FindTopLevel(kWindowClass); }
  // A message box is a dialog of the standard dialog class.
  HWND FindBox() const { return FindTopLevel(L"#32770"); }

  void FailOnBox(const std::string& when) {
    if (HWND box = FindBox()) {
      See("unexpected-box", {Text(box), Text(::GetDlgItem(box, 0xFFFF))});
      throw Stopped("a box opened " + when);
    }
  }

  HWND Control(int id) const { return ::GetDlgItem(window_, id); }

  // WM_GETTEXT and WM_SETTEXT carry their text across processes by themselves.
  std::string Text(HWND control) const {
    if (!control) return {};
    std::wstring text(kTextChars, L'\0');
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                               SMTO_ABORTIFHUNG, 10000, &length))
      throw Stopped("the window did not answer WM_GETTEXT");
    text.resize(static_cast<std::size_t>(length));
    return Narrow(text);
  }

  void SetText(HWND control, const std::wstring& text) {
    DWORD_PTR ignored = 0;
    if (!::SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 10000,
                               &ignored))
      throw Stopped("the window did not answer WM_SETTEXT");
  }

  void Press(HWND button) {
    DWORD_PTR ignored = 0;
    if (!::SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &ignored))
      throw Stopped("a button did not answer BM_CLICK");
  }

  std::string RectInClient(HWND control) const {
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&r), 2);
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) + "," +
           std::to_string(r.bottom - r.top);
  }

  // What a screen reader hears a control called (MSAA, which UI Automation also reads).
  static std::string AccessibleName(HWND control) {
    IAccessible* accessible = nullptr;
    const HRESULT found = ::AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                                       reinterpret_cast<void**>(&accessible));
    if (FAILED(found) || !accessible) {
      char code[32];
      std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(found));
      return std::string("(no accessible object: ") + code + ")";
    }
    VARIANT self;
    ::VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    std::string answer = "(no name)";
    if (SUCCEEDED(accessible->get_accName(self, &name)) && name) {
      answer = Narrow(std::wstring(name, ::SysStringLen(name)));
      ::SysFreeString(name);
    }
    accessible->Release();
    return answer;
  }

  int RowCount(HWND list) const { return static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

  std::string Cell(HWND list, int row, int column) const {
    const Remote remote(process_.hProcess, sizeof(LVITEMW) + kTextChars * sizeof(wchar_t));
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iSubItem = column;
    item.pszText = reinterpret_cast<LPWSTR>(remote.At(sizeof(LVITEMW)));
    item.cchTextMax = static_cast<int>(kTextChars);
    remote.Write(0, &item, sizeof item);
    const auto length =
        ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.At()));
    std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)), L'\0');
    remote.Read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t));
    return Narrow(text);
  }

  std::vector<std::string> ColumnOf(int column) const {
    HWND list = Control(kTrackListId);
    const Remote remote(process_.hProcess, sizeof(LVCOLUMNW) + kTextChars * sizeof(wchar_t));
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.pszText = reinterpret_cast<LPWSTR>(remote.At(sizeof(LVCOLUMNW)));
    c.cchTextMax = static_cast<int>(kTextChars);
    remote.Write(0, &c, sizeof c);
    if (!::SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(remote.At())))
      return {std::to_string(column + 1), "(none)"};
    remote.Read(0, &c, sizeof c);
    std::wstring text(kTextChars, L'\0');
    remote.Read(sizeof(LVCOLUMNW), text.data(), text.size() * sizeof(wchar_t));
    text.resize(text.find(L'\0'));
    return {std::to_string(column + 1), Narrow(text), std::to_string(c.cx)};
  }

  std::string StatusText(int part) const {
    HWND bar = Control(kStatusBarId);
    const Remote remote(process_.hProcess, kTextChars * sizeof(wchar_t));
    const auto answer =
        ::SendMessageW(bar, SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(remote.At()));
    std::wstring text(std::min<std::size_t>(LOWORD(answer), kTextChars), L'\0');
    remote.Read(0, text.data(), text.size() * sizeof(wchar_t));
    return Narrow(text);
  }

  // The folder's part files, by name, with their sizes.
  static std::vector<std::pair<std::string, std::uintmax_t>> PartFiles(const std::wstring& folder) {
    std::vector<std::pair<std::string, std::uintmax_t>> parts;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"\\*.part").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return parts;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        parts.emplace_back(Narrow(found.cFileName), (std::uintmax_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return parts;
  }

  static int CountFiles(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++count;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return count;
  }

  std::wstring exe_;
  std::chrono::seconds timeout_;
  PROCESS_INFORMATION process_{};
  HWND window_ = nullptr;
  std::vector<std::string> seen_;
};

// An expected line is seen when a line that was seen has the same first fields.
bool Matches(const std::vector<std::string>& expected, const std::vector<std::string>& seen) {
  if (expected.size() > seen.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // "status" and the box's text are compared without the padding spaces the window adds.
    if (Trim(expected[i]) != Trim(seen[i])) return false;
  }
  return true;
}

int Usage() {
  std::fputs(
      "usage: ombrik-drive-window [--scenario album|endsession|paint] --ombrik EXE --out FILE\n"
      "                           [--link URL --folder DIR] [--expect FILE]... [--until FILE]\n"
      "                           [--env NAME=VALUE]... [--timeout SECONDS]\n",
      stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring scenario = L"album", exe, link, folder, outPath, until;
  std::vector<std::wstring> expectPaths;
  int timeoutSeconds = 120;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::wstring value = argv[++i];
    if (arg == L"--scenario") {
      scenario = value;
    } else if (arg == L"--until") {
      until = value;
    } else if (arg == L"--ombrik") {
      exe = value;
    } else if (arg == L"--link") {
      link = value;
    } else if (arg == L"--folder") {
      folder = value;
    } else if (arg == L"--expect") {
      expectPaths.push_back(value);
    } else if (arg == L"--out") {
      outPath = value;
    } else if (arg == L"--timeout") {
      timeoutSeconds = std::stoi(value);
    } else if (arg == L"--env") {
      // For the window: the album service's origin and its certificate, as the Qt tests give them.
      const auto equals = value.find(L'=');
      if (equals == std::wstring::npos) return Usage();
      ::SetEnvironmentVariableW(value.substr(0, equals).c_str(), value.substr(equals + 1).c_str());
    } else {
      return Usage();
    }
  }
  const bool paint = scenario == L"paint";
  if (scenario != L"album" && scenario != L"endsession" && !paint) return Usage();
  if (exe.empty() || outPath.empty()) return Usage();
  if (paint ? until.empty() : link.empty() || folder.empty() || expectPaths.empty()) return Usage();

  std::vector<std::string> expected;
  for (const std::wstring& expectPath : expectPaths) {
    std::ifstream in(expectPath.c_str(), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", Narrow(expectPath).c_str());
      return 2;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
      if (line.empty() || line[0] == '#') continue;
      expected.push_back(line);
    }
  }
  int expectedRows = 0;
  for (const std::string& line : expected) {
    const auto fields = Fields(line);
    if (fields.size() == 2 && fields[0] == "rows") expectedRows = std::stoi(fields[1]);
  }
  if (expectedRows <= 0 && !paint) {
    std::fputs("the expectation file says no \"rows<TAB>N\"\n", stderr);
    return 2;
  }

  std::error_code madeError;
  if (!folder.empty()) std::filesystem::create_directories(std::filesystem::path(folder), madeError);
  if (madeError) {
    std::fprintf(stderr, "cannot make the folder %s: %s\n", Narrow(folder).c_str(), madeError.message().c_str());
    return 2;
  }

  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::vector<std::string> report;
  bool passed = true;
  {
    Driver driver(exe, std::chrono::seconds(timeoutSeconds));
    try {
      if (paint) {
        driver.RunPaint(outPath, until);
      } else if (scenario == L"endsession") {
        driver.RunEndSession(link, folder, expectedRows);
      } else {
        driver.Run(link, folder, expectedRows);
      }
    } catch (const Stopped& stopped) {
      driver.Seen().push_back(std::string("error\t") + stopped.what());
      passed = false;
    }
    report = driver.Seen();
  }
  for (const std::string& line : expected) {
    const auto want = Fields(line);
    bool found = false;
    for (const std::string& seen : report) found = found || Matches(want, Fields(seen));
    if (!found) {
      report.push_back("mismatch\t" + line);
      passed = false;
    }
  }
  report.push_back(passed ? "result\tpassed" : "result\tfailed");

  Driver::Write(outPath, report);
  ::CoUninitialize();
  return passed ? 0 : 1;
}
