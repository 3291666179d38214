// The window's behaviour from recorded event streams of the album library: every text, box,
// icon and title the presenter shows, and the order of everything it does to the window.
#include "app/presenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ombrik {
namespace {

// One line per call, in the order the presenter made them.
class RecordingView final : public WindowView {
 public:
  // SetRunning(true) logs "running" and SetRunning(false) logs "idle", so Controls(false) expects
  // "idle" and Controls(true) expects "running".
  void SetRunning(bool running) override { log.push_back(running ? "running" : "idle"); }
  void ShowListCaption(const std::string& text) override { log.push_back("caption " + text); }
  void ClearTracks() override { log.push_back("clear"); }
  void AddTracks(std::span<const Track> tracks) override {
    std::string line = "rows";
    // Each AddTracks call becomes one line, so a call with an empty span still logs a bare "rows",
    // which the page-4 case expects.
    for (const Track& t : tracks) line += " " + t.number + "|" + t.title + "|" + t.playPath;
    log.push_back(line);
  }
  void ShowStatus(const std::string& text) override { log.push_back("status " + text); }
  void ShowProgress(int percent) override { log.push_back("progress " + std::to_string(percent)); }
  // The title goes in brackets and an empty title gives "[]". ShowNotice always logs an empty
  // title with the Information tag, so the two kinds of box stay apart in the log.
  void ShowError(const std::string& text, const std::string& title) override {
    log.push_back("box Error [" + title + "] " + text);
  }
  void ShowNotice(const std::string& text) override { log.push_back("box Information [] " + text); }
  // The box is logged as ShowError logs it. Then the closing callback either runs at once, so the
  // presenter goes on as if the user closed the box immediately, or waits in openBoxes until the
  // test calls it.
  void OpenError(const std::string& text, const std::string& title, std::function<void()> closed) override {
    ShowError(text, title);
    if (keepBoxesOpen) {
      openBoxes.push_back(std::move(closed));
    } else {
      closed();
    }
  }

  std::vector<std::string> log;
  // The user leaves the failure boxes open until the test closes them.
  bool keepBoxesOpen = false;
  // Callbacks of the boxes left open, in the order they opened; the hold-back test closes a box by
  // calling the front one.
  std::vector<std::function<void()>> openBoxes;
};

using Lines = std::vector<std::string>;

// Concatenates the expected line groups in the given order; an empty group adds nothing.
Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A download holds the window from its start to its end.
Lines Controls(bool on) { return {on ? "idle" : "running"}; }

// Track k (1-based) of an album of n, as the listing numbers it.
Track TrackOf(int k, int n) {
  // The listing number counts from the album's end: with n = 250, track 1 is "250" and track 201
  // is "50".
  return {std::to_string(n + 1 - k), "第" + std::to_string(k) + "首",
          "https://a.example/" + std::to_string(k) + ".wav"};
}

constexpr int kTracks = 4;
const std::string kFolder = "/音乐";

std::string FileOf(int k) {
  // Matches a file name built from the listing number and title for an album of kTracks: FileOf(2)
  // is "/音乐/" followed by 4+1-2 = 3, the title of track 2 and ".wav".
  return kFolder + "/" + std::to_string(kTracks + 1 - k) + "第" + std::to_string(k) + "首.wav";
}

// The report carries the path that Downloading(k, …) expects in the status line.
TrackReport Fetched(int k) {
  TrackReport r;
  r.outcome = TrackOutcome::Fetched;
  r.path = FileOf(k);
  return r;
}
TrackReport Failed(int k, Failure why) {
  TrackReport r;
  r.outcome = TrackOutcome::Failed;
  r.path = FileOf(k);
  r.failure = std::move(why);
  return r;
}
TrackReport Skipped() {
  TrackReport r;
  r.outcome = TrackOutcome::Skipped;
  return r;
}
// Only the cause is set; outcome and path keep their defaults, as for a track the stop reached
// before it finished.
TrackReport Cancelled() {
  TrackReport r;
  r.failure = MakeFailure(FailureCause::Cancelled);
  return r;
}
// The status is stored on the failure as well, since the box reason and
// reports[1].failure.httpStatus are both checked against it.
Failure Http(int status) {
  Failure f = FailureFromStatus(status);
  f.httpStatus = status;
  return f;
}

// A recorded stream fed to one presenter.
struct Stream {
  // Each case builds a fresh Stream, so no listing, download or log carries over between cases.
  Presenter presenter;
  RecordingView view;

  // An extraction of an album of n tracks on one page; its lines are left out of the log.
  void Listed(int n) {
    // The listing ends with a default Listing, and the log is cleared afterwards so that
    // expectations start at the download.
    presenter.BeginExtraction(view);
    presenter.CountRead(true, std::to_string(n));
    std::vector<Track> tracks;
    for (int k = 1; k <= n; ++k) tracks.push_back(TrackOf(k, n));
    presenter.PageRead(1, tracks);
    presenter.EndExtraction({});
    view.log.clear();
  }

