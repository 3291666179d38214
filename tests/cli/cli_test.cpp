// ombrik-cli as a user or a script meets it: the built program, run as a child process against
// the loopback album service, with real files in a temporary folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "album_service/album_service.h"
#include "album_service/albums.h"
#include "album_service/wav_tone.h"
#include "cli_child.h"
#include "proxies.h"
#include "temp_dir.h"
#include "wire_server.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>

namespace ombrik {
namespace {

namespace svc = albumservice;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::string Tone(const std::string& album, int track) { return svc::MakeWavTone(svc::ToneFor(album, track)); }

// A strict reader for the one shape --json writes: a flat object of string, integer and null
// values (a null reads as "null", a string never does here).
std::optional<std::map<std::string, std::string>> ParseFlatJsonObject(const std::string& s) {
  // The cursor is shared by the string reader below and the member loop, so each step starts where
  // the previous one stopped.
  std::size_t i = 0;
  // Reads one JSON string that must start at s[i] with a quote and leaves i just past the closing
  // quote. It fails on a raw control byte, a trailing backslash, an unknown escape or a missing
  // closing quote.
  const auto string = [&]() -> std::optional<std::string> {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::string value;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
      const auto byte = static_cast<unsigned char>(s[i]);
      // JSON forbids unescaped bytes below 0x20 inside a string, so a raw tab or newline in the
      // output makes the whole line unreadable here.
      if (byte < 0x20) return std::nullopt;
      if (s[i] != '\\') {
        value += s[i];
        continue;
      }
      // This steps from the backslash to the escape letter. A backslash as the very last byte
      // fails.
      if (++i >= s.size()) return std::nullopt;
      // The two views are parallel: the letter at index k of simple stands for the character at
      // index k of meaning. For example, 'n' at index 5 becomes a newline.
      const std::string_view simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
      if (const auto k = simple.find(s[i]); k != std::string_view::npos) {
        value += meaning[k];
      } else if (s[i] == 'u' && i + 4 < s.size() && s.compare(i + 1, 2, "00") == 0) {
        value += static_cast<char>(std::stoi(s.substr(i + 3, 2), nullptr, 16));
        i += 4;
      } else {
        return std::nullopt;
      }
    }
    // The loop ran off the end without a closing quote.
    if (i >= s.size()) return std::nullopt;
    // This skips the closing quote so the caller sees the byte after the string.
    ++i;
    return value;
  };
  std::map<std::string, std::string> object;
  // Empty input, or input not starting with '{', is rejected. The post-increment moves the cursor
  // past the brace.
  if (s.empty() || s[i++] != '{') return std::nullopt;
  // No whitespace is skipped anywhere, so only the compact form, with no spaces, is accepted.
  while (i < s.size() && s[i] != '}') {
    // A comma is required before every member except the first. An empty map means no member has
    // been read yet.
    if (!object.empty() && s[i++] != ',') return std::nullopt;
    const auto key = string();
    // The key must be followed directly by a colon.
    if (!key || i >= s.size() || s[i++] != ':') return std::nullopt;
    std::optional<std::string> value;
    if (i < s.size() && s[i] == '"') {
      value = string();
    } else if (s.compare(i, 4, "null") == 0) {
      value = "null";
      i += 4;
    } else {
      // An integer is taken as a run of digits and minus signs. A value such as true matches none
      // of the three forms and leaves value empty.
      const std::size_t start = i;
      while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-')) ++i;
      // For example, {"number":5} stores "#5", while {"number":"5"} stores "5", so the tests can
      // tell a number from a string.
      if (i > start) value = "#" + s.substr(start, i - start);  // '#' marks a number
    }
    // An unreadable value or a repeated key rejects the whole object. Because a repeat fails, the
    // map grows on every pass, which keeps the comma check above correct.
    if (!value || object.contains(*key)) return std::nullopt;
    object[*key] = *value;
  }
  // The loop must have stopped on the final '}' with nothing after it. For "{}", i is 1 and the
  // size is 2, so it passes. A trailing newline would fail, which is why callers split with Lines
  // first.
  if (i + 1 != s.size()) return std::nullopt;
  return object;
}

// One album service and one trusted certificate file are shared by the whole suite. Each test gets
// its own working folder in dir_.
class Cli : public ::testing::Test {
 protected:
  // Starts the shared service once, before any test of the suite, and writes the certificate that
  // Run passes with --cacert.
  static void SetUpTestSuite() {
    svc::ServiceOptions options;
    // A path named in heal_ answers its fault once; from then on it serves the tone.
    options.onRequest = [](const svc::RequestRecord& record) {
      std::lock_guard lock(healMutex_);
      // erase returns how many entries it removed, so only the first failing answer for a listed
      // path heals it, and it heals once.
      if (record.status >= 400 && heal_.erase(record.target) > 0) {
        // For a target such as "/fault/404/6000024/2.wav", the last slash precedes "2.wav" and the
        // one before it precedes "6000024". The album is the text between them.
        const auto slash = record.target.rfind('/');
        const std::string album = record.target.substr(record.target.rfind('/', slash - 1) + 1,
                                                       slash - record.target.rfind('/', slash - 1) - 1);
        // std::stoi reads the leading digits of "2.wav" as track 2. The path then serves that
        // track's tone to any later request.
        service_->SetFile(record.target, Tone(album, std::stoi(record.target.substr(slash + 1))));
      }
    };
    // The service lives on the heap so it can be created and destroyed with the suite rather than
    // with each test.
    service_ = new svc::AlbumService(options);
    trust_ = new TempDir;
    // Every Run of the suite passes this file, so the program trusts the shared service.
    caFile_ = Trust(*service_, *trust_);
  }
  // Writes the service's own certificate where the program can be told to trust it.
  static std::string Trust(const svc::AlbumService& service, const TempDir& dir) {
    // The port in the file name gives each service instance its own file. Tests that start their
    // own service write into the same trust_ folder.
    const std::string file = dir / ("ca-" + std::to_string(service.Port()) + ".pem");
    WriteFile(file, service.CertificatePem());
    return file;
  }
  // The pointers are reset after deletion so nothing dangling remains between suites.
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete trust_;
    trust_ = nullptr;
  }
  // The shared service keeps its request log across tests. Clearing it here makes FileRequests and
  // Requests show only this test's traffic.
  void SetUp() override { service_->ClearRequests(); }

