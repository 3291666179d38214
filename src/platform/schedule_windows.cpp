// The daily sync as a task of the user's own in the Task Scheduler, through its COM interface
// (Task Scheduler 2.0): typed answers (enabled, next run) where schtasks.exe prints text in the
// system's language, no XML to write and escape, no child process; and it registers a task for
// the current user without administrator rights (an interactive token: the task runs while the
// user is logged on, as the user). The task mirrors the package's systemd timer: daily, a random
// delay of the timer's RandomizedDelaySec, a missed run started as soon as possible (Persistent).
#include <windows.h>
// After windows.h:
#include <lmcons.h>
#include <oleauto.h>
#include <taskschd.h>

#include <cstdio>
#include <string>

#include "platform/error_text.h"
#include "platform/schedule.h"
#include "platform/wide_text.h"

#ifndef OMBRIK_SYNC_RANDOM_DELAY
#error "OMBRIK_SYNC_RANDOM_DELAY: the timer unit's RandomizedDelaySec, set by src/platform/CMakeLists.txt"
#endif

namespace ombrik::platform {
namespace {

constexpr std::optional<std::int64_t> kRandomDelay = SystemdSpanSeconds(OMBRIK_SYNC_RANDOM_DELAY);
static_assert(kRandomDelay.has_value(), "the timer unit's RandomizedDelaySec is not a time span this reads");

// An interface pointer, released when it goes.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  T** out() { return &p_; }
  void** outVoid() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& text) : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(b_); }
  operator BSTR() const { return b_; }
  BSTR* out() { return &b_; }

 private:
  BSTR b_ = nullptr;
};

// Each user has a task of their own: names in the Task Scheduler's root folder are the machine's.
std::wstring TaskName() {
  wchar_t user[UNLEN + 1];
  DWORD size = UNLEN + 1;
  std::wstring name = L"Ombrik daily sync";
  if (GetUserNameW(user, &size) && size > 1) name += L" (" + std::wstring(user) + L")";
  return name;
}

std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// What the task runs: the sync program beside this one. It has no console, so no window opens on
// the user's desktop at a random time, and none that closing would stop the sync.
std::wstring SyncProgramPath() {
  const std::wstring program = ProgramPath();
  const std::size_t slash = program.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  return program.substr(0, slash + 1) + L"ombrik-sync.exe";
}

// "PT4H", "PT1H30M", as the Task Scheduler writes durations.
std::wstring Duration(std::int64_t seconds) {
  std::wstring text = L"PT";
  if (seconds >= 3600) text += std::to_wstring(seconds / 3600) + L"H";
  if (seconds % 3600 >= 60) text += std::to_wstring(seconds % 3600 / 60) + L"M";
  if (seconds % 60 != 0 || seconds == 0) text += std::to_wstring(seconds % 60) + L"S";
  return text;
}

// Midnight starting tomorrow, local time: "2026-12-14T00:00:00". As the timer's OnCalendar=daily,
// the first run comes at the next midnight (plus the random delay), not at once.
std::wstring NextMidnight() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  FILETIME file{};
  SystemTimeToFileTime(&now, &file);
  ULARGE_INTEGER ticks{};
  ticks.LowPart = file.dwLowDateTime;
  ticks.HighPart = file.dwHighDateTime;
  ticks.QuadPart += 24ULL * 3600 * 10'000'000;
  file.dwLowDateTime = ticks.LowPart;
  file.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME tomorrow{};
  FileTimeToSystemTime(&file, &tomorrow);
  wchar_t text[32];
  swprintf(text, 32, L"%04u-%02u-%02uT00:00:00", tomorrow.wYear, tomorrow.wMonth, tomorrow.wDay);
  return text;
}

// A local DATE as the Task Scheduler gives it, in seconds since the epoch; nothing for none.
std::optional<std::int64_t> UnixTime(DATE date) {
  if (date <= 0) return std::nullopt;
  SYSTEMTIME local{}, utc{};
  if (!VariantTimeToSystemTime(date, &local) || !TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) {
    return std::nullopt;
  }
  FILETIME file{};
  if (!SystemTimeToFileTime(&utc, &file)) return std::nullopt;
  ULARGE_INTEGER ticks{};
  ticks.LowPart = file.dwLowDateTime;
  ticks.HighPart = file.dwHighDateTime;
  constexpr std::uint64_t kEpoch = 116'444'736'000'000'000ULL;  // 1970-01-01 in FILETIME ticks
  if (ticks.QuadPart < kEpoch) return std::nullopt;
  return static_cast<std::int64_t>((ticks.QuadPart - kEpoch) / 10'000'000);
}

ScheduleAnswer Failure(ScheduleProblem problem, HRESULT hr, const std::string& doing) {
  ScheduleAnswer answer;
  answer.problem = problem;
  answer.detail = doing + ": " + ErrorText(hr);
  return answer;
}

