#include "app/win32/native_window.h"

#include <commctrl.h>
#include <oleacc.h>
#include <shobjidl.h>

#include <algorithm>
#include <utility>

#include "app/posted_run_view.h"
#include "app/win32/control_ids.h"
#include "app/window_texts.h"
#include "platform/wide_text.h"

namespace ombrik::win32 {

namespace {

namespace texts = window_texts;
using platform::Narrow;
using platform::Widen;

// One message stands for all the calls the run's thread has posted since the last one ran.
constexpr UINT kPostedCallsMessage = WM_APP + 1;

// A control's place in the window's client area at 96 dots per inch: the Qt window's geometry,
// with the group box's children moved by the group box's own offset (8, 8), since here they
// are the window's children (a group box passes no commands on).
struct Placement {
  int id;
  int x, y, width, height;
};

constexpr Placement kPlacements[] = {
    {kAlbumGroupId, 8, 8, 504, 392},
    {kLinkLabelId, 16, 32, 56, 24},
    {kLinkBoxId, 88, 32, 296, 24},
    {kExtractButtonId, 392, 27, 112, 32},
    {kListCaptionId, 16, 57, 224, 24},
    {kTrackListId, 16, 82, 488, 240},
    // Qt's label is 72 wide, its last 8 pixels under the box; a native label would paint over
    // the box's edge, so it ends where the box begins (its text is 60 wide).
    {kFolderLabelId, 16, 333, 64, 24},
    {kFolderBoxId, 80, 333, 224, 24},
    {kBrowseButtonId, 312, 328, 88, 32},
    {kDownloadButtonId, 406, 328, 96, 32},
    {kProgressBarId, 14, 369, 488, 23},
};

// The layout is in pixels for a 12-pixel font (the native dialog font), as the Qt window's.
constexpr int kFontPixels = 12;

// The controls a run in progress turns off.
constexpr int kOffWhileRunning[] = {kDownloadButtonId, kFolderBoxId, kExtractButtonId, kLinkBoxId, kBrowseButtonId};

std::wstring W(std::string_view utf8) { return Widen(utf8); }

// A box's text with CR LF line ends, as the form's boxes had them.
std::wstring FormLineEnds(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
    if (text[i] == L'\n') out += L'\r';
    out += text[i];
  }
  return out;
}

std::wstring WindowText(HWND control) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Holds a COM interface and releases it.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* operator->() const { return p_; }
  T** Out() { return &p_; }
  void** OutVoid() { return reinterpret_cast<void**>(&p_); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Names and descriptions for screen readers, as annotations on the controls' own accessible
// objects (which MSAA and UI Automation read); the labels before the edit boxes name them too.
void Annotate(HWND control, std::string_view name, std::string_view description) {
  Com<IAccPropServices> services;
  if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                services.OutVoid())))
    return;
  if (!name.empty()) {
    const std::wstring wide = W(name);
    services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME, wide.c_str());
  }
  if (!description.empty()) {
    const std::wstring wide = W(description);
    services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_DESCRIPTION,
                             wide.c_str());
  }
}

// The window clips its children, so it paints nothing under the group box, and a group box
// paints only its frame and caption: the group box fills its inside first, with the brush the
// window gives its labels (and the group box its caption), so that the face is one colour.
LRESULT CALLBACK PaintGroupInside(HWND group, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message != WM_PAINT || wparam) return ::DefSubclassProc(group, message, wparam, lparam);
  PAINTSTRUCT paint;
  const HDC dc = ::BeginPaint(group, &paint);
  auto face = reinterpret_cast<HBRUSH>(::SendMessageW(::GetParent(group), WM_CTLCOLORSTATIC,
                                                      reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(group)));
  ::FillRect(dc, &paint.rcPaint, face ? face : ::GetSysColorBrush(COLOR_BTNFACE));
  // A button paints into the device context it is given, the frame and caption over the fill.
  ::DefSubclassProc(group, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
  ::EndPaint(group, &paint);
  return 0;
}

void ClearAnnotations(HWND control) {
  Com<IAccPropServices> services;
  if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                services.OutVoid())))
    return;
  MSAAPROPID props[] = {PROPID_ACC_NAME, PROPID_ACC_DESCRIPTION};
  services->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, props, 2);
}

}  // namespace

