#include "platform/system_proxy.h"

#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <cwctype>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/wide_text.h"

namespace ombrik::platform {
namespace {

// The user's Internet Settings, as WinHTTP reads them.
struct UserSettings {
  bool autoDetect = false;
  std::wstring script;  // the automatic configuration script's URL
  std::wstring proxy;   // "host:port", or "http=host:port;https=host:port;socks=host:port"
  std::wstring bypass;  // "*.corp.example;10.*;<local>"
};

std::wstring Take(LPWSTR text) {
  std::wstring taken = text ? text : L"";
  if (text) ::GlobalFree(text);
  return taken;
}

const UserSettings& Settings() {
  static const UserSettings settings = [] {
    UserSettings read;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return read;
    read.autoDetect = config.fAutoDetect != FALSE;
    read.script = Take(config.lpszAutoConfigUrl);
    read.proxy = Take(config.lpszProxy);
    read.bypass = Take(config.lpszProxyBypass);
    return read;
  }();
  return settings;
}

std::wstring Lower(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

struct Target {
  std::wstring scheme;  // lower case
  std::wstring host;    // lower case, IPv6 without brackets
  INTERNET_PORT port = 0;
};

std::optional<Target> Crack(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || !parts.lpszHostName) return std::nullopt;
  Target target{Lower({parts.lpszScheme, parts.dwSchemeLength}), Lower({parts.lpszHostName, parts.dwHostNameLength}),
                parts.nPort};
  if (target.host.size() >= 2 && target.host.front() == L'[') {
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  return target;
}

class AutoProxy {
 public:
  // The script's or auto-detection's answer; nullopt when neither could answer.
  std::optional<std::string> For(const std::wstring& url, const Target& target, const UserSettings& settings) {
    const std::wstring origin = target.scheme + L"://" + target.host + L":" + std::to_wstring(target.port);
    const std::lock_guard lock(mutex_);
    if (failed_) return std::nullopt;
    if (const auto known = answers_.find(origin); known != answers_.end()) return known->second;
    if (!session_) {
      session_ =
          ::WinHttpOpen(L"Ombrik", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      if (!session_) {
        failed_ = true;
        return std::nullopt;
      }
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.autoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!settings.script.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = settings.script.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetProxyForUrl(session_, url.c_str(), &options, &info)) {
      // Nothing to detect, or no script to fetch: the same for every other host, and slow.
      failed_ = true;
      return std::nullopt;
    }
    const std::wstring proxy = Take(info.lpszProxy);
    Take(info.lpszProxyBypass);
    std::string answer;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
      answer = ProxyFromList(Narrow(proxy), Narrow(target.scheme));
    answers_.emplace(origin, answer);
    return answer;
  }

 private:
  std::mutex mutex_;
  HINTERNET session_ = nullptr;  // kept: WinHTTP keeps the script it fetched in it
  bool failed_ = false;
  std::map<std::wstring, std::string> answers_;
};

}  // namespace

bool SystemProxySet() {
  const UserSettings& settings = Settings();
  return settings.autoDetect || !settings.script.empty() || !settings.proxy.empty();
}

std::string SystemProxyFor(const std::string& url) {
  const UserSettings& settings = Settings();
  const std::wstring wide = Widen(url);
  const std::optional<Target> target = Crack(wide);
  if (!target) return {};
  if (settings.autoDetect || !settings.script.empty()) {
    static AutoProxy automatic;
    if (auto answer = automatic.For(wide, *target, settings)) return *answer;
  }
  const std::string scheme = Narrow(target->scheme);
  if (settings.proxy.empty() ||
      BypassListMatches(Narrow(settings.bypass), scheme, Narrow(target->host), target->port)) {
    return {};
  }
  return ProxyFromList(Narrow(settings.proxy), scheme);
}

}  // namespace ombrik::platform
