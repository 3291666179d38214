// A run works on the window's worker thread: what it does reaches the window in order, a box
// holds it until closed, the GUI thread stays free, presses during a run wait for its end, and
// closing or destroying the window ends it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/status_bar.h"
#include "recording_dialogs.h"
#include "run_wait.h"

namespace ombrik {
namespace {

using namespace std::chrono_literals;
using testing::RecordingDialogs;
using testing::WaitForRunEnd;

// Waits, on the run's thread, for a condition the GUI thread makes true; false after 20 s.
template <typename F>
bool AwaitOnWorker(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Looks at the window the moment a box is shown, from the GUI thread.
class WatchingDialogs final : public Dialogs {
 public:
  void ShowMessage(QWidget*, const QString& text, const QString& title, MessageIcon icon) override {
    if (onMessage) onMessage();
    recorder.ShowMessage(nullptr, text, title, icon);
  }
  QString ChooseFolder(QWidget*, const QString&, const QString&) override { return {}; }

  RecordingDialogs recorder;
  std::function<void()> onMessage;
};

TEST(WindowRun, ARunsRowsReachTheListWhileItWorksInBatches) {
  RecordingDialogs dialogs;
  constexpr int kPages = 60;
  std::atomic<int> posted = 0;
  RunHandlers handlers;
  handlers.extract = [&](WindowView& view, const RunInput&, std::stop_token) {
    for (int page = 0; page < kPages; ++page) {
      view.AddTracks(std::vector<Track>(100, Track{"1", "title", "p"}));
      ++posted;
      std::this_thread::sleep_for(5ms);
    }
  };
  MainWindow window(dialogs, handlers);
  window.show();
  // What the list shows each time the GUI thread looks, while the run works.
  std::vector<int> seen;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (window.RunActive()) seen.push_back(window.ListModel().rowCount());
  });
  look.start(1);
  window.OnExtractTrackList();
  ASSERT_TRUE(WaitForRunEnd(window));
  look.stop();
  EXPECT_EQ(window.ListModel().rowCount(), kPages * 100);
  // Rows came during the run, not only at its end, and in fewer steps than pages.
  std::vector<int> steps;
  for (int rows : seen) {
    if (rows > 0 && (steps.empty() || steps.back() != rows)) steps.push_back(rows);
  }
  EXPECT_FALSE(steps.empty()) << "no row reached the list before the run ended";
  EXPECT_LT(steps.size(), static_cast<std::size_t>(kPages));
}

TEST(WindowRun, WhatARunDoesReachesTheWindowInOrderAndABoxHoldsTheRun) {
  WatchingDialogs dialogs;
  std::atomic<bool> pastBox = false;
  RunHandlers handlers;
  handlers.download = [&](WindowView& view, const RunInput&, std::stop_token) {
    view.ShowListCaption("音频列表（共3个）:");
    view.AddTracks(std::vector<Track>{{"3", "第一首 🔥", "https://a.example/1.wav"}, {"2", "제2화", "b"}});
    view.AddTracks(std::vector<Track>{{"1", "三", "c"}});
    view.ShowStatus("正在下载 1 /音乐/3第一首.wav");
    view.ShowProgress(40);
    view.SetRunning(true);
    view.ShowError("失败", "");
    pastBox = true;
    view.SetRunning(false);
    view.ClearTracks();
  };
  MainWindow window(dialogs, handlers);
  window.show();
  bool passedTheBoxEarly = true;
  std::vector<QString> atBox;
  dialogs.onMessage = [&] {
    // Everything the run did before the box is shown by now, and the run waits.
    atBox = {window.findChild<QLabel*>("列表标题")->text(),
             window.ListModel().Cell(0, 1),
             window.ListModel().Cell(2, 0),
             window.Status().PartText(0),
             QString::number(window.findChild<QProgressBar*>("进度条1")->value()),
             QString::number(window.findChild<QProgressBar*>("进度条1")->isVisible()),
             QString::number(window.findChild<QWidget*>("按钮_下载")->isEnabled())};
    std::this_thread::sleep_for(50ms);
    passedTheBoxEarly = pastBox;
  };
  window.OnDownloadAll();
  ASSERT_TRUE(WaitForRunEnd(window));

  EXPECT_FALSE(passedTheBoxEarly) << "the run went on while its box was open";
  EXPECT_EQ(atBox, (std::vector<QString>{"音频列表（共3个）:", "第一首 🔥", "1", "正在下载 1 /音乐/3第一首.wav", "40",
                                         "1", "0"}));
  ASSERT_EQ(dialogs.recorder.messages.size(), 1u);
  EXPECT_EQ(dialogs.recorder.messages[0].text, "失败");
  EXPECT_EQ(dialogs.recorder.messages[0].title, "信息：");
  EXPECT_EQ(dialogs.recorder.messages[0].icon, MessageIcon::Error);
  EXPECT_TRUE(window.findChild<QWidget*>("按钮_下载")->isEnabled());
  EXPECT_EQ(window.ListModel().rowCount(), 0);
}

TEST(WindowRun, TheGuiThreadServesEventsWhileARunWorks) {
  RecordingDialogs dialogs;
  std::atomic<bool> served = false;
  bool servedDuringRun = false;
  RunHandlers handlers;
  handlers.extract = [&](WindowView&, const RunInput&, std::stop_token) {
    servedDuringRun = AwaitOnWorker([&] { return served.load(); });
  };
  MainWindow window(dialogs, handlers);
  window.OnExtractTrackList();
  QTimer::singleShot(0, [&] { served = true; });
  ASSERT_TRUE(WaitForRunEnd(window));
  EXPECT_TRUE(servedDuringRun) << "a call queued to the GUI thread waited for the run";
}

TEST(WindowRun, DestroyingTheWindowWhileItsRunWaitsForABoxEndsTheRun) {
  RecordingDialogs dialogs;
  std::atomic<bool> asking = false;
  bool stopSeen = false;
  RunHandlers handlers;
  handlers.download = [&](WindowView& view, const RunInput&, std::stop_token stop) {
    asking = true;
    view.ShowError("失败", "");
    stopSeen = stop.stop_requested();
  };
  auto window = std::make_unique<MainWindow>(dialogs, handlers);
  window->OnDownloadAll();
  // The GUI thread does not get to show the box: the window goes first.
  while (!asking) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  window.reset();
  EXPECT_TRUE(stopSeen);
  QApplication::processEvents();
  EXPECT_TRUE(dialogs.messages.empty());
}

// Dialogs that stay open, each in an event loop of its own as a real modal dialog is, until
// the running window's run has ended (or 20 s have passed).
class NestedDialogs final : public Dialogs {
 public:
  void ShowMessage(QWidget*, const QString&, const QString&, MessageIcon) override { StayOpen(); }
  QString ChooseFolder(QWidget*, const QString&, const QString&) override {
    StayOpen();
    return QStringLiteral("/音乐/chosen");
  }