// Counts a dialog of the window as open while it lives. Calls the run's thread posts meanwhile
// are shown from the dialog's own loop, as they come. Once the last dialog has closed, the run
// that waited for it starts, or a close asked for meanwhile goes ahead.
class NativeWindow::DialogOpen {
 public:
  explicit DialogOpen(NativeWindow& window) : window_(window) {
    ++window_.dialogsOpen_;
    // When a posted call opens the dialog, the message that stood for the calls behind it has
    // been taken: the dialog's loop gets one of its own.
    const std::lock_guard lock(window_.postedMutex_);
    window_.messagePosted_ = !window_.posted_.empty();
    if (window_.messagePosted_) ::PostMessageW(window_.window_, kPostedCallsMessage, 0, 0);
  }
  ~DialogOpen() {
    if (--window_.dialogsOpen_ > 0 || window_.worker_.joinable()) return;
    if (window_.closeRequested_) {
      ::PostMessageW(window_.window_, WM_CLOSE, 0, 0);
    } else {
      window_.StartNext();
    }
  }
  DialogOpen(const DialogOpen&) = delete;
  DialogOpen& operator=(const DialogOpen&) = delete;

 private:
  NativeWindow& window_;
};

// --- The window -------------------------------------------------------------------------------

NativeWindow::NativeWindow(RunHandlers handlers) : handlers_(std::move(handlers)) {}

NativeWindow::~NativeWindow() {
  if (worker_.joinable()) {
    stop_.request_stop();
    worker_.join();
  }
  if (font_) ::DeleteObject(font_);
}

bool NativeWindow::Create(HINSTANCE instance, int show) {
  INITCOMMONCONTROLSEX controls{sizeof controls,
                                ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &NativeWindow::Procedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                      ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
  windowClass.hIconSm = static_cast<HICON>(::LoadImageW(
      instance, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kWindowClass;
  if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  // Made on the primary monitor first, so that its dots per inch are known before it is sized
  // and centred there (as the Qt window centres on the primary screen).
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT work = monitor.rcWork;
  // A fixed frame: no resizing border, no maximise button.
  constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  const std::wstring caption = W(texts::kCaption);
  if (!::CreateWindowExW(0, kWindowClass, caption.c_str(), kStyle, work.left, work.top, kOuterWidth, kOuterHeight,
                         nullptr, nullptr, instance, this))
    return false;
  const int width = Scale(kOuterWidth);
  const int height = Scale(kOuterHeight);
  ::SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(window_, show);
  ::UpdateWindow(window_);
  return true;
}

int NativeWindow::RunMessageLoop() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Tab and the arrow keys move between the controls, as in a dialog.
    if (::IsWindow(window_) && ::IsDialogMessageW(window_, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

int NativeWindow::Scale(int pixels) const { return ::MulDiv(pixels, static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI); }

LRESULT CALLBACK NativeWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<NativeWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<NativeWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT NativeWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      dpi_ = ::GetDpiForWindow(window_);
      BuildControls();
      Layout();
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wparam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_SIZE:
      // The status bar keeps to the bottom of the client area by itself, when told.
      ::SendMessageW(Control(kStatusBarId), WM_SIZE, 0, 0);
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_NOTIFY: {
      LRESULT result = 0;
      OnNotify(*reinterpret_cast<const NMHDR*>(lparam), result);
      return result;
    }
    case kPostedCallsMessage:
      RunPostedCalls();
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_QUERYENDSESSION:
      // Nothing is lost by ending: a run's part files stay for the next one.
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) EndWithSession();
      return 0;
    case WM_DESTROY: {
      {
        const std::lock_guard lock(postedMutex_);
        gone_ = true;
        posted_.clear();
      }
      for (const int id : {kLinkBoxId, kExtractButtonId, kTrackListId, kFolderBoxId, kBrowseButtonId, kDownloadButtonId,
                           kProgressBarId, kStatusBarId})
        ClearAnnotations(Control(id));
      ::PostQuitMessage(0);
      return 0;
    }
    default:
      return ::DefWindowProcW(window_, message, wparam, lparam);
  }
}

void NativeWindow::BuildControls() {
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(window_, GWLP_HINSTANCE));
  // Siblings clip each other, so that the group box, which lies under all of them, paints only
  // where no other control lies.
  auto make = [&](DWORD exStyle, const wchar_t* windowClass, std::string_view text, DWORD style, int id) {
    const std::wstring wide = W(text);
    return ::CreateWindowExW(exStyle, windowClass, wide.c_str(), WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0, 0,
                             window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  // Made in tab order: each label right before the box it names; the group box last, at the
  // bottom of the z-order.
  constexpr DWORD kLabel = WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX;
  constexpr DWORD kEdit = WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT;
  constexpr DWORD kButton = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  make(0, L"STATIC", texts::kLinkLabel, kLabel, kLinkLabelId);
  HWND link = make(WS_EX_CLIENTEDGE, L"EDIT", texts::kInitialLink, kEdit, kLinkBoxId);
  ::SendMessageW(link, EM_SETSEL, 0, 0);
  make(0, L"BUTTON", texts::kExtractButton, kButton, kExtractButtonId);
  make(0, L"STATIC", texts::kListCaption, kLabel, kListCaptionId);
  HWND list =
      make(WS_EX_CLIENTEDGE, WC_LISTVIEWW, {},
           WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_OWNERDATA, kTrackListId);
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
  for (int column = 0; column < 3; ++column) {
    std::wstring header = W(texts::kColumns[static_cast<std::size_t>(column)]);
    LVCOLUMNW c{};
    c.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.fmt = LVCFMT_LEFT;
    c.cx = texts::kColumnWidths[static_cast<std::size_t>(column)];
    c.pszText = header.data();
    c.iSubItem = column;
    ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c));
  }
  make(0, L"STATIC", texts::kFolderLabel, kLabel, kFolderLabelId);
  make(WS_EX_CLIENTEDGE, L"EDIT", {}, kEdit, kFolderBoxId);
  make(0, L"BUTTON", texts::kBrowseButton, kButton, kBrowseButtonId);
  make(0, L"BUTTON", texts::kDownloadButton, kButton, kDownloadButtonId);
  // Shown from the first progress on.
  HWND progress = make(0, PROGRESS_CLASSW, {}, 0, kProgressBarId);
  ::SendMessageW(progress, PBM_SETRANGE32, 0, 100);
  ::SendMessageW(progress, PBM_SETPOS, 0, 0);
  HWND status = make(0, STATUSCLASSNAMEW, {}, WS_VISIBLE | SBARS_TOOLTIPS, kStatusBarId);
  HWND group = make(0, L"BUTTON", texts::kAlbumGroup, WS_VISIBLE | BS_GROUPBOX, kAlbumGroupId);
  ::SetWindowSubclass(group, &PaintGroupInside, 0, 0);

  ::SendMessageW(status, SB_SIMPLE, FALSE, 0);
  // The parts first: a part that is not there takes no text. Layout sets their edges again for
  // the dots per inch.
  const int edges[] = {kStatusPart0RightEdge, -1};
  ::SendMessageW(status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(edges));
  const std::wstring credit = W(texts::kCreditLine);
  const std::wstring tip = W(texts::kCreditTip);
  ::SendMessageW(status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L" "));
  ::SendMessageW(status, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(credit.c_str()));
  ::SendMessageW(status, SB_SETTIPTEXTW, 1, reinterpret_cast<LPARAM>(tip.c_str()));

  DescribeForScreenReaders();
}