  // Runs the program with --api-origin pointing at the service.
  Result Run(std::vector<std::string> args) {
    // The service origin and certificate are appended after the caller's arguments. The tests put
    // options after the positional link, as in ExitStatuses.
    args.push_back("--api-origin=" + service_->Origin());
    args.push_back("--cacert=" + caFile_);
    // Running in dir_ makes relative output paths land in this test's folder. Wait blocks until
    // the program exits.
    return Child(args, dir_.path().string()).Wait();
  }

  // Lists requests for files, leaving out the listing requests under /m-revision/. Each entry is
  // formatted as the tests expect, as in "GET /audio/6000024/1.wav 200".
  std::vector<std::string> FileRequests() const {
    std::vector<std::string> files;
    for (const auto& r : service_->Requests()) {
      if (!r.target.starts_with("/m-revision/")) files.push_back(svc::FormatRequest(r));
    }
    return files;
  }

  // Shared by all tests of the suite and owned by SetUpTestSuite and TearDownTestSuite.
  static svc::AlbumService* service_;
  // The folder holding a certificate file for each service that Trust is called with.
  static TempDir* trust_;
  static std::string caFile_;
  // Guards heal_, which both the request hook and the tests touch.
  static std::mutex healMutex_;
  // The paths whose next failing answer turns them into a working file.
  static std::set<std::string> heal_;
  TempDir dir_;
};
// Static members need one definition outside the class.
svc::AlbumService* Cli::service_ = nullptr;
TempDir* Cli::trust_ = nullptr;
std::string Cli::caFile_;
std::mutex Cli::healMutex_;
std::set<std::string> Cli::heal_;

