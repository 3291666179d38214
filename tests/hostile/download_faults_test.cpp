// Transfer and disk faults in the middle of a download: the track fails with its reason, no
// partial file is left, an existing file keeps its bytes, the next track proceeds.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "download/commit_hooks.h"
#include "download/download.h"
#include "temp_dir.h"
#include "testsupport/loopback_server.h"

namespace ombrik {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A WAV file's start, so that it is taken for the audio it stands for.
const std::string kTone = std::string("RIFF\xF8\x0F\0\0WAVE", 12) + std::string(4084, 't');

// A raw TCP listener on loopback for answers no HTTP server library would give.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0 || stop_) {
          if (client >= 0) ::close(client);
          return;
        }
        serve_(client);
      }
    });
  }
  ~RawServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

void ReadRequest(int fd) {
  char buf[4096];
  std::string got;
  while (got.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// Half a body, then a TCP reset instead of an orderly close.
void ResetMidBody(int fd) {
  ReadRequest(fd);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const std::string half(50000, '\0');  // binary, as audio is
  ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

class DownloadFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/tone.wav",
                         [](const httplib::Request&, httplib::Response& res) { res.set_content(kTone, "audio/wav"); });
    server_.server().Get("/big.wav", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(512 * 1024, '\0'), "audio/wav");
    });
    server_.server().Get("/loop.wav",
                         [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop.wav"); });
    server_.server().Get("/to-file.wav", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname");
    });
    // One byte a second, for as long as the client listens.
    server_.server().Get("/drip.wav", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(30, "audio/wav", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return sink.write("\0", 1);
      });
    });
    // Slow but steady: finishes inside one stall period.
    server_.server().Get("/slow.wav", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kTone.size(), "audio/wav", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return sink.write(kTone.data() + offset, std::min<std::size_t>(1024, kTone.size() - offset));
      });
    });
    server_.Start();
  }

  // Three seconds to connect, two without a byte.
  static DownloadOptions Options() {
    DownloadOptions options;
    options.fetch.network.connectTimeout = std::chrono::milliseconds(3000);
    options.fetch.network.stallTimeout = std::chrono::milliseconds(2000);
    return options;
  }

  // The tracks as a listing gives them: numbered downward, titled "t", so named "<number>t.wav".
  static std::vector<Track> Tracks(const std::vector<std::string>& urls) {
    std::vector<Track> tracks;
    for (std::size_t i = 0; i < urls.size(); ++i) tracks.push_back({std::to_string(urls.size() - i), "t", urls[i]});
    return tracks;
  }

  static std::set<std::string> Entries(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }

  testsupport::LoopbackServer server_;
  TempDir dir_;
};

// Each fault sits between two good tracks and over a file the user already has.
TEST_F(DownloadFaults, TransferFaultsFailTheTrackAndKeepTheOldFile) {
  RawServer reset(ResetMidBody);
  const std::string tlsToPlain =
      "https://127.0.0.1:" + server_.BaseUrl().substr(server_.BaseUrl().rfind(':') + 1) + "/tone.wav";
  struct Case {
    const char* what;
    std::string url;
    FailureCause cause;
  } cases[] = {
      {"reset mid-body", reset.Url("/reset.wav"), FailureCause::Reset},
      {"TLS handshake with a plain HTTP server", tlsToPlain, FailureCause::Tls},
      {"redirect loop", Url("/loop.wav"), FailureCause::Other},
      {"redirect to a local file", Url("/to-file.wav"), FailureCause::SchemeRefused},
      {"one byte a second", Url("/drip.wav"), FailureCause::Timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    WriteFile(dir_ / "2t.wav", "the user's file");
    DownloadEvents events;
    const auto started = std::chrono::steady_clock::now();
    const std::vector<TrackReport> reports =
        DownloadTracks(Tracks({Url("/tone.wav"), c.url, Url("/tone.wav")}), dir_.path(), Options(), events);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"1t.wav", "2t.wav", "3t.wav"}));
    EXPECT_EQ(ReadFile(dir_ / "2t.wav"), "the user's file");
    EXPECT_EQ(ReadFile(dir_ / "1t.wav"), kTone);
    EXPECT_EQ(ReadFile(dir_ / "3t.wav"), kTone);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0].ok());
    EXPECT_TRUE(reports[2].ok());
    EXPECT_EQ(reports[1].outcome, TrackOutcome::Failed);
    EXPECT_EQ(reports[1].failure.cause, c.cause);
    EXPECT_EQ(reports[1].path, dir_.path() / "2t.wav");
    // Within a couple of stall periods, not the drip's 30 s.
    EXPECT_LT(took, std::chrono::seconds(10));
  }

  // A slow server that keeps moving is no fault.
  DownloadEvents events;
  const std::vector<TrackReport> slow = DownloadTracks(Tracks({Url("/slow.wav")}), dir_.path(), Options(), events);
  EXPECT_TRUE(slow[0].ok());
  EXPECT_EQ(ReadFile(dir_ / "1t.wav"), kTone);
}