void NativeWindow::DescribeForScreenReaders() {
  Annotate(Control(kLinkBoxId), texts::kLinkName, texts::kLinkDescription);
  Annotate(Control(kExtractButtonId), {}, texts::kExtractDescription);
  Annotate(Control(kTrackListId), texts::kListName, texts::kListDescription);
  Annotate(Control(kFolderBoxId), texts::kFolderName, texts::kFolderDescription);
  Annotate(Control(kBrowseButtonId), {}, texts::kBrowseDescription);
  Annotate(Control(kDownloadButtonId), {}, texts::kDownloadDescription);
  Annotate(Control(kProgressBarId), texts::kProgressName, {});
  Annotate(Control(kStatusBarId), texts::kStatusBarName, {});
}

void NativeWindow::Layout() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTW face{};
  if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi_)) {
    face = metrics.lfMessageFont;
  } else {
    face.lfCharSet = DEFAULT_CHARSET;
    face.lfWeight = FW_NORMAL;
  }
  face.lfHeight = -Scale(kFontPixels);
  face.lfWidth = 0;
  HFONT font = ::CreateFontIndirectW(&face);

  for (const Placement& p : kPlacements) {
    ::SetWindowPos(Control(p.id), nullptr, Scale(p.x), Scale(p.y), Scale(p.width), Scale(p.height),
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  for (HWND child = ::GetWindow(window_, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  if (font_) ::DeleteObject(font_);
  font_ = font;

  HWND list = Control(kTrackListId);
  for (int column = 0; column < 3; ++column)
    ::SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column),
                   Scale(texts::kColumnWidths[static_cast<std::size_t>(column)]));
  HWND status = Control(kStatusBarId);
  const int edges[] = {Scale(kStatusPart0RightEdge), -1};
  ::SendMessageW(status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(edges));
  ::SendMessageW(status, WM_SIZE, 0, 0);
}

// --- Handlers ---------------------------------------------------------------------------------

void NativeWindow::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return;
  switch (id) {
    case kExtractButtonId:
      StartOrQueue(&handlers_.extract);
      break;
    case kDownloadButtonId:
      StartOrQueue(&handlers_.download);
      break;
    case kBrowseButtonId:
      OnBrowseDownloadDir();
      break;
    default:  // Enter and Esc (IDOK, IDCANCEL) do nothing here, as in the Qt window
      break;
  }
}

