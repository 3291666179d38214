// What both front ends share: failure reasons in two languages, and settings from options and
// the environment.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/reasons.h"
#include "frontend/settings.h"
#include "frontend/texts.h"
#include "web/proxy.h"

namespace ombrik {
namespace {

// Builds a failure from MakeFailure and then overwrites httpStatus, because the texts for HTTP
// causes take the code from that field: NotFound with 404 reads "HTTP 404" and "服务器返回 404".
Failure WithStatus(FailureCause cause, int status) {
  Failure f = MakeFailure(cause);
  f.httpStatus = status;
  return f;
}

TEST(Reasons, EveryCauseInEnglishAndChinese) {
  Failure retryLater = WithStatus(FailureCause::RetryAfterTooLong, 429);
  // The 429 case needs both fields. Its English text names the status and retryAfter in seconds:
  // "HTTP 429, asked to retry after 3600 s".
  retryLater.retryAfter = std::chrono::seconds(3600);
  const struct {
    Failure failure;
    const char* english;
    const char* chinese;
  } cases[] = {
      {WithStatus(FailureCause::NotFound, 404), "HTTP 404", "服务器返回 404"},
      {WithStatus(FailureCause::HttpError, 503), "HTTP 503", "服务器返回 503"},
      {retryLater, "HTTP 429, asked to retry after 3600 s", "服务器返回 429，要求 3600 秒后重试"},
      {MakeFailure(FailureCause::Timeout), "timed out", "连接超时"},
      {MakeFailure(FailureCause::Refused), "connection refused", "连接被拒绝"},
      {MakeFailure(FailureCause::HostNotFound, "m.example"), "could not resolve host m.example",
       "无法解析主机 m.example"},
      {MakeFailure(FailureCause::SchemeRefused, "file"), "not an http or https address: file",
       "不是 http 或 https 地址：file"},
      {MakeFailure(FailureCause::CertificateNotTrusted), "certificate not trusted", "证书不受信任"},
      {MakeFailure(FailureCause::NotAudio, "text/html"), "not audio (text/html)", "不是音频（text/html）"},
      {MakeFailure(FailureCause::EmptyAnswer), "empty answer", "服务器返回了空内容"},
      {MakeFailure(FailureCause::NameClash, "36"), "same file name as track 36", "与另一首的文件名相同：第 36 首"},
      {MakeFailure(FailureCause::DiskFull), "disk full", "磁盘已满"},
      {MakeFailure(FailureCause::HeldOpen), "the file is open in another program", "文件正被其他程序占用"},
      {MakeFailure(FailureCause::Other, "cannot connect: Network is unreachable"),
       "cannot connect: Network is unreachable", "失败：cannot connect: Network is unreachable"},
      {MakeFailure(FailureCause::Other), "failed", "失败"},
  };
  // Both languages are checked from the same failure, so a cause's detail (host, scheme, content
  // type, track number) must appear in both texts. Other with a detail shows it bare in English
  // but after "失败：" in Chinese.
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(c.failure), c.english);
    EXPECT_EQ(DescribeInChinese(c.failure), c.chinese);
  }
  // No cause is left without words in either language.
  for (int cause = 0; cause <= static_cast<int>(FailureCause::Other); ++cause) {
    // The loop walks every integer from 0 up to Other. It assumes the enum's values are contiguous
    // with Other last, so a cause placed after Other would not be covered here.
    const Failure f = MakeFailure(static_cast<FailureCause>(cause));
    EXPECT_FALSE(Describe(f).empty()) << cause;
    EXPECT_FALSE(DescribeInChinese(f).empty()) << cause;
  }
}

