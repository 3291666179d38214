// The program's entry on Windows: the native window on the same presenter and runs as the Qt
// window on Linux. The application manifest (cmake/windows.manifest.in) makes it aware of each monitor's
// dots per inch, of long paths, and asks for the common controls' version 6.
#include <windows.h>

#include <objbase.h>

#include "app/win32/native_window.h"
#include "app/window_runs.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // The folder chooser and the screen readers' annotations are COM objects of this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  int code = 1;
  {
    ombrik::win32::NativeWindow window(ombrik::ProgramRunHandlers(ombrik::WindowSettingsFromEnvironment()));
    if (window.Create(instance, show)) code = window.RunMessageLoop();
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return code;
}