void NativeWindow::OnNotify(const NMHDR& header, LRESULT& result) {
  if (header.idFrom == kTrackListId && header.code == LVN_GETDISPINFOW) {
    // The list holds no text of its own: it asks for the cells it shows (and a reader asks
    // through it), into its own buffer.
    LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(&header))->item;
    if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
      const auto row = static_cast<std::size_t>(item.iItem);
      const auto column = static_cast<std::size_t>(item.iSubItem);
      if (item.iItem >= 0 && row < rows_.size() && item.iSubItem >= 0 && column < 3) {
        ::lstrcpynW(item.pszText, rows_[row][column].c_str(), item.cchTextMax);
      } else {
        item.pszText[0] = L'\0';
      }
    }
    return;
  }
  if (header.idFrom == kStatusBarId && header.code == NM_DBLCLK) {
    // The about box, from a double click on the credit, in the bar's own pixels at 96 dpi.
    const auto& mouse = reinterpret_cast<const NMMOUSE&>(header);
    const int x = ::MulDiv(mouse.pt.x, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi_));
    if (x > texts::kAboutLeftExclusive && x < texts::kAboutRightExclusive)
      ShowBox(W(texts::kAboutText), W(texts::kAboutTitle), MB_ICONEXCLAMATION);
  }
  result = 0;
}

void NativeWindow::OnBrowseDownloadDir() {
  // The box takes the answer before a waiting run may start and read it.
  const DialogOpen open(*this);
  HWND folderBox = Control(kFolderBoxId);
  std::wstring chosen;
  Com<IFileOpenDialog> dialog;
  if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                   dialog.OutVoid()))) {
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
    const std::wstring title = W(texts::kFolderDialogTitle);
    dialog->SetTitle(title.c_str());
    const std::wstring start = WindowText(folderBox);
    if (!start.empty()) {
      Com<IShellItem> where;
      if (SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem, where.OutVoid())))
        dialog->SetFolder(where.operator->());
    }
    Com<IShellItem> result;
    PWSTR path = nullptr;
    if (SUCCEEDED(dialog->Show(window_)) && SUCCEEDED(dialog->GetResult(result.Out())) &&
        SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
      chosen = path;
      ::CoTaskMemFree(path);
    }
  }
  // Cancelling empties the box: the dialog's answer is written whatever it is.
  if (::IsWindow(folderBox)) ::SetWindowTextW(folderBox, chosen.c_str());
}

void NativeWindow::OnClose() {
  if (worker_.joinable() || dialogsOpen_ > 0) {
    // Closing stops the run (its part files stay for the next one) and closes the window's
    // boxes; the window goes as soon as the run's thread has let go of it and the last box
    // has closed. The GUI thread waits for neither.
    closeRequested_ = true;
    stop_.request_stop();
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND candidate, LPARAM owner) -> BOOL {
          if (::GetWindow(candidate, GW_OWNER) == reinterpret_cast<HWND>(owner))
            ::PostMessageW(candidate, WM_CLOSE, 0, 0);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(window_));
    return;
  }
  ::DestroyWindow(window_);
}

void NativeWindow::EndWithSession() {
  // Windows may end the process at any time once this message has been answered: the run stops
  // and its thread is waited for now (its part files stay for the next run). The window goes
  // with the calls the thread posted, so the program ends on its own, as when it is closed.
  closeRequested_ = true;
  queued_.clear();
  stop_.request_stop();
  if (worker_.joinable()) worker_.join();
  ::DestroyWindow(window_);
}