// COM on this thread while it lives. A member declared before the interface pointers it serves:
// members go in reverse order, so they are released while COM is still up.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  // RPC_E_CHANGED_MODE: COM was already up on this thread in another mode, which serves as well.
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

// COM on this thread for as long as it lives, and the Task Scheduler's root folder.
class TaskScheduler {
 public:
  TaskScheduler() {
    const HRESULT init = com_.result();
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
      error_ = Failure(ScheduleProblem::NoScheduler, init, "COM could not start");
      return;
    }
    // The Task Scheduler acts on the caller's behalf; an earlier setting in this process stays.
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IMPERSONATE,
                         nullptr, 0, nullptr);
    HRESULT hr =
        CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService, service_.outVoid());
    if (FAILED(hr)) {
      error_ = Failure(ScheduleProblem::NoScheduler, hr, "the Task Scheduler is not available");
      return;
    }
    VARIANT none;
    VariantInit(&none);
    hr = service_->Connect(none, none, none, none);
    if (FAILED(hr)) {
      error_ = Failure(ScheduleProblem::NoScheduler, hr, "cannot connect to the Task Scheduler");
      return;
    }
    Bstr root(L"\\");
    hr = service_->GetFolder(root, folder_.out());
    if (FAILED(hr)) error_ = Failure(ScheduleProblem::NoScheduler, hr, "cannot open the Task Scheduler's folder");
  }
  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;

  // Set when the Task Scheduler could not be reached.
  const std::optional<ScheduleAnswer>& error() const { return error_; }
  ITaskService* service() const { return service_.get(); }
  ITaskFolder* folder() const { return folder_.get(); }

 private:
  ComApartment com_;  // first: it goes last, after the interfaces below are released
  std::optional<ScheduleAnswer> error_;
  Com<ITaskService> service_;
  Com<ITaskFolder> folder_;
};

bool NotFound(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

ScheduleAnswer Status(const TaskScheduler& scheduler) {
  if (scheduler.error()) return *scheduler.error();
  ScheduleAnswer answer;
  Com<IRegisteredTask> task;
  const Bstr name(TaskName());
  HRESULT hr = scheduler.folder()->GetTask(name, task.out());
  if (NotFound(hr)) return answer;  // off
  if (FAILED(hr)) return Failure(ScheduleProblem::Failed, hr, "cannot read the task");
  VARIANT_BOOL enabled = VARIANT_FALSE;
  if (SUCCEEDED(task->get_Enabled(&enabled))) answer.state.enabled = enabled != VARIANT_FALSE;
  answer.state.running = answer.state.enabled;
  DATE date = 0;
  if (answer.state.enabled && SUCCEEDED(task->get_NextRunTime(&date))) answer.state.nextRun = UnixTime(date);
  if (SUCCEEDED(task->get_LastRunTime(&date))) answer.state.lastRun = UnixTime(date);
  // What it runs: after the program moved, the task still names the old place.
  Com<ITaskDefinition> definition;
  Com<IActionCollection> actions;
  Com<IAction> action;
  Com<IExecAction> exec;
  if (SUCCEEDED(task->get_Definition(definition.out())) && SUCCEEDED(definition->get_Actions(actions.out())) &&
      SUCCEEDED(actions->get_Item(1, action.out())) &&
      SUCCEEDED(action->QueryInterface(IID_IExecAction, exec.outVoid()))) {
    Bstr path, arguments;
    if (SUCCEEDED(exec->get_Path(path.out())) && path != nullptr) {
      answer.state.command = Narrow(static_cast<const wchar_t*>(path));
      if (SUCCEEDED(exec->get_Arguments(arguments.out())) && arguments != nullptr && SysStringLen(arguments) > 0) {
        answer.state.command += " " + Narrow(static_cast<const wchar_t*>(arguments));
      }
    }
  }
  return answer;
}

// The task's definition: daily from the next midnight with the timer's random delay, a missed
// run as soon as the machine can, running the sync program as the current user.
HRESULT Define(ITaskDefinition* task, const std::wstring& program, std::string& doing) {
  HRESULT hr = S_OK;
  doing = "cannot describe the task";
  {
    Com<IRegistrationInfo> info;
    if (FAILED(hr = task->get_RegistrationInfo(info.out()))) return hr;
    info->put_Description(Bstr(L"Fetches the new tracks of the albums Ombrik follows, once a day."));
    info->put_Author(Bstr(L"Ombrik"));
  }
  {
    // Said again when the task is registered, which decides; least privilege is the default.
    // (Wine has these as stubs that fail.)
    Com<IPrincipal> principal;
    if (SUCCEEDED(task->get_Principal(principal.out()))) {
      principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN);
      principal->put_RunLevel(TASK_RUNLEVEL_LUA);
    }
  }
  {
    doing = "cannot set the task's settings";
    Com<ITaskSettings> settings;
    if (FAILED(hr = task->get_Settings(settings.out()))) return hr;
    if (FAILED(hr = settings->put_StartWhenAvailable(VARIANT_TRUE))) return hr;
    if (FAILED(hr = settings->put_Enabled(VARIANT_TRUE))) return hr;
    // A laptop syncs on battery too; a sync is no reason to keep it awake or wake it.
    settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE);
    settings->put_StopIfGoingOnBatteries(VARIANT_FALSE);
    settings->put_RunOnlyIfNetworkAvailable(VARIANT_TRUE);
    settings->put_MultipleInstances(TASK_INSTANCES_IGNORE_NEW);
  }
  {
    doing = "cannot set the task's daily trigger";
    Com<ITriggerCollection> triggers;
    Com<ITrigger> trigger;
    Com<IDailyTrigger> daily;
    if (FAILED(hr = task->get_Triggers(triggers.out()))) return hr;
    if (FAILED(hr = triggers->Create(TASK_TRIGGER_DAILY, trigger.out()))) return hr;
    if (FAILED(hr = trigger->QueryInterface(IID_IDailyTrigger, daily.outVoid()))) return hr;
    if (FAILED(hr = daily->put_StartBoundary(Bstr(NextMidnight())))) return hr;
    if (FAILED(hr = daily->put_DaysInterval(1))) return hr;
    // Every Windows since Vista has it; Wine does not (not implemented), and runs it without.
    hr = daily->put_RandomDelay(Bstr(Duration(*kRandomDelay)));
    if (FAILED(hr) && hr != E_NOTIMPL) return hr;
  }
  {
    doing = "cannot set what the task runs";
    Com<IActionCollection> actions;
    Com<IAction> action;
    Com<IExecAction> exec;
    if (FAILED(hr = task->get_Actions(actions.out()))) return hr;
    if (FAILED(hr = actions->Create(TASK_ACTION_EXEC, action.out()))) return hr;
    if (FAILED(hr = action->QueryInterface(IID_IExecAction, exec.outVoid()))) return hr;
    if (FAILED(hr = exec->put_Path(Bstr(program)))) return hr;
    const std::size_t slash = program.find_last_of(L"\\/");
    if (slash != std::wstring::npos) exec->put_WorkingDirectory(Bstr(program.substr(0, slash)));
  }
  return S_OK;
}

}  // namespace