  std::function<void()> onOpen;       // runs as the dialog opens
  std::function<bool()> mayClose;     // polled while it is open
  std::function<void()> beforeClose;  // runs in its loop, just before it closes
  bool timedOut = false;

 private:
  void StayOpen() {
    if (onOpen) onOpen();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (mayClose()) loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(20'000, &loop, [&] {
      timedOut = true;
      loop.quit();
    });
    loop.exec();
    if (beforeClose) beforeClose();
  }
};

// A run that ends while one of the window's dialogs is open: the run queued behind it waits
// for the dialog to close, and then starts with what the dialog left in the boxes.
TEST(WindowRun, TheNextRunWaitsForAnOpenDialogOfTheWindow) {
  struct DialogCase {
    const char* what;
    std::function<void(MainWindow&)> open;
    std::string folder;  // what the download gets
  };
  const DialogCase cases[] = {
      {"the folder chooser, opened with the browse button during an extraction",
       [](MainWindow& w) {
         auto* browse = w.findChild<QPushButton*>("按钮_浏览下载目录");
         EXPECT_TRUE(browse->isEnabled()) << "browse is off during an extraction";
         QTest::mouseClick(browse, Qt::LeftButton);
       },
       "/音乐/chosen"},
      {"the about box", [](MainWindow& w) { QTest::mouseDClick(&w.Status(), Qt::LeftButton, {}, QPoint(400, 7)); },
       "/音乐/typed"},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.what);
    NestedDialogs dialogs;
    std::atomic<bool> extracting = false, release = false, downloadStarted = false;
    std::string downloadFolder;
    RunHandlers handlers;
    handlers.extract = [&](WindowView&, const RunInput&, std::stop_token stop) {
      extracting = true;
      AwaitOnWorker([&] { return release.load() || stop.stop_requested(); });
    };
    handlers.download = [&](WindowView&, const RunInput& input, std::stop_token) {
      downloadFolder = input.folder;
      downloadStarted = true;
    };
    MainWindow window(dialogs, handlers);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.findChild<QLineEdit*>("编辑框_下载目录")->setText(QStringLiteral("/音乐/typed"));

    bool opened = false, startedInDialog = false, waitingInDialog = false;
    dialogs.onOpen = [&] {
      opened = true;
      release = true;  // the extraction ends while the dialog is open
    };
    dialogs.mayClose = [&] { return !window.RunGoing() || downloadStarted; };
    dialogs.beforeClose = [&] {
      QApplication::processEvents();
      startedInDialog = downloadStarted;
      waitingInDialog = window.RunActive();
    };

    QTest::mouseClick(window.findChild<QPushButton*>("按钮_提取音频列表"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return extracting.load(); }));
    QTest::mouseClick(window.findChild<QPushButton*>("按钮_下载"), Qt::LeftButton);
    c.open(window);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(dialogs.timedOut) << "the extraction did not end while the dialog was open";
    EXPECT_FALSE(startedInDialog) << "the queued download started inside the dialog's loop";
    EXPECT_TRUE(waitingInDialog) << "the queued download was lost";
    ASSERT_TRUE(WaitForRunEnd(window));
    EXPECT_TRUE(downloadStarted) << "the queued download never started";
    EXPECT_EQ(downloadFolder, c.folder);
  }
}

