#include "platform/system_proxy.h"

#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <cwctype>
#include <map>
#include <mutex>
#include <optional>

#include "platform/wide_text.h"

namespace ombrik::platform {
namespace {

std::wstring Take(LPWSTR text) {
  std::wstring taken = text ? text : L"";
  // WinHTTP hands these strings out with GlobalAlloc, so they are copied first and then freed
  // here.
  if (text) ::GlobalFree(text);
  return taken;
}

// "scheme://host:port" of a URL, lower case: what an automatic answer is kept for.
std::optional<std::wstring> OriginOf(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer makes WinHttpCrackUrl point into the URL itself, giving a
  // pointer and a length instead of a copy.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts) || !parts.lpszHostName) return std::nullopt;
  std::wstring origin = std::wstring(parts.lpszScheme, parts.dwSchemeLength) + L"://" +
                        std::wstring(parts.lpszHostName, parts.dwHostNameLength) + L":" + std::to_wstring(parts.nPort);
  for (wchar_t& c : origin) c = static_cast<wchar_t>(std::towlower(c));
  return origin;
}

class AutoProxy {
 public:
  std::optional<std::string> For(const std::string& url, const SystemProxySettings& settings) {
    const std::wstring wide = Widen(url);
    const std::optional<std::wstring> origin = OriginOf(wide);
    if (!origin) return std::nullopt;
    // The lock comes after cracking the URL, which needs no shared state; the cache, the flag and
    // the session do.
    const std::lock_guard lock(mutex_);
    if (failed_) return std::nullopt;
    if (const auto known = answers_.find(*origin); known != answers_.end()) return known->second;
    if (!session_) {
      session_ =
          ::WinHttpOpen(L"Ombrik", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
      if (!session_) {
        failed_ = true;
        return std::nullopt;
      }
    }
    const std::wstring script = Widen(settings.script);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.autoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = script.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetProxyForUrl(session_, wide.c_str(), &options, &info)) {
      // Nothing to detect, or no script to fetch: the same for every other host, and slow.
      failed_ = true;
      return std::nullopt;
    }
    const std::wstring proxy = Take(info.lpszProxy);
    Take(info.lpszProxyBypass);
    // Only a named-proxy answer carries a list; a direct answer is cached as the empty string.
    std::string answer = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? Narrow(proxy) : std::string();
    answers_.emplace(*origin, answer);
    return answer;
  }

 private:
  std::mutex mutex_;
  HINTERNET session_ = nullptr;  // kept: WinHTTP keeps the script it fetched in it
  bool failed_ = false;
  std::map<std::wstring, std::string> answers_;
};

}  // namespace

const SystemProxySettings& UserProxySettings() {
  static const SystemProxySettings settings = [] {
    SystemProxySettings read;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return read;
    read.autoDetect = config.fAutoDetect != FALSE;
    read.script = Narrow(Take(config.lpszAutoConfigUrl));
    read.proxy = Narrow(Take(config.lpszProxy));
    read.bypass = Narrow(Take(config.lpszProxyBypass));
    return read;
  }();
  return settings;
}

std::optional<std::string> AutomaticProxyList(const std::string& url) {
  const SystemProxySettings& settings = UserProxySettings();
  // With neither set, WinHTTP is never touched and the answer is nullopt.
  if (!settings.autoDetect && settings.script.empty()) return std::nullopt;
  static AutoProxy automatic;
  return automatic.For(url, settings);
}

}  // namespace ombrik::platform
