// Internet Options' proxy texts, read the same on every system.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_proxy.h"

namespace ombrik::platform {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char so that bytes above 127 never reach tolower as negative values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The items of a list separated by semicolons, commas or white space.
std::vector<std::string> Items(std::string_view list) {
  std::vector<std::string> items;
  std::size_t i = 0;
  while (i < list.size()) {
    // A missing separator gives npos, which is clamped to the end; adjacent separators make empty
    // spans, which are skipped, so "a;;b, c" gives a, b and c.
    const std::size_t end = std::min(list.find_first_of("; ,\t\r\n", i), list.size());
    if (end > i) items.emplace_back(list.substr(i, end - i));
    i = end + 1;
  }
  return items;
}

// '*' stands for any run of characters.
bool Glob(std::string_view pattern, std::string_view text) {
  // On a mismatch the last '*' takes one more character and matching resumes after it: "*.b"
  // against "a.b" first fails '.' on 'a', retries from t=1, then matches ".b". Case counts, so
  // callers lower both sides.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::string ProxyFromList(std::string_view list, std::string_view scheme) {
  const std::string wanted = Lower(scheme);
  std::string forAll, forScheme, socks;
  for (const std::string& item : Items(list)) {
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) {
      if (forAll.empty()) forAll = item;
      continue;
    }
    const std::string protocol = Lower(std::string_view(item).substr(0, equals));
    const std::string address = item.substr(equals + 1);
    if (address.empty()) continue;
    if (protocol == wanted && forScheme.empty()) forScheme = address;
    if (protocol == "socks" && socks.empty()) socks = address;
  }
  if (!forScheme.empty()) forAll = forScheme;
  if (forAll.empty()) {
    // Internet Options' socks entry is a SOCKS 4 server, for what has no proxy of its own.
    if (!socks.empty()) return "socks4a://" + socks;
    return {};
  }
  return forAll.find("://") == std::string::npos ? "http://" + forAll : forAll;
}

bool BypassListMatches(std::string_view list, std::string_view scheme, std::string_view host, int port) {
  std::string name = Lower(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  const std::string wanted = Lower(scheme);
  for (std::string item : Items(Lower(list))) {
    if (item == "<local>") {
      // Only names without a dot or colon match, so IP literals and dotted names do not.
      if (name.find_first_of(".:") == std::string::npos) return true;
      continue;
    }
    if (const std::size_t at = item.find("://"); at != std::string::npos) {
      if (item.compare(0, at, wanted) != 0) continue;
      item.erase(0, at + 3);
    }
    // host:port; an IPv6 address has more than one colon.
    const std::size_t colon = item.rfind(':');
    // A single colon means the item names a port: "*.corp:8080" matches host "a.corp" on port 8080
    // through "a.corp:8080".
    if (colon != std::string::npos && item.find(':') == colon) {
      if (Glob(item, name + ":" + std::to_string(port))) return true;
      continue;
    }
    if (item.size() >= 2 && item.front() == '[' && item.back() == ']') item = item.substr(1, item.size() - 2);
    if (Glob(item, name)) return true;
  }
  return false;
}

}  // namespace ombrik::platform