// A small file system of its own, for faults that need the disk itself to change.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, const char* size) : at_(at) {
    std::filesystem::create_directory(at_);
    const std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool SetReadOnly(bool readOnly) {
    return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

TEST_F(DownloadFaults, AFullDiskFailsTheTrackAndTheNextOneStillFits) {
  const std::filesystem::path music = dir_.path() / "music";
  SmallDisk disk(music, "256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  WriteFile((music / "2t.wav").string(), "the user's file");
  DownloadEvents events;
  const std::vector<TrackReport> reports =
      DownloadTracks(Tracks({Url("/big.wav"), Url("/tone.wav")}), music, Options(), events);
  EXPECT_EQ(Entries(music), (std::set<std::string>{"1t.wav", "2t.wav"}));
  EXPECT_EQ(ReadFile((music / "2t.wav").string()), "the user's file");
  EXPECT_EQ(ReadFile((music / "1t.wav").string()), kTone);
  EXPECT_EQ(reports[0].failure.cause, FailureCause::DiskFull);
  EXPECT_TRUE(reports[1].ok());
}

TEST_F(DownloadFaults, AFolderMadeReadOnlyBetweenTracks) {
  const std::filesystem::path music = dir_.path() / "music";
  SmallDisk disk(music, "4m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  WriteFile((music / "2t.wav").string(), "the user's file");
  // Read-only after the first track; writable again once the second one has failed. A run begins
  // its next tracks while one is flushed, and the system refuses a read-only mount while files
  // are open for writing, so each track is a run of its own here.
  const std::vector<Track> tracks = Tracks({Url("/tone.wav"), Url("/tone.wav"), Url("/tone.wav")});
  std::vector<TrackReport> reports;
  for (std::size_t track = 0; track < tracks.size(); ++track) {
    DownloadEvents events;
    reports.push_back(DownloadTracks(std::span(tracks).subspan(track, 1), music, Options(), events).front());
    ASSERT_TRUE(disk.SetReadOnly(track == 0));
  }
  EXPECT_EQ(Entries(music), (std::set<std::string>{"1t.wav", "2t.wav", "3t.wav"}));
  EXPECT_EQ(ReadFile((music / "2t.wav").string()), "the user's file");
  EXPECT_EQ(ReadFile((music / "1t.wav").string()), kTone);
  EXPECT_EQ(ReadFile((music / "3t.wav").string()), kTone);
  EXPECT_EQ(reports[1].failure.cause, FailureCause::Permission);
  EXPECT_TRUE(reports[0].ok());
  EXPECT_TRUE(reports[2].ok());
}

TEST_F(DownloadFaults, ATargetReplacedByAFolderWhileItsFileArrives) {
  // The folder takes the name after the track began, just before its file would be renamed.
  const DownloadOptions options = Options();
  const ScopedCommitHooks hooks({.beforeCommit = [this](const std::filesystem::path& target) {
    if (target.filename() == "2t.wav") {
      std::filesystem::create_directory(dir_ / "2t.wav");
      WriteFile(dir_ / "2t.wav/inside", "kept");
    }
  }});
  DownloadEvents events;
  const std::vector<TrackReport> reports =
      DownloadTracks(Tracks({Url("/tone.wav"), Url("/tone.wav"), Url("/tone.wav")}), dir_.path(), options, events);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "2t.wav"));
  EXPECT_EQ(ReadFile(dir_ / "2t.wav/inside"), "kept");
  EXPECT_EQ(Entries(dir_.path()), (std::set<std::string>{"1t.wav", "2t.wav", "3t.wav"}));
  EXPECT_EQ(ReadFile(dir_ / "3t.wav"), kTone);
  EXPECT_EQ(reports[1].outcome, TrackOutcome::Failed);
  EXPECT_EQ(reports[1].failure.cause, FailureCause::Other);
  EXPECT_TRUE(reports[2].ok());
}

}  // namespace
}  // namespace ombrik