  // A download of the listed tracks into the folder that reports `reports` in track order.
  void Download(const std::vector<TrackReport>& reports, bool stopped = false, const std::string& folder = kFolder) {
    // Reports are fed only when BeginDownload accepted the start. EndDownload is called either way
    // with that result, so a refused start still ends the run and shows kInterrupted.
    const bool started = presenter.BeginDownload(view, folder);
    if (started) {
      // The index is the report's position, so a reports vector shorter than the listing leaves
      // the later tracks unreported.
      for (std::size_t i = 0; i < reports.size(); ++i) presenter.TrackFinished(i, reports[i]);
    }
    presenter.EndDownload(started, stopped);
  }
};

// The number after the status text is the track's index plus one. The progress is finished tracks
// × 100 / total, whatever their outcome: 1 of 4 gives 25.
Lines Downloading(int k, int progress) {
  return {"status 正在下载 " + std::to_string(k) + " " + FileOf(k), "progress " + std::to_string(progress)};
}
// The box has an empty title and shows the file, two spaces, the failure text, the play address
// that TrackOf gives track k, and the reason on its own line.
Lines FailureBox(int k, const std::string& reason) {
  return {"box Error [] " + FileOf(k) + "  下载失败！\nhttps://a.example/" + std::to_string(k) + ".wav\n原因：" +
          reason};
}
// The progress is reset to 0 right after the window is held, before any track line.
const Lines kStarted = {"progress 0"};
// done counts only fetched tracks: one failure gives 3, one skip gives 3, and all failures give 0.
Lines Complete(int done) {
  return {"status   " + std::to_string(done) + " 项下载完毕", "box Information [] 全部完成！"};
}
// Shown instead of Complete when the download is refused or stopped.
const Lines kInterrupted = {"status    下载中断，请检查下载目录是否正确！！"};

struct StreamCase {
  const char* what;
  std::function<void(Stream&)> feed;
  Lines shown;
};

// Table-driven: each case feeds one recorded stream and compares the whole log of view calls.
TEST(Presenter, ShowsWhatRecordedEventStreamsTell) {
  const Track t1 = TrackOf(1, 250), t2 = TrackOf(2, 250), t201 = TrackOf(201, 250);
  const StreamCase cases[] = {
      {"an empty link",
       [](Stream& s) {
         s.presenter.BeginExtraction(s.view);
         Listing none;
         none.status = ListingStatus::NoAlbumId;
         // NoAlbumId clears the list and opens a titled error box; no caption and no rows follow.
         s.presenter.EndExtraction(none);
       },
       {"clear", "box Error [错误] 专辑链接为空 或 专辑未找到！"}},
      {"the probe fails: the caption without a count, and no box",
       [](Stream& s) {
         s.presenter.BeginExtraction(s.view);
         // A failure of page 0, the probe, opens no box, and a count that could not be read leaves
         // the caption's number empty.
         s.presenter.PageFailed(0, MakeFailure(FailureCause::Refused));
         s.presenter.CountRead(false, "");
         s.presenter.EndExtraction({});
       },
       {"clear", "caption 音频列表（共个）:"}},
      {"a later page is not JSON: its box comes in page order",
       [&](Stream& s) {
         s.presenter.BeginExtraction(s.view);
         s.presenter.CountRead(true, "250");
         s.presenter.PageRead(1, std::vector<Track>{t1, t2});
         // The failure of page 2 is logged between the rows of pages 1 and 3, because the pages
         // arrive in order here.
         s.presenter.PageFailed(2, MakeFailure(FailureCause::Other, "the answer is not JSON"));
         s.presenter.PageRead(3, std::vector<Track>{t201});
         s.presenter.PageRead(4, {});  // the page after the last full one
         s.presenter.EndExtraction({});
       },
       {"clear",
        "caption 音频列表（共250个）:", "rows 250|第1首|https://a.example/1.wav 249|第2首|https://a.example/2.wav",
        "box Error [信息] 网页Json数据格式不正确！", "rows 50|第201首|https://a.example/201.wav", "rows"}},
      {"four good tracks",
       [](Stream& s) {
         s.Listed(kTracks);
         // Four of four fetched gives progress steps of 25, 50, 75 and 100.
         s.Download({Fetched(1), Fetched(2), Fetched(3), Fetched(4)});
       },
       Join({Controls(false), kStarted, Downloading(1, 25), Downloading(2, 50), Downloading(3, 75), Downloading(4, 100),
             Complete(4), Controls(true)})},
      {"the second track fails",
       [](Stream& s) {
         s.Listed(kTracks);
         s.Download({Fetched(1), Failed(2, Http(404)), Fetched(3), Fetched(4)});
       },
       Join({Controls(false), kStarted, Downloading(1, 25), FailureBox(2, "服务器返回 404"), Downloading(3, 75),
             Downloading(4, 100), Complete(3), Controls(true)})},
      {"every track fails, each with its reason in Chinese",
       [](Stream& s) {
         s.Listed(kTracks);
         s.Download({Failed(1, Http(404)), Failed(2, MakeFailure(FailureCause::NotAudio, "text/html")),
                     Failed(3, MakeFailure(FailureCause::EmptyAnswer)), Failed(4, MakeFailure(FailureCause::Timeout))});
       },
       Join({Controls(false), kStarted, FailureBox(1, "服务器返回 404"), FailureBox(2, "不是音频（text/html）"),
             FailureBox(3, "服务器返回了空内容"), FailureBox(4, "连接超时"), Complete(0), Controls(true)})},
      {"a track whose play address names no file is passed over without a word",
       [](Stream& s) {
         s.Listed(kTracks);
         // A skipped track logs nothing, yet it still counts towards the progress: track 3 shows
         // 75, not 50.
         s.Download({Fetched(1), Skipped(), Fetched(3), Fetched(4)});
       },
       Join({Controls(false), kStarted, Downloading(1, 25), Downloading(3, 75), Downloading(4, 100), Complete(3),
             Controls(true)})},
      {"an empty folder box",
       [](Stream& s) {
         s.Listed(kTracks);
         // An empty folder refuses the start before kStarted, so the Fetched(1) report is never
         // fed.
         s.Download({Fetched(1)}, false, "");
       },
       Join({Controls(false), {"box Error [] 下载目录为空！"}, kInterrupted, Controls(true)})},
      {"nothing listed", [](Stream& s) { s.Download({}); },
       Join({Controls(false), kStarted, kInterrupted, Controls(true)})},
      {"the window closes mid-download: the tracks not reached say nothing",
       [](Stream& s) {
         s.Listed(kTracks);
         // stopped is true: cancelled reports add no lines, and the end shows kInterrupted rather
         // than Complete.
         s.Download({Fetched(1), Cancelled(), Cancelled(), Cancelled()}, true);
       },
       Join({Controls(false), kStarted, Downloading(1, 25), kInterrupted, Controls(true)})},
      {"a second listing replaces the tracks the download takes",
       [](Stream& s) {
         s.Listed(8);
         // The second listing of 4 replaces the first of 8, so each finished track adds 25, not
         // 12.
         s.Listed(kTracks);
         s.Download({Fetched(1), Fetched(2), Fetched(3), Fetched(4)});
       },
       Join({Controls(false), kStarted, Downloading(1, 25), Downloading(2, 50), Downloading(3, 75), Downloading(4, 100),
             Complete(4), Controls(true)})},
      {"tracks reported out of order: the progress counts the finished ones",
       [](Stream& s) {
         s.Listed(kTracks);
         s.presenter.BeginDownload(s.view, kFolder);
         // Index 1 finishes first: its status names track 2, yet the progress is 25 because one of
         // four has finished.
         s.presenter.TrackFinished(1, Fetched(2));
         s.presenter.TrackFinished(0, Fetched(1));
         s.presenter.TrackFinished(3, Failed(4, Http(404)));
         s.presenter.TrackFinished(2, Fetched(3));
         s.presenter.EndDownload(true, false);
       },
       Join({Controls(false), kStarted, Downloading(2, 25), Downloading(1, 50), FailureBox(4, "服务器返回 404"),
             Downloading(3, 100), Complete(3), Controls(true)})},
      {"progress truncates: three tracks",
       [](Stream& s) {
         // Three tracks: 100/3 truncates to 33 and 200/3 to 66, while the last track reaches
         // exactly 100.
         s.Listed(3);
         s.presenter.BeginDownload(s.view, "/d");
         for (std::size_t i = 0; i < 3; ++i) {
           TrackReport r;
           r.outcome = TrackOutcome::Fetched;
           r.path = "/d/" + std::to_string(i);
           s.presenter.TrackFinished(i, r);
         }
         s.presenter.EndDownload(true, false);
       },
       Join({Controls(false),
             kStarted,
             {"status 正在下载 1 /d/0", "progress 33", "status 正在下载 2 /d/1", "progress 66"},
             {"status 正在下载 3 /d/2", "progress 100"},
             Complete(3),
             Controls(true)})},
  };
  for (const StreamCase& c : cases) {
    // SCOPED_TRACE tags any mismatch with the case's description.
    SCOPED_TRACE(c.what);
    Stream s;
    c.feed(s);
    EXPECT_EQ(s.view.log, c.shown);
  }
}

// While a failure box is open the download holds back its next tracks; what finishes meanwhile
// is shown once the box is closed, in the order it came, and a failure among it opens the next.
TEST(Presenter, AFailureBoxHoldsBackNewTracksButNotTheirReports) {
  Stream s;
  s.Listed(kTracks);
  s.view.keepBoxesOpen = true;
  s.presenter.BeginDownload(s.view, kFolder);
  // Nothing is held before any failure box has opened.
  EXPECT_FALSE(s.presenter.HoldNewTracks());
  s.presenter.TrackFinished(0, Failed(1, Http(404)));
  EXPECT_TRUE(s.presenter.HoldNewTracks());
  // Reports that arrive while the box is open are queued and not shown.
  s.presenter.TrackFinished(1, Fetched(2));  // under way when the box opened
  s.presenter.TrackFinished(2, Failed(3, Http(500)));
  const Lines firstBox = Join({Controls(false), kStarted, FailureBox(1, "服务器返回 404")});
  EXPECT_EQ(s.view.log, firstBox) << "nothing is shown while the box is open";
  EXPECT_TRUE(s.presenter.HoldNewTracks());

  // The vector is emptied before the callback runs, so a box the callback opens lands in a fresh
  // openBoxes.
  std::exchange(s.view.openBoxes, {}).front()();
  EXPECT_TRUE(s.presenter.HoldNewTracks()) << "the waiting failure opens its own box";
  // The queued report for track 2 shows progress 50, since the failed track 1 counts as finished.
  // The queued failure of track 3 then opens the next box.
  EXPECT_EQ(s.view.log, Join({firstBox, Downloading(2, 50), FailureBox(3, "服务器返回 500")}));
  std::exchange(s.view.openBoxes, {}).front()();
  // With no box open and none queued, new tracks are no longer held back.
  EXPECT_FALSE(s.presenter.HoldNewTracks());
  s.presenter.TrackFinished(3, Fetched(4));
  s.presenter.EndDownload(true, false);
  // Complete(2) counts tracks 2 and 4, the only fetched ones.
  EXPECT_EQ(s.view.log, Join({firstBox, Downloading(2, 50), FailureBox(3, "服务器返回 500"), Downloading(4, 100),
                              Complete(2), Controls(true)}));
}

TEST(Presenter, KeepsTheListedTracksForTheDownload) {
  Stream s;
  s.presenter.BeginExtraction(s.view);
  s.presenter.CountRead(true, "3");
  const std::vector<Track> first = {TrackOf(1, 3), TrackOf(2, 3)}, second = {TrackOf(3, 3)};
  s.presenter.PageRead(1, first);
  s.presenter.PageRead(2, second);
  // Tracks gather across pages in page order and are kept before EndExtraction.
  EXPECT_EQ(s.presenter.tracks(), (std::vector<Track>{TrackOf(1, 3), TrackOf(2, 3), TrackOf(3, 3)}));
  // A listing that finds no album leaves nothing to download.
  s.presenter.BeginExtraction(s.view);
  Listing none;
  none.status = ListingStatus::NoAlbumId;
  // A NoAlbumId listing empties the kept tracks.
  s.presenter.EndExtraction(none);
  EXPECT_TRUE(s.presenter.tracks().empty());
}

TEST(Presenter, KeepsTheReportsOfTheLastDownload) {
  Stream s;
  s.Listed(kTracks);
  EXPECT_TRUE(s.presenter.reports().empty());
  // The window closes before the fourth track: it reads as not reached.
  s.Download({Fetched(1), Failed(2, Http(404)), Skipped()}, true);
  const std::vector<TrackReport>& reports = s.presenter.reports();
  // The reports are sized to the listing, and the unreported fourth reads as Failed with the
  // Cancelled cause.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].outcome, TrackOutcome::Fetched);
  EXPECT_EQ(reports[0].path, FileOf(1));
  EXPECT_EQ(reports[1].outcome, TrackOutcome::Failed);
  EXPECT_EQ(reports[1].failure.httpStatus, 404);
  EXPECT_EQ(reports[2].outcome, TrackOutcome::Skipped);
  EXPECT_EQ(reports[3].outcome, TrackOutcome::Failed);
  EXPECT_EQ(reports[3].failure.cause, FailureCause::Cancelled);

  // A download that does not start, and a new list, leave no reports of tracks gone by.
  s.Download({}, false, "");
  // A refused start clears the reports of the download before it.
  EXPECT_TRUE(s.presenter.reports().empty());
  s.Download({Fetched(1)});
  // One fed report still gives four entries, one per listed track.
  EXPECT_EQ(s.presenter.reports().size(), 4u);
  s.Listed(2);
  // A new listing clears the reports.
  EXPECT_TRUE(s.presenter.reports().empty());
}

}  // namespace
}  // namespace ombrik