TEST(Settings, OptionsFirstThenTheEnvironmentThenTheDefaults) {
  const std::map<std::string, std::string> variables = {
      {"OMBRIK_API_ORIGIN", "https://env.example"}, {"OMBRIK_CA_FILE", "/env/ca.pem"}, {"OMBRIK_INSECURE", "1"}};
  // The map stands in for the process environment: any name it lacks reads as unset (nullopt).
  const Environment environment = [&variables](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  // With empty options, every value comes from the variables or the defaults. OMBRIK_INSECURE set
  // to "1" turns certificate checks off, the proxy stays empty since no system lookup is passed,
  // and the stall timeout defaults to 60 s.
  const RunSettings fromEnvironment = MakeRunSettings({}, 2, environment);
  EXPECT_EQ(fromEnvironment.apiOrigin, "https://env.example");
  EXPECT_EQ(fromEnvironment.network.caFile, "/env/ca.pem");
  EXPECT_FALSE(fromEnvironment.network.verifyCertificates);
  EXPECT_EQ(fromEnvironment.retry.retries, 2);
  EXPECT_EQ(fromEnvironment.network.proxy, "");
  EXPECT_EQ(fromEnvironment.network.stallTimeout, std::chrono::seconds(60));

  // The environment is the same as above, yet the origin and CA file come from the options.
  // timeoutSeconds 5 sets both the connect and the stall timeout. retries 0 overrides the
  // positional 3, so an explicit zero counts as set.
  const RunSettings fromOptions = MakeRunSettings({.apiOrigin = "http://127.0.0.1:1",
                                                   .caFile = "/opt/ca.pem",
                                                   .timeoutSeconds = 5,
                                                   .retries = 0,
                                                   .proxy = "socks5h://127.0.0.1:1080"},
                                                  3, environment);
  EXPECT_EQ(fromOptions.apiOrigin, "http://127.0.0.1:1");
  EXPECT_EQ(fromOptions.network.caFile, "/opt/ca.pem");
  EXPECT_EQ(fromOptions.network.connectTimeout, std::chrono::seconds(5));
  EXPECT_EQ(fromOptions.network.stallTimeout, std::chrono::seconds(5));
  EXPECT_EQ(fromOptions.retry.retries, 0);
  EXPECT_EQ(fromOptions.network.proxy, "socks5h://127.0.0.1:1080");

  // Checks stay on unless the user turns them off.
  const RunSettings plain = MakeRunSettings({}, 3, [](const char*) { return std::nullopt; });
  // With no variables and no options, verification stays on and apiOrigin is left empty.
  EXPECT_TRUE(plain.network.verifyCertificates);
  EXPECT_EQ(plain.apiOrigin, "");
}

// What a user set, seen as the transfers will take it.
TEST(Settings, ProxiesFromTheOptionThenTheEnvironmentThenTheSystem) {
  using Variables = std::map<std::string, std::string>;
  const SystemProxyLookup system = [](const std::string&) { return std::string("http://system:8080"); };
  const struct {
    const char* name;
    Variables variables;
    // An empty optional means no --proxy was given. An empty string is "--proxy ''" and disables
    // proxies even when https_proxy is set.
    std::optional<std::string> option;
    std::string url;
    std::string proxy;
  } cases[] = {
      {"https_proxy", {{"https_proxy", "http://p:1"}}, {}, "https://a.example/", "http://p:1"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://p:1"}}, {}, "https://a.example/", "http://p:1"},
      {"lower case first",
       {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}},
       {},
       "https://a.example/",
       "http://low:1"},
      {"an empty one counts as unset",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://up:1"}},
       {},
       "https://a.example/",
       "http://up:1"},
      {"http_proxy", {{"http_proxy", "http://h:1"}}, {}, "http://a.example/", "http://h:1"},
      {"HTTP_PROXY", {{"HTTP_PROXY", "http://h:1"}}, {}, "http://a.example/", "http://h:1"},
      {"http_proxy is not for https", {{"http_proxy", "http://h:1"}}, {}, "https://a.example/", ""},
      {"all_proxy", {{"all_proxy", "socks5h://s:1"}}, {}, "https://a.example/", "socks5h://s:1"},
      {"ALL_PROXY under the scheme's own",
       {{"ALL_PROXY", "socks5h://s:1"}, {"http_proxy", "http://h:1"}},
       {},
       "http://a.example/",
       "http://h:1"},
      {"no_proxy", {{"https_proxy", "http://p:1"}, {"no_proxy", "a.example"}}, {}, "https://a.example/", ""},
      {"NO_PROXY", {{"https_proxy", "http://p:1"}, {"NO_PROXY", ".example"}}, {}, "https://b.a.example/", ""},
      {"loopback", {{"https_proxy", "http://p:1"}}, {}, "https://127.0.0.1:9/", ""},
      {"--proxy ''", {{"https_proxy", "http://p:1"}}, "", "https://a.example/", ""},
      {"--proxy", {{"https_proxy", "http://p:1"}}, "http://o:1", "https://a.example/", "http://o:1"},
      {"--proxy for loopback too", {}, "http://o:1", "http://localhost:9/", "http://o:1"},
      {"the system", {}, {}, "https://a.example/", "http://system:8080"},
      {"the system after no_proxy", {{"no_proxy", "a.example"}}, {}, "https://a.example/", ""},
      {"the environment before the system", {{"http_proxy", "http://h:1"}}, {}, "https://a.example/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets an environment built from its own variables only, so no setting carries over
    // between cases.
    const Environment environment = [&c](const char* name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    SettingsOptions options;
    options.proxy = c.option;
    const RunSettings settings = MakeRunSettings(options, 2, environment, system);
    // The URL goes to ChooseProxy, so the scheme, no_proxy and loopback rules are applied per
    // transfer, not when the settings are built. In the last case http_proxy is set but the URL is
    // https: the result is "" and the system proxy is not consulted.
    EXPECT_EQ(ChooseProxy(settings.network, c.url).proxy, c.proxy);
  }
}

// The XDG variables where they are absolute paths, else under HOME.
#ifdef _WIN32
TEST(Settings, SyncPathsAreTheUsersApplicationDataFolders) {
  // Windows' own folders, whatever the environment says.
  const auto paths = MakeSyncPaths([](const char* name) -> std::optional<std::string> {
    // The lookup does answer XDG_CONFIG_HOME with "/cfg", yet the paths below end under Roaming
    // and Local. This shows the variable has no effect on Windows.
    if (std::string_view(name) == "XDG_CONFIG_HOME") return "/cfg";
    return std::nullopt;
  });
  // ASSERT stops the test before the optional is dereferenced if it is empty.
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->subscriptions.filename(), "subscriptions.toml");
  EXPECT_EQ(paths->subscriptions.parent_path().filename(), "Ombrik");
  EXPECT_EQ(paths->subscriptions.parent_path().parent_path().filename(), "Roaming");
  EXPECT_EQ(paths->stateFolder.filename(), "Ombrik");
  EXPECT_EQ(paths->stateFolder.parent_path().filename(), "Local");
  // The database is always state.sqlite directly inside the state folder.
  EXPECT_EQ(paths->stateDatabase, paths->stateFolder / "state.sqlite");
}
#else
TEST(Settings, SyncPathsFollowTheXdgBaseDirectories) {
  using Variables = std::map<std::string, std::string>;
  const struct {
    Variables variables;
    // nullopt means no paths can be made. In the fourth case XDG_CONFIG_HOME alone is absolute,
    // but with neither XDG_STATE_HOME nor HOME there is no state folder, so the whole result is
    // empty.
    std::optional<std::pair<std::string, std::string> > expected;  // subscriptions, state folder
  } cases[] = {
      {{{"HOME", "/home/li"}}, {{"/home/li/.config/ombrik/subscriptions.toml", "/home/li/.local/state/ombrik"}}},
      {{{"HOME", "/home/li"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_STATE_HOME", "/st"}},
       {{"/cfg/ombrik/subscriptions.toml", "/st/ombrik"}}},
      {{{"HOME", "/home/li"}, {"XDG_CONFIG_HOME", "relative"}, {"XDG_STATE_HOME", ""}},
       {{"/home/li/.config/ombrik/subscriptions.toml", "/home/li/.local/state/ombrik"}}},
      {{{"XDG_CONFIG_HOME", "/cfg"}}, std::nullopt},  // no state home, no HOME
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto paths = MakeSyncPaths([&c](const char* name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    });
    // Presence is compared first. The continue then skips the cases that expect nullopt, before
    // any dereference.
    ASSERT_EQ(paths.has_value(), c.expected.has_value());
    if (!paths) continue;
    EXPECT_EQ(paths->subscriptions, c.expected->first);
    EXPECT_EQ(paths->stateFolder, c.expected->second);
    // The database path is compared as a filesystem path joined onto the expected state folder,
    // e.g. "/st/ombrik" / "state.sqlite".
    EXPECT_EQ(paths->stateDatabase, std::filesystem::path(c.expected->second) / "state.sqlite");
  }
}
#endif

TEST(Texts, TheProgramsOwnLines) {
  // The count is passed as text and inserted unchanged. The next line shows an empty count giving
  // "共个" with nothing between.
  EXPECT_EQ(texts::ListCaption("250"), "音频列表（共250个）:");
  EXPECT_EQ(texts::ListCaption(""), "音频列表（共个）:");
  EXPECT_EQ(texts::DownloadingStatus(1, "/music/12AB.m4a"), "正在下载 1 /music/12AB.m4a");
  EXPECT_EQ(texts::DownloadedCount(4), "4 项下载完毕");
  // DownloadedStatus is DownloadedCount with two leading spaces, for the status line.
  EXPECT_EQ(texts::DownloadedStatus(4), "  4 项下载完毕");
  // The path comes first, then two spaces, then the failure mark. DownloadFailedBox starts with
  // the same line.
  EXPECT_EQ(texts::DownloadFailed("/m/a.wav"), "/m/a.wav  下载失败！");
  // Lines are broken by "\n" alone: the window's box turns that into what it needs.
  EXPECT_EQ(texts::DownloadFailedBox("/m/a.wav", "http://h/a.wav", "连接超时"),
            "/m/a.wav  下载失败！\nhttp://h/a.wav\n原因：连接超时");
}

}  // namespace
}  // namespace ombrik