void NativeWindow::StartOrQueue(const RunHandler* handler) {
  if (!*handler || closeRequested_) return;
  queued_.push_back(handler);
  if (!worker_.joinable()) StartNext();
}

void NativeWindow::StartNext() {
  if (queued_.empty()) return;
  const RunHandler* handler = queued_.front();
  queued_.pop_front();
  RunInput input{Narrow(WindowText(Control(kLinkBoxId))), Narrow(WindowText(Control(kFolderBoxId)))};
  stop_ = std::stop_source();
  view_ = std::make_unique<PostedRunView<NativeWindow, &W>>(*this, stop_.get_token());
  worker_ = std::thread([this, handler, input = std::move(input), view = view_.get(), stop = stop_.get_token()] {
    (*handler)(*view, input, stop);
    Post([](NativeWindow& w) { w.RunEnded(); });
  });
}

void NativeWindow::RunEnded() {
  if (worker_.joinable()) worker_.join();
  view_.reset();
  if (closeRequested_) {
    // The window goes away: runs asked for after the close request die with it.
    queued_.clear();
    if (dialogsOpen_ == 0) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    return;
  }
  // Inside a dialog's loop the next run waits: the dialog starts it as it closes.
  if (dialogsOpen_ == 0) StartNext();
}

void NativeWindow::Post(std::function<void(NativeWindow&)> call) {
  HWND target = nullptr;
  {
    const std::lock_guard lock(postedMutex_);
    if (gone_) return;
    posted_.push_back(std::move(call));
    if (messagePosted_) return;
    messagePosted_ = true;
    target = window_;
  }
  ::PostMessageW(target, kPostedCallsMessage, 0, 0);
}

void NativeWindow::RunPostedCalls() {
  for (;;) {
    std::function<void(NativeWindow&)> call;
    {
      const std::lock_guard lock(postedMutex_);
      if (gone_ || posted_.empty()) {
        messagePosted_ = false;
        return;
      }
      call = std::move(posted_.front());
      posted_.pop_front();
    }
    call(*this);
  }
}

// --- What a run shows -------------------------------------------------------------------------

void NativeWindow::SetRunning(bool running) {
  const HWND focus = ::GetFocus();
  bool focusLost = false;
  for (const int id : kOffWhileRunning) {
    HWND control = Control(id);
    if (running && control == focus) focusLost = true;
    ::EnableWindow(control, running ? FALSE : TRUE);
  }
  // A disabled control keeps no keyboard focus; the list takes it, as the next in tab order
  // that stays on.
  if (focusLost) ::SetFocus(Control(kTrackListId));
}

void NativeWindow::ShowListCaption(const std::wstring& text) {
  ::SetWindowTextW(Control(kListCaptionId), text.c_str());
}

void NativeWindow::ClearTracks() {
  rows_.clear();
  rows_.shrink_to_fit();
  ::SendMessageW(Control(kTrackListId), LVM_SETITEMCOUNT, 0, 0);
}

void NativeWindow::AddRows(std::vector<Row> rows) {
  if (rows.empty()) return;
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  // The list only learns how many rows there are; it asks for the ones it shows.
  ::SendMessageW(Control(kTrackListId), LVM_SETITEMCOUNT, static_cast<WPARAM>(rows_.size()),
                 LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
}

void NativeWindow::ShowStatus(const std::wstring& text) {
  ::SendMessageW(Control(kStatusBarId), SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void NativeWindow::ShowProgress(int percent) {
  HWND progress = Control(kProgressBarId);
  ::SendMessageW(progress, PBM_SETPOS, static_cast<WPARAM>(std::clamp(percent, 0, 100)), 0);
  ::ShowWindow(progress, SW_SHOWNA);
}

void NativeWindow::ShowError(const std::wstring& text, const std::wstring& title) {
  ShowBox(text, title.empty() ? W(texts::kDefaultMessageTitle) : title, MB_ICONERROR);
}

void NativeWindow::ShowNotice(const std::wstring& text) {
  ShowBox(text, W(texts::kDefaultMessageTitle), MB_ICONINFORMATION);
}

void NativeWindow::ShowBox(const std::wstring& text, const std::wstring& title, UINT icon) {
  const DialogOpen open(*this);
  const std::wstring shown = FormLineEnds(text);
  ::MessageBoxW(window_, shown.c_str(), title.c_str(), MB_OK | icon);
}

}  // namespace ombrik::win32