TEST_F(Cli, ListsTheAlbumInListOrderByteForByte) {
  // A share link with a query and a fragment must still name album 1000250.
  const Result r = Run({"list", "https://www.ombrik-demo.example/album/1000250?from=share#top"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected;
  // List numbers count down: track 1 is listed as 250 and track 250 as 1, each with title 第n首 and
  // its play path on the service.
  for (int n = 1; n <= 250; ++n) {
    expected += std::to_string(251 - n) + "\t第" + std::to_string(n) + "首\t" + service_->Origin() + "/audio/1000250/" +
                std::to_string(n) + ".wav\n";
  }
  // The listing goes to stdout and the count header to stderr, so a script can read stdout alone.
  EXPECT_EQ(r.out, expected);
  // The count header, written in Chinese, carries the number of tracks, 250 here.
  EXPECT_EQ(r.err, "音频列表（共250个）:\n");
}

TEST_F(Cli, TitlesAreListedAsTheServiceSentThemInBothFormats) {
  // '+' is a space (the whole answer is percent-decoded), and every character is kept, whatever
  // the script; a byte that was no text shows as U+FFFD.
  const std::map<std::string, std::vector<std::string>> albums{
      {"2000001",
       {"A B 混音版", "100%纯音乐", "AB", "他说\"你好\"", "한국어 노래", "🎵 音符之歌", "上/下：A\\B*C?D<E>F|G",
        "春　天"}},
      {"2000003",
       {"第1集 🔥开篇", "제2화 한국어", "Ünïcödé ñ", "第4集 𠀀生僻字", "Cafe\u0301 cre\u0300me", "שלום עולם", "مرحبا 5",
        "坏\uFFFD字节"}}};
  // Two albums of awkward titles, each checked in both the tab and the JSON output.
  for (const auto& [album, titles] : albums) {
    SCOPED_TRACE(album);
    // The service's origin from the environment for one of the two.
    const Result tabs = Child({"list", album}, dir_.path().string(),
                              {{"OMBRIK_API_ORIGIN", service_->Origin()}, {"OMBRIK_CA_FILE", caFile_}})
                            .Wait();
    const Result json = Run({"list", "--json", album});
    ASSERT_EQ(tabs.status, 0) << tabs.err;
    ASSERT_EQ(json.status, 0) << json.err;
    const auto tabLines = Lines(tabs.out);
    const auto jsonLines = Lines(json.out);
    // One output line per track, so a title with a tab or newline inside would show up here as a
    // count mismatch.
    ASSERT_EQ(tabLines.size(), titles.size());
    ASSERT_EQ(jsonLines.size(), titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
      // Numbers descend with position: for 8 titles, i = 0 gives "8" and i = 7 gives "1".
      const std::string number = std::to_string(titles.size() - i);
      const std::string playPath = service_->Origin() + "/audio/" + album + "/" + std::to_string(i + 1) + ".wav";
      EXPECT_EQ(tabLines[i], number + "\t" + titles[i] + "\t" + playPath);
      // Each JSON line must pass the strict reader. The number comes back with its '#' mark and
      // the strings decoded.
      const auto object = ParseFlatJsonObject(jsonLines[i]);
      ASSERT_TRUE(object) << jsonLines[i];
      EXPECT_EQ(*object, (std::map<std::string, std::string>{
                             {"number", "#" + number}, {"title", titles[i]}, {"playPath", playPath}}));
    }
  }
}

TEST_F(Cli, GetWritesTheFilesTheWindowWrites) {
  // With one job, tracks finish in list order, so the stderr progress lines have a fixed order.
  const Result r = Run({"get", "6000004", "-o", "album", "-j", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  TempDir& d = dir_;
  // These names are sorted to match the sorted folder listing. The leading digit is the list
  // number, so track n is names[4 - n]; for example, track 1 is "4曲目1正常.wav".
  const std::vector<std::string> names{"1曲目4正常.wav", "2曲目3正常.wav", "3曲目2正常.wav", "4曲目1正常.wav"};
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(d.path() / "album")) {
    entries.push_back(e.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, names);
  for (int n = 1; n <= 4; ++n) {
    // Each saved file must equal, byte for byte, the tone the service sends for that track.
    EXPECT_EQ(ReadFile((d.path() / "album" / names[4 - n]).string()), Tone("6000004", n)) << names[4 - n];
  }
  // Not a terminal: one plain line per finished track, then the run's report.
  const auto lines = Lines(r.err);
  // Seven lines: the count header, four progress lines and two report lines.
  ASSERT_EQ(lines.size(), 7u) << r.err;
  EXPECT_EQ(lines[0], "音频列表（共4个）:");
  for (int i = 1; i <= 4; ++i) {
    // The i-th progress line is track i, whose name is names[4 - i]. Each line carries the file's
    // size, 31.3 KiB for these tones.
    EXPECT_TRUE(lines[i].starts_with("[" + std::to_string(i) + "/4] album/" + names[4 - i] + "  31.3 KiB")) << lines[i];
  }
  EXPECT_EQ(lines[5], "4 项下载完毕");
  EXPECT_EQ(lines[6], "全部完成！");
}

// A title with a double quote: kept on a file system that takes it, its full-width form with
// --windows-filenames.
TEST_F(Cli, WindowsFilenamesAskedFor) {
  const struct {
    std::vector<std::string> options;
    std::string name;
  } cases[] = {{{}, "5他说\"你好\".wav"}, {{"--windows-filenames"}, "5他说＂你好＂.wav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate folder per case keeps each case's file apart from the other's.
    TempDir folder(dir_.path());
    std::vector<std::string> args{"get", "2000001", "--items", "4", "-o", folder.path().string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Exactly one file, named with the raw quote or with its full-width form.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{c.name});
  }
}

TEST_F(Cli, ExitStatuses) {
  // Status 0 is a full success, 1 means some track failed, and 2 is a usage error or a listing
  // that could not be had.
  const struct Case {
    std::vector<std::string> args;
    int status;
    std::string errHas;
  } cases[] = {
      {{"list", "1000005"}, 0, "音频列表（共5个）:"},
      {{"get", "1000000"}, 0, "音频列表（共0个）:"},  // an empty album: nothing to fetch
      {{"--version"}, 0, ""},
      {{"get", "6000024"}, 1, "3曲目2不存在.wav  下载失败！ " + service_->Origin() + "/fault/404/6000024/2.wav"},
      {{"list", "3000002"}, 1, "网页Json数据格式不正确！"},               // page 2 is not JSON
      {{"get", "3000003"}, 1, "[150/150] 1  skipped: no file to fetch"},  // 10 listed tracks do not exist
      {{"list", ""}, 2, "专辑链接为空 或 专辑未找到！"},
      {{"get", "///"}, 2, "专辑链接为空 或 专辑未找到！"},
      {{"list", "99999"}, 2, "the service gave no track list for album 99999"},
      // Data without totalCount: the reason as sync gives it.
      {{"list", "4040405"},
       2,
       "the service gave no track list for album 4040405: the service's answer has no track count"},
      {{}, 2, "missing command"},
      {{"fetch", "1000005"}, 2, "unknown command"},
      {{"list"}, 2, "missing album link"},
      {{"list", "1", "2"}, 2, "too many arguments"},
      {{"list", "1000005", "--bogus"}, 2, "unknown option"},
      {{"get", "1000005", "--existing", "maybe"}, 2, "--existing takes"},
      {{"get", "1000005", "--retries", "-1"}, 2, "--retries takes"},
      {{"list", "1000005", "-o", "x"}, 2, "belong to get"},
      {{"get", "1000005", "-j", "17"}, 2, "--jobs takes"},
      {{"list", "1000005", "--no-continue"}, 2, "belong to get"},
  };
  // Each case runs against the shared service with the suite's certificate.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // For --version the expected text is empty, which find always locates.
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
  }
  // An unreachable service; a scheme other than http and https is refused before any request.
  Result r = Child({"list", "1000005", "--api-origin", "http://127.0.0.1:1"}, dir_.path().string()).Wait();
  EXPECT_EQ(r.status, 2);
  // The refusal is reported twice, once in the Chinese message and once in the plain-English
  // reason line.
  EXPECT_NE(r.err.find("网页Json数据格式不正确！  (connection refused)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no track list for album 1000005: connection refused"), std::string::npos) << r.err;
  r = Child({"list", "1000005", "--api-origin", "file:///etc"}, dir_.path().string()).Wait();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

TEST_F(Cli, CertificatesAreCheckedUnlessTrustedOrTurnedOff) {
  const std::string origin = "--api-origin=" + service_->Origin();
  // Without --cacert or OMBRIK_CA_FILE, the service's certificate is not trusted and the listing
  // fails with status 2.
  Result r = Child({"list", "1000005", origin}, dir_.path().string()).Wait();
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no track list for album 1000005: certificate not trusted"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("网页Json数据格式不正确！  (certificate not trusted)"), std::string::npos) << r.err;
  // The certificate check passes in four ways: a flag, an environment variable, or turning the
  // check off by flag or by variable.
  EXPECT_EQ(Child({"list", "1000005", origin, "--cacert", caFile_}, dir_.path().string()).Wait().status, 0);
  EXPECT_EQ(Child({"list", "1000005", origin}, dir_.path().string(), {{"OMBRIK_CA_FILE", caFile_}}).Wait().status, 0);
  EXPECT_EQ(Child({"list", "1000005", origin, "--insecure"}, dir_.path().string()).Wait().status, 0);
  EXPECT_EQ(Child({"list", "1000005", origin}, dir_.path().string(), {{"OMBRIK_INSECURE", "1"}}).Wait().status, 0);
}

TEST_F(Cli, HelpAndVersionGoToStandardOutput) {
  // The version line goes to stdout.
  Result r = Run({"--version"});
  EXPECT_EQ(r.out, "Ombrik 1.0.0.0\n");
  // Help given after a command still succeeds, goes to stdout and leaves stderr empty.
  r = Run({"get", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: ombrik-cli list LINK")) << r.out;
  EXPECT_NE(r.out.find("Exit status:"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, ExistingFilesAreKeptOrGivenNumberedNames) {
  // The first run fills dir_ with the four tracks of album 6000004.
  ASSERT_EQ(Run({"get", "6000004"}).status, 0);
  // Marks every file so a later overwrite would show.
  for (const auto& name : dir_.Entries()) WriteFile(dir_ / name, "old");
  // Clearing the log makes FileRequests show only the runs below.
  service_->ClearRequests();

  Result r = Run({"get", "6000004", "--existing", "keep"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FileRequests(), std::vector<std::string>{});  // nothing fetched
  // The list number of track 2 is 3, so its progress line is [2/4] with file 3曲目2正常.wav.
  EXPECT_NE(r.err.find("[2/4] ./3曲目2正常.wav  kept (already there)"), std::string::npos) << r.err;
  for (const auto& name : dir_.Entries()) EXPECT_EQ(ReadFile(dir_ / name), "old") << name;

  // "number" keeps the old file and saves the new one with a (1) suffix.
  r = Run({"get", "6000004", "--existing", "number"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "1曲目4正常.wav"), "old");
  EXPECT_EQ(ReadFile(dir_ / "1曲目4正常(1).wav"), Tone("6000004", 4));
  // Four old files plus four numbered ones.
  EXPECT_EQ(dir_.Entries().size(), 8u);
}

TEST_F(Cli, ANotFoundTrackIsNeverRetriedAndSaysWhy) {
  // The path would heal if asked again, but a 404 is no failure that heals by itself.
  const std::string path = "/fault/404/6000024/2.wav";
  {
    // The request hook reads heal_ too, so the insert is locked.
    std::lock_guard lock(healMutex_);
    // Once healed, a retry of this path would succeed. One request for it below therefore shows
    // that no retry was made.
    heal_.insert(path);
  }
  // ResetFile here and at the end keeps this path's state from carrying into other tests.
  service_->ResetFile(path);
  const Result r = Run({"get", "6000024", "--retries", "3", "-j", "1"});
  EXPECT_EQ(r.status, 1) << r.err;
  // Three retries were allowed, yet the 404 path was asked for once, and the other tracks still
  // came.
  EXPECT_EQ(FileRequests(), (std::vector<std::string>{"GET /audio/6000024/1.wav 200", "GET " + path + " 404",
                                                      "GET /audio/6000024/3.wav 200", "GET /audio/6000024/4.wav 200"}));
  EXPECT_NE(r.err.find("3曲目2不存在.wav  下载失败！ " + service_->Origin() + path + "  (HTTP 404)"), std::string::npos)
      << r.err;
  // A track that failed leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "3曲目2不存在.wav"));
  service_->ResetFile(path);
}

TEST_F(Cli, AStopSignalMidFileLeavesNoPartialFileAndTriesNoMoreTracks) {
  // Album 6000099: track 8 (list number 2) stalls after its headers, track 9 comes after it.
  const std::string stalled = "2曲目8 停滞.wav";
  // The exit status is 128 plus the signal: SIGINT (2) gives 130 and SIGTERM (15) gives 143.
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(signal);
    // The stalled track's file already exists. An interrupted download must leave it as it was.
    WriteFile(dir_ / stalled, "the old file");
    service_->ClearRequests();
    // Child is used directly rather than Run so the test can signal the program while it runs.
    Child child(
        {"get", "6000099", "-j", "1", "--retries", "0", "--api-origin", service_->Origin(), "--cacert", caFile_},
        dir_.path().string());
    // The deadline bounds the wait if the stall never starts. The assertion below then reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls the service's log for the request to the stalling track.
    const auto stallStarted = [] {
      for (const auto& r : service_->Requests()) {
        if (r.target == "/fault/stall/6000099/8.wav") return true;
      }
      return false;
    };
    while (!stallStarted() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(stallStarted());
    // A short wait so the program is blocked mid-transfer when the signal arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the transfer is waiting now
    child.Signal(signal);
    const Result r = child.Wait();
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(ReadFile(dir_ / stalled), "the old file");
    // No temporary .part file is left in the folder.
    for (const auto& name : dir_.Entries()) EXPECT_FALSE(name.ends_with(".part")) << name;
    // Track 9 follows the stalled track, and it is never asked for.
    for (const auto& request : FileRequests()) EXPECT_EQ(request.find("/9.wav"), std::string::npos) << request;
    // The interrupted track is not reported as failed, and the run never reports completion.
    EXPECT_EQ(r.err.find(stalled + "  下载失败"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("全部完成"), std::string::npos) << r.err;
  }
}

TEST_F(Cli, AKilledDownloadIsContinuedWhereItStopped) {
  // A slow service, so that the first run can be killed with a track half written.
  svc::ServiceOptions slow;
  // At 16 KiB a second, a track of about 31 KiB takes about two seconds, long enough to kill the
  // run partway through.
  slow.fileBytesPerSecond = 16 * 1024;
  svc::AlbumService service(slow);
  const std::vector<std::string> args{"get",          "6000004",        "-j",       "1",
                                      "--api-origin", service.Origin(), "--cacert", Trust(service, *trust_)};
  const std::string first = "/audio/6000004/1.wav";
  // Returns the bytes sent for the last recorded request to track 1.
  const auto sentOfFirst = [&service, &first] {
    std::uint64_t sent = 0;
    for (const auto& r : service.Requests()) {
      if (r.target == first) sent = r.bytesSent;
    }
    return sent;
  };
  {
    Child child(args, dir_.path().string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The program is killed once at least 8 KiB of track 1 has gone out, or at the deadline.
    while (sentOfFirst() < 8 * 1024 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be caught, so the program gets no chance to tidy up and the .part file stays.
    child.Signal(SIGKILL);
    // 128 + 9 = 137.
    EXPECT_EQ(child.Wait().status, 128 + SIGKILL);
  }
  const std::string name = "4曲目1正常.wav";
  const std::string tone = Tone("6000004", 1);
  // The .part file holds what arrived before the kill.
  const std::string part = ReadFile(dir_ / (name + ".part"));
  // The part is at least 1 KiB, shorter than the whole tone, and an exact prefix of it.
  ASSERT_GE(part.size(), 1024u);
  ASSERT_LT(part.size(), tone.size());
  EXPECT_EQ(part, tone.substr(0, part.size()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / name));

  // Clearing the log lets the resumed request be found alone.
  service.ClearRequests();
  const Result r = Child(args, dir_.path().string()).Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / name), tone);
  // Only the missing bytes were asked for, and only they came.
  const auto requests = service.Requests();
  // The first request for track 1 in the second run.
  const auto resumed =
      std::find_if(requests.begin(), requests.end(), [&first](const auto& q) { return q.target == first; });
  ASSERT_NE(resumed, requests.end());
  // The Range header starts where the part ends. For a 9000-byte part it would read "bytes=9000-".
  EXPECT_EQ(resumed->range, "bytes=" + std::to_string(part.size()) + "-");
  // A 206 answer means the service sent only the asked range.
  EXPECT_EQ(resumed->status, 206);
  // Only the missing bytes crossed the wire.
  EXPECT_EQ(resumed->bytesSent, tone.size() - part.size());
  EXPECT_NE(r.err.find("[1/4] ./" + name + "  31.3 KiB"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(resumed at "), std::string::npos) << r.err;
  for (const auto& entry : dir_.Entries()) EXPECT_FALSE(entry.ends_with(".part")) << entry;
}

TEST_F(Cli, JobsRunTransfersAtOnce) {
  // Every file answer waits a second: transfers that run at once wait together.
  svc::ServiceOptions delayed;
  // Every file answer is held for a second, so concurrent transfers overlap in DelayedAnswers.
  delayed.fileDelay = std::chrono::milliseconds(1000);
  svc::AlbumService service(delayed);
  for (const int jobs : {1, 3}) {
    SCOPED_TRACE(jobs);
    TempDir out;
    Child child({"get", "6000004", "-j", std::to_string(jobs), "--api-origin", service.Origin(), "--cacert",
                 Trust(service, *trust_)},
                out.path().string());
    // The highest count of held answers seen at once.
    int most = 0;
    // Part files are made ahead of their transfers: only the renamed files count.
    const auto fetched = [&out] {
      const std::vector<std::string> entries = out.Entries();
      return std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return !e.ends_with(".part"); });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Samples every 20 ms until all four files exist or the deadline passes.
    while (fetched() < 4 && std::chrono::steady_clock::now() < deadline) {
      most = std::max(most, service.DelayedAnswers());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Result r = child.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    // The peak must equal the job count. With 3 jobs and 4 tracks, three answers wait together.
    EXPECT_EQ(most, jobs);
    EXPECT_EQ(out.Entries().size(), 4u);
  }
}

TEST_F(Cli, RetriesWaitAsAskedAndEveryFailureSaysWhy) {
  // Album 6000105: 6 answers 429 with Retry-After: 1 once, 8 answers 503 once, 9 always asks to
  // come back in an hour.
  service_->ResetFetchCounts();
  // --items 6,8-9 picks positions 6, 8 and 9, with two retries each.
  const Result r = Run({"get", "6000105", "--items", "6,8-9", "--retries", "2", "--json"});
  // Status 1 because track 9 fails.
  EXPECT_EQ(r.status, 1) << r.err;
  // The 429 answer's Retry-After of 1 second becomes the wait of the first retry.
  EXPECT_NE(r.err.find("retry 1 in 1.0 s: HTTP 429"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": HTTP 503"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("下载失败！ " + service_->Origin() +
                       "/fault/retry-long/6000105/9.wav  (HTTP 429, asked to retry after 3600 s)"),
            std::string::npos)
      << r.err;
  // JSON records keyed by title, one per picked track.
  std::map<std::string, std::map<std::string, std::string>> byOutcome;
  for (const auto& line : Lines(r.out)) {
    const auto object = ParseFlatJsonObject(line);
    ASSERT_TRUE(object) << line;
    byOutcome[object->at("title")] = *object;
  }
  ASSERT_EQ(byOutcome.size(), 3u) << r.out;
  for (const auto& [title, object] : byOutcome) {
    SCOPED_TRACE(title);
    // Track 9 is the one that fails.
    const bool failed = title.starts_with("曲目9");
    EXPECT_EQ(object.at("outcome"), failed ? "failed" : "fetched");
    // A successful track has a JSON null reason, which the reader gives as "null".
    EXPECT_EQ(object.at("reason"), failed ? "HTTP 429, asked to retry after 3600 s" : "null");
    if (!failed) {
      // bytes is a number, '#'-marked by the reader, and must equal the saved file's size.
      EXPECT_EQ(object.at("bytes"), "#" + std::to_string(ReadFile((dir_.path() / object.at("path")).string()).size()));
    }
  }
  const auto requests = FileRequests();
  // A request to come back in an hour gets no retry, though two were allowed.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& q) { return q.find("/9.wav") != std::string::npos; }),
            1);
}

TEST_F(Cli, ItemsPickTracksByPosition) {
  const struct Case {
    std::string items;
    // Positions count from 1 in album order. Album 1000005 has 5 tracks, so position p is listed
    // as 6 - p; for example, "2-3,5" gives 4, 3 and 1.
    std::vector<std::string> numbers;  // as listed; empty with status 2 for a usage error
  } cases[] = {
      {"1", {"5"}},       {"2-3,5", {"4", "3", "1"}},
      {"4-", {"2", "1"}}, {"3-3,1-1", {"5", "3"}},  // list order, whatever the order asked
      {"9-", {}},                                   // past the end: nothing
      {"", {}},           {"0", {}},
      {"3-1", {}},        {"1,", {}},
      {",1", {}},         {"a", {}},
      {"-3", {}},         {"1-2-3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    const Result r = Run({"list", "1000005", "--items", c.items});
    // An empty expectation means a usage error, except "9-", which is valid and simply matches
    // nothing.
    const bool usage = c.numbers.empty() && c.items != "9-";
    EXPECT_EQ(r.status, usage ? 2 : 0) << r.err;
    if (usage) {
      EXPECT_NE(r.err.find("--items takes"), std::string::npos) << r.err;
      continue;
    }
    std::vector<std::string> numbers;
    // The list number is the first tab-separated field.
    for (const auto& line : Lines(r.out)) numbers.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(numbers, c.numbers);
  }
  // get fetches only those, and succeeds when they all arrive.
  const Result r = Run({"get", "6000024", "--items", "1,3-"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only three files, named by their list numbers.
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"1曲目4正常.wav", "2曲目3正常.wav", "4曲目1正常.wav"}));
}

TEST_F(Cli, NamesKeepEveryCharacterOfTheirTitles) {
  // Spaces go, as always, and so does what was no text; the rest stays, in a folder whose own
  // name is beyond one code page as well.
  const Result get = Run({"get", "2000003", "-o", "专辑 🎵"});
  ASSERT_EQ(get.status, 0) << get.err;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "专辑 🎵")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Spaces and U+FFFD are removed. The combining accents, right-to-left text and characters beyond
  // the BMP are kept. The list is in sorted byte order.
  EXPECT_EQ(names,
            (std::vector<std::string>{"1坏字节.wav", "2مرحبا5.wav", "3שלוםעולם.wav", "4Cafe\u0301cre\u0300me.wav",
                                      "5第4集𠀀生僻字.wav", "6Ünïcödéñ.wav", "7제2화한국어.wav", "8第1集🔥开篇.wav"}));
}

TEST_F(Cli, OnlyAudioIsSaved) {
  // Album 6000200: a good file, an HTML page, a JSON error, an empty answer, HTML sent as
  // audio/mpeg, a good file.
  const Result r = Run({"get", "6000200", "--json", "-j", "2"});
  // Status 1 because four of the six tracks are refused.
  EXPECT_EQ(r.status, 1) << r.err;
  std::map<std::string, std::string> reasons;
  for (const auto& line : Lines(r.out))
    reasons[ParseFlatJsonObject(line)->at("title")] = ParseFlatJsonObject(line)->at("reason");
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{{"曲目1 正常", "null"},
                                                         {"曲目2 网页", "not audio (text/html)"},
                                                         {"曲目3 错误信息", "not audio (application/json)"},
                                                         {"曲目4 空内容", "empty answer"},
                                                         {"曲目5 伪装网页", "not audio (text/html)"},
                                                         {"曲目6 正常", "null"}}));
  // Only the two good tracks are saved, listed as 6 and 1.
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"1曲目6正常.wav", "6曲目1正常.wav"}));
  EXPECT_NE(r.err.find("5曲目2网页.wav  下载失败！ " + service_->Origin() +
                       "/fault/html/6000200/2.wav  (not audio (text/html))"),
            std::string::npos)
      << r.err;
}

TEST_F(Cli, FileNameFormats) {
  const auto names = [](const TempDir& dir) { return dir.Entries(); };
  {
    // {index:02} pads the album position to two digits: 1 becomes "01".
    const Result r = Run({"get", "6000004", "--filename", "{index:02} - {title} [{album}].{ext}"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(dir_), (std::vector<std::string>{"01 - 曲目1正常 [6000004].wav", "02 - 曲目2正常 [6000004].wav",
                                                     "03 - 曲目3正常 [6000004].wav", "04 - 曲目4正常 [6000004].wav"}));
  }
  {
    // --items keeps each track's place in the album.
    TempDir out;
    // With --items 3, {index} is still 3 and {count} stays 4, so the file is 3of4.wav.
    const Result r = Child({"get", "6000004", "--items", "3", "--filename", "{index}of{count}.{ext}", "--api-origin",
                            service_->Origin(), "--cacert", caFile_},
                           out.path().string())
                         .Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(out), std::vector<std::string>{"3of4.wav"});
  }
  {
    // Album 2000004 has one title twice: the later track does not take the earlier one's file.
    TempDir out;
    // {title} alone makes a repeated title give the same file name for two tracks.
    const std::vector<std::string> base{"get", "2000004",      "--filename",       "{title}.{ext}", "--json", "-j",
                                        "1",   "--api-origin", service_->Origin(), "--cacert",      caFile_};
    Result r = Child(base, out.path().string()).Wait();
    // The later track with the repeated title is refused, so the run ends with status 1.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(names(out), (std::vector<std::string>{"第1集开篇.wav", "第2集.wav"}));
    // The refusal's reason names the track that already took the name.
    EXPECT_NE(r.out.find("\"reason\":\"same file name as track 3\""), std::string::npos) << r.out;
    std::vector<std::string> numbered = base;
    // With --existing number, the later track is saved with a (1) suffix and the run succeeds.
    numbered.insert(numbered.end(), {"--existing", "number"});
    TempDir other;
    r = Child(numbered, other.path().string()).Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(other), (std::vector<std::string>{"第1集开篇(1).wav", "第1集开篇.wav", "第2集.wav"}));
  }
  // Each of these formats is refused before any download: an unknown field, a bad padding, a name
  // that would be the same for every track, and a slash.
  for (const auto& [format, says] :
       std::vector<std::pair<std::string, std::string>>{{"{tilte}.{ext}", "unknown field {tilte}"},
                                                        {"{index:3}.{ext}", "bad padding"},
                                                        {"fixed.{ext}", "every track"},
                                                        {"{album}/{title}.{ext}", "'/'"}}) {
    SCOPED_TRACE(format);
    const Result r = Run({"get", "6000004", "--filename", format});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--filename: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
}

TEST_F(Cli, TagsGoIntoTheFilesWhenAskedFor) {
  // Tags come from the title, the --album and --artist values, and the track's position.
  Result r = Run({"get", "6000004", "--items", "1", "--embed-metadata", "--album", "古琴 🎵", "--artist", "某人",
                  "--filename", "{index}.{ext}", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The JSON record says the file was tagged.
  EXPECT_NE(r.out.find("\"tagged\":true"), std::string::npos) << r.out;
  const std::string file = dir_ / "1.wav";
  {
    // TagLib reads the tags back. to8Bit(true) yields UTF-8, so the emoji and Chinese compare as
    // written.
    TagLib::FileRef ref(file.c_str());
    ASSERT_FALSE(ref.isNull());
    EXPECT_EQ(ref.tag()->title().to8Bit(true), "曲目1 正常");
    EXPECT_EQ(ref.tag()->album().to8Bit(true), "古琴 🎵");
    EXPECT_EQ(ref.tag()->artist().to8Bit(true), "某人");
    EXPECT_EQ(ref.tag()->track(), 1u);
  }
  // Without the option nothing is tagged, and the tags' own options need it.
  r = Run({"get", "6000004", "--items", "2", "--json"});
  // Without --embed-metadata the record has no tagged field at all.
  EXPECT_EQ(r.out.find("tagged"), std::string::npos) << r.out;
  // --album without --embed-metadata is a usage error that names the missing option.
  r = Run({"get", "6000004", "--album", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--embed-metadata"), std::string::npos) << r.err;
}

TEST_F(Cli, TheDownloadArchiveFetchesATrackOnceWhereverItsFileWent) {
  const std::string archive = dir_ / "fetched.txt";
  Result r = Run({"get", "6000004", "-o", "a", "--download-archive", archive});
  ASSERT_EQ(r.status, 0) << r.err;
  // One archive line per fetched track.
  EXPECT_EQ(Lines(ReadFile(archive)).size(), 4u);
  // The files move away, and a line is damaged; the next run fetches nothing again.
  std::filesystem::rename(dir_.path() / "a", dir_.path() / "moved");
  WriteFile(archive, ReadFile(archive) + "not a record\n");
  service_->ClearRequests();
  r = Run({"get", "6000004", "-o", "a", "--download-archive", archive, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Nothing is fetched, though folder a is now empty.
  EXPECT_TRUE(FileRequests().empty());
  // The bad line is skipped with a warning rather than ending the run.
  EXPECT_NE(r.err.find("line 5 skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[1/4] 4 曲目1 正常  in archive"), std::string::npos) << r.err;
  for (const auto& line : Lines(r.out)) EXPECT_EQ(ParseFlatJsonObject(line)->at("outcome"), "in archive") << line;
  // No file was written again into folder a.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "a" / "1曲目4正常.wav"));

  // Two runs at once on one archive: the second stops before it asks for anything.
  svc::ServiceOptions slow;
  // A two-second hold keeps the first run busy, with the archive in use, while the second starts.
  slow.fileDelay = std::chrono::seconds(2);
  svc::AlbumService service(slow);
  const std::string other = dir_ / "other.txt";
  Child first({"get", "6000004", "-o", "b", "--download-archive", other, "--api-origin", service.Origin(), "--cacert",
               Trust(service, *trust_)},
              dir_.path().string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits until the first run has a file answer held, so it is surely running.
  while (service.DelayedAnswers() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The second run on the same archive ends with status 2 and the message checked below.
  r = Run({"get", "6000004", "-o", "c", "--download-archive", other});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("locked by another run"), std::string::npos) << r.err;
  // The first run still finishes normally.
  EXPECT_EQ(first.Wait().status, 0);
}

TEST_F(Cli, APaceAProxyAndPausesBetweenPages) {
  // 5 tracks of about 31 KiB at 32 KiB a second: never faster than the pace, but for a tenth
  // of a second's worth at the start and one read's at the end.
  const auto started = std::chrono::steady_clock::now();
  // Three jobs under one 32 KiB-per-second limit.
  Result r = Run({"get", "1000005", "-j", "3", "--limit-rate", "32K", "-o", "paced"});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r.status, 0) << r.err;
  std::uintmax_t bytes = 0;
  for (int n = 1; n <= 5; ++n) {
    const std::string name = std::to_string(6 - n) + "第" + std::to_string(n) + "首.wav";
    EXPECT_EQ(ReadFile((dir_.path() / "paced" / name).string()), Tone("1000005", n)) << name;
    bytes += Tone("1000005", n).size();
  }
  // The least time is total bytes over 32768 less 0.2 s of slack. For five tones of about 31 KiB,
  // that is about 4.8 s less 0.2 s.
  EXPECT_GE(std::chrono::duration<double>(took).count(), static_cast<double>(bytes) / (32 * 1024) - 0.2);

  // Both kinds of proxy carry the listing and the files; a proxy that is not there fails them.
  const testing::ProxySet proxies;
  // An empty error means all three proxies started.
  ASSERT_EQ(proxies.error(), "");
  // An https proxy is trusted as the servers are: its certificate joins the bundle.
  const std::string bundle = dir_ / "bundle.pem";
  // The bundle holds both the service's and the TLS proxy's certificates, since the program is
  // given only one --cacert.
  WriteFile(bundle, service_->CertificatePem() + proxies.tls.certificatePem());
  // An HTTP proxy, a SOCKS5 proxy and an HTTPS proxy each carry a full get.
  for (const std::string& proxy : {"http://" + proxies.http.address(), "socks5h://" + proxies.socks.address(),
                                   "https://localhost:" + std::to_string(proxies.tls.port())}) {
    SCOPED_TRACE(proxy);
    TempDir out;
    r = Child({"get", "6000004", "--proxy", proxy, "--api-origin", service_->Origin(), "--cacert", bundle},
              out.path().string())
            .Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(out.Entries().size(), 4u);
  }
  // A free port has no listener, so the proxy is unreachable and the listing fails.
  r = Run({"list", "1000005", "--proxy", "http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort())});
  EXPECT_EQ(r.status, 2) << r.err;

  // Three pauses between the probe and the three pages.
  const auto listed = std::chrono::steady_clock::now();
  // Album 1000250 takes a probe and three pages, so three pauses of 0.3 s make at least 0.9 s.
  r = Run({"list", "1000250", "--sleep-requests", "0.3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(std::chrono::steady_clock::now() - listed, std::chrono::milliseconds(900));

  // Each bad value is a usage error, status 2.
  for (const auto& [option, value] : std::vector<std::pair<std::string, std::string>>{{"--limit-rate", "100"},
                                                                                      {"--limit-rate", "2X"},
                                                                                      {"--proxy", "ftp://127.0.0.1:1"},
                                                                                      {"--sleep-requests", "-1"},
                                                                                      {"--sleep-requests", "0.1234"}}) {
    SCOPED_TRACE(option + " " + value);
    EXPECT_EQ(Run({"get", "1000005", option, value}).status, 2);
  }
}

// The environment's proxy, seen by a recording proxy on loopback: it carries a host that is
// not loopback (a made-up name only the proxy hears of), never the loopback service; -v tells
// which, the password hidden.
TEST_F(Cli, TheEnvironmentsProxyCarriesOtherHostsAndVerboseHidesItsPassword) {
  // The recording proxy answers 404 to everything, so the listing through it fails.
  testing::WireServer proxy(
      [](const testing::WireRequest&) { return testing::WireReply{testing::HttpResponse(404, "Not Found", {}, "")}; });
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  // Both upper- and lower-case variable names are set, carrying a user and password.
  const std::map<std::string, std::string> environment{{"HTTP_PROXY", "http://user:s3cret@" + address},
                                                       {"https_proxy", "http://user:s3cret@" + address}};
  // album.test is not loopback, so the environment's proxy must carry the request. With no
  // retries, the run ends quickly.
  Result r = Child({"list", "1000005", "-v", "--retries", "0", "--api-origin", "http://album.test:9"},
                   dir_.path().string(), environment)
                 .Wait();
  // The proxy's 404 leaves no track list, so the status is 2.
  EXPECT_EQ(r.status, 2) << r.err;
  const std::size_t carried = proxy.Requests().size();
  ASSERT_GE(carried, 1u);
  for (const testing::WireRequest& request : proxy.Requests()) {
    // An absolute-form target shows the request was sent to the proxy for the named host.
    EXPECT_TRUE(request.target.starts_with("http://album.test:9/m-revision/")) << request.target;
    // Every carried request sends the proxy credentials in Proxy-Authorization.
    EXPECT_EQ(request.Header("Proxy-Authorization"), "Basic dXNlcjpzM2NyZXQ=");
  }
  // The verbose line names the proxy with its password masked.
  EXPECT_NE(r.err.find("http://album.test:9 through the proxy http://user:***@" + address + " (the environment)"),
            std::string::npos)
      << r.err;
  // The password appears nowhere on stderr.
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;

  // Same environment, but the target is the loopback service.
  r = Child({"get", "6000004", "-v", "--api-origin", service_->Origin(), "--cacert", caFile_}, dir_.path().string(),
            environment)
          .Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  // No new request reached the proxy.
  EXPECT_EQ(proxy.Requests().size(), carried);
  // The verbose line says the service was reached directly.
  EXPECT_NE(r.err.find(service_->Origin() + " directly"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ombrik