struct QueuedPressTest : ::testing::Test {
  // The first run records the link it was given and works until released (or stopped); later
  // runs only record their link.
  void SetUp() override {
    handlers.extract = [this](WindowView&, const RunInput& input, std::stop_token stop) {
      links.push_back(input.link);
      deepest = std::max(deepest, ++depth);
      if (links.size() == 1) {
        running = true;
        AwaitOnWorker([&] { return release.load() || stop.stop_requested(); });
        firstStopped = stop.stop_requested();
      }
      --depth;
    };
    window = std::make_unique<MainWindow>(dialogs, handlers);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  QPushButton* ExtractButton() { return window->findChild<QPushButton*>("按钮_提取音频列表"); }
  QLineEdit* Link() { return window->findChild<QLineEdit*>("编辑框_URL"); }

  RecordingDialogs dialogs;
  RunHandlers handlers;
  std::unique_ptr<MainWindow> window;
  std::vector<std::string> links;  // written on the run's thread, read after the run ends
  std::atomic<bool> running = false, release = false;
  std::atomic<int> depth = 0;
  int deepest = 0;
  bool firstStopped = false;
};

TEST_F(QueuedPressTest, APressDuringARunStartsAfterItWithTheInputOfThatMoment) {
  Link()->setText("https://a.example/album/1");
  QTest::mouseClick(ExtractButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return running.load(); }));
  QTest::mouseClick(ExtractButton(), Qt::LeftButton);
  Link()->setText("https://a.example/album/2");
  QTest::qWait(30);
  EXPECT_TRUE(window->RunActive());
  release = true;
  ASSERT_TRUE(WaitForRunEnd(*window));
  EXPECT_EQ(links, (std::vector<std::string>{"https://a.example/album/1", "https://a.example/album/2"}));
  EXPECT_EQ(deepest, 1) << "a second run started inside the first";
  EXPECT_FALSE(firstStopped);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(QueuedPressTest, CloseDuringARunStopsItClosesAfterItAndDropsLaterPresses) {
  QTest::mouseClick(ExtractButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return running.load(); }));
  window->close();  // the close button, mid-run
  EXPECT_TRUE(window->isVisible()) << "the window closed under the running handler";
  QTest::mouseClick(ExtractButton(), Qt::LeftButton);  // then the button again
  ASSERT_TRUE(WaitForRunEnd(*window));
  EXPECT_TRUE(firstStopped) << "closing did not stop the run";
  EXPECT_FALSE(window->isVisible()) << "the close request was lost";
  QTest::qWait(30);
  EXPECT_EQ(links.size(), 1u);
}

}  // namespace
}  // namespace ombrik