ScheduleAnswer TurnDailySyncOn() {
  const TaskScheduler scheduler;
  if (scheduler.error()) return *scheduler.error();
  const std::wstring program = SyncProgramPath();
  if (program.empty()) return Failure(ScheduleProblem::Failed, HRESULT_FROM_WIN32(GetLastError()), "no program path");
  if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
    ScheduleAnswer answer;
    answer.problem = ScheduleProblem::NotInstalled;
    answer.detail = Narrow(program) + " is missing";
    return answer;
  }
  Com<ITaskDefinition> task;
  HRESULT hr = scheduler.service()->NewTask(0, task.out());
  if (FAILED(hr)) return Failure(ScheduleProblem::Failed, hr, "cannot make a task");
  std::string doing;
  if (FAILED(hr = Define(task.get(), program, doing))) return Failure(ScheduleProblem::Failed, hr, doing);
  VARIANT none;
  VariantInit(&none);
  Com<IRegisteredTask> registered;
  hr = scheduler.folder()->RegisterTaskDefinition(Bstr(TaskName()), task.get(), TASK_CREATE_OR_UPDATE, none, none,
                                                  TASK_LOGON_INTERACTIVE_TOKEN, none, registered.out());
  if (FAILED(hr)) return Failure(ScheduleProblem::Failed, hr, "the Task Scheduler refused the task");
  return Status(scheduler);
}

ScheduleAnswer TurnDailySyncOff() {
  const TaskScheduler scheduler;
  if (scheduler.error()) return *scheduler.error();
  const HRESULT hr = scheduler.folder()->DeleteTask(Bstr(TaskName()), 0);
  if (FAILED(hr) && !NotFound(hr)) return Failure(ScheduleProblem::Failed, hr, "cannot delete the task");
  return Status(scheduler);
}

ScheduleAnswer DailySyncStatus() {
  const TaskScheduler scheduler;
  return Status(scheduler);
}

std::string DailySyncName() { return "task \"" + Narrow(TaskName()) + "\""; }

std::string DailySyncAdvice(ScheduleProblem problem) {
  switch (problem) {
    case ScheduleProblem::None:
      return {};
    case ScheduleProblem::NoTool:
    case ScheduleProblem::NoScheduler:
      return "The daily sync needs the Task Scheduler service (Schedule) running.";
    case ScheduleProblem::NotInstalled:
    case ScheduleProblem::Failed:
      return "In the Task Scheduler (taskschd.msc) a daily task that runs\n"
             "  \"" +
             Narrow(SyncProgramPath()) +
             "\"\n"
             "does the same; ombrik-sync.exe comes with Ombrik, beside ombrik-cli.exe.";
  }
  return {};
}

}  // namespace ombrik::platform
