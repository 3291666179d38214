// Start-up and shutdown of the program, in-process: the exit clean-up, the settings and the
// ways the window can be closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/program_start.h"
#include "recording_dialogs.h"

namespace ombrik {
namespace {

using testing::RecordingDialogs;

// Finds the program's window by its dynamic type among the application's top-level widgets. It
// returns null once no MainWindow is left, which is how the tests tell whether the window has
// already been destroyed.
MainWindow* TheWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* window = dynamic_cast<MainWindow*>(w)) return window;
  }
  return nullptr;
}

// Each test runs the whole program through RunProgram on the shared qApp with recording dialogs.
// windowAliveAtCleanup starts true, so a clean-up that never runs cannot pass the check that the
// window was gone.
struct StartTest : ::testing::Test {
  // Runs the program with `whileRunning` called from its loop.
  int Run(std::function<void(MainWindow&)> whileRunning, RunHandlers handlers = {}) {
    StartOptions options;
    options.dialogs = &dialogs;
    options.handlers = std::move(handlers);
    // Counts each clean-up call so a test can require exactly one, and notes whether the window
    // still existed at that moment.
    options.exitCleanup = [this] {
      ++cleanups;
      windowAliveAtCleanup = TheWindow() != nullptr;
    };
    // A zero-delay single shot fires only once RunProgram has entered its event loop, so the
    // window exists by then. A failing ASSERT_NE here returns only from the lambda, not from the
    // test.
    QTimer::singleShot(0, [this, whileRunning] {
      MainWindow* window = TheWindow();
      ASSERT_NE(window, nullptr);
      visibleInLoop = window->isVisible();
      whileRunning(*window);
    });
    // Blocks until the program ends, so `whileRunning` must lead to an exit or the test hangs; the
    // exit code is returned for the test to check.
    return RunProgram(*qApp, std::move(options));
  }

  RecordingDialogs dialogs;
  int cleanups = 0;
  bool visibleInLoop = false;
  bool windowAliveAtCleanup = true;
};

TEST_F(StartTest, CleanUpRunsOnceAfterTheWindowCloses) {
  const int rc = Run([](MainWindow& window) { window.close(); });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(visibleInLoop);
  EXPECT_EQ(cleanups, 1);
  // False here shows the clean-up ran only after the window had been destroyed.
  EXPECT_FALSE(windowAliveAtCleanup) << "clean-up ran before the window was gone";
}

TEST_F(StartTest, TerminationSignalClosesTheWindowLikeTheCloseButton) {
  // raise delivers SIGTERM to this process at once; the test expects exit code 0 and one clean-up,
  // the same as a close.
  const int rc = Run([](MainWindow&) { std::raise(SIGTERM); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(cleanups, 1);
  // The program's own handlers are gone again afterwards.
  struct sigaction now {};
  // A null new action only reads the current disposition; SIG_DFL shows RunProgram took its
  // handlers off before returning.
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(StartTest, TerminationDuringARunStopsItAndClosesOnceItHasEnded) {
  std::atomic<bool> stopSeen = false, looked = false;
  bool visibleWhileRunEnds = false;
  RunHandlers handlers;
  // Runs on the worker thread: it raises SIGINT itself, then polls the stop token for up to 20 s,
  // so the stop can only reach the run through the token.
  handlers.download = [&](WindowView& view, const RunInput&, std::stop_token stop) {
    std::raise(SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopSeen = stop.stop_requested();
    // The window is still there while the run winds up.
    while (!looked && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    view.ShowStatus("still here");
  };
  // Ticks every 1 ms on the GUI thread and records the window's visibility once, the first time
  // after the run has seen its stop.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (stopSeen && !looked) {
      visibleWhileRunEnds = TheWindow() && TheWindow()->isVisible();
      looked = true;
    }
  });
  watch.start(1);
  const int rc = Run([](MainWindow& window) { window.OnDownloadAll(); }, handlers);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(stopSeen) << "the signal did not stop the run";
  EXPECT_TRUE(visibleWhileRunEnds);
  EXPECT_EQ(cleanups, 1);
}

// Uses the program's own dialogs, so ShowError puts up a real modal QMessageBox from inside the
// run. SIGTERM is raised while that box is up, and the box must return, the run must see its stop,
// and the program must exit 0 with no window left.
TEST(StartWithABox, TerminationWhileARunWaitsInAFailureBoxEndsTheProgram) {
  std::atomic<bool> boxReturned = false, stopSeen = false;
  RunHandlers handlers;
  handlers.download = [&](WindowView& view, const RunInput&, std::stop_token stop) {
    view.ShowError("失败", "");
    boxReturned = true;
    stopSeen = stop.stop_requested();
  };
  StartOptions options;  // the program's own dialogs: a real modal box
  options.handlers = std::move(handlers);
  bool boxWasUp = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!boxWasUp && qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      boxWasUp = true;
      std::raise(SIGTERM);
    }
  });
  // The watcher starts only after the run has been started from inside the loop.
  QTimer::singleShot(0, [&] {
    TheWindow()->OnDownloadAll();
    watch.start(5);
  });
  // Should the program not end, the test fails rather than hangs.
  bool gaveUp = false;
  // After 30 s, exit(1) breaks the loop; gaveUp tells such a hang apart from a normal end.
  QTimer::singleShot(30'000, [&] {
    gaveUp = true;
    QApplication::exit(1);
  });
  EXPECT_EQ(RunProgram(*qApp, std::move(options)), 0);
  EXPECT_FALSE(gaveUp);
  EXPECT_TRUE(boxWasUp);
  EXPECT_TRUE(boxReturned);
  EXPECT_TRUE(stopSeen);
  EXPECT_EQ(TheWindow(), nullptr);
}

TEST(ProgramSettings, TheWindowReadsItsSettingsFromTheEnvironment) {
  const auto with = [](std::map<std::string, std::string> variables) {
    // Fakes the environment with a map lookup; a name that is absent yields nullopt, the same as
    // an unset variable.
    return WindowSettingsFromEnvironment([&variables](const char* name) -> std::optional<std::string> {
      const auto found = variables.find(name);
      if (found == variables.end()) return std::nullopt;
      return found->second;
    });
  };
  // With nothing set: empty origin, certificate checks on, no CA file, kWindowRetries retries.
  RunSettings s = with({});
  EXPECT_TRUE(s.apiOrigin.empty());
  EXPECT_TRUE(s.network.verifyCertificates);
  EXPECT_TRUE(s.network.caFile.empty());
  EXPECT_EQ(s.retry.retries, kWindowRetries);
  s = with({{"OMBRIK_API_ORIGIN", "https://127.0.0.1:9"}, {"OMBRIK_CA_FILE", "/tmp/ca.pem"}, {"OMBRIK_INSECURE", "1"}});
  EXPECT_EQ(s.apiOrigin, "https://127.0.0.1:9");
  EXPECT_EQ(s.network.caFile, "/tmp/ca.pem");
  EXPECT_FALSE(s.network.verifyCertificates);
  EXPECT_TRUE(with({{"OMBRIK_INSECURE", "yes"}}).network.verifyCertificates);  // only "1" turns checks off

  // What the two runs are told.
  const ListingOptions listing = WindowListingOptions(s);
  EXPECT_EQ(listing.apiOrigin, "https://127.0.0.1:9");
  EXPECT_EQ(listing.retry.retries, kWindowRetries);
  EXPECT_EQ(listing.network.caFile, "/tmp/ca.pem");
  // The window's download uses one job and replaces existing files, with the same retry and
  // network settings the listing gets.
  const DownloadOptions download = WindowDownloadOptions(s);
  EXPECT_EQ(download.fetch.jobs, 1);
  EXPECT_EQ(download.existing, ExistingFileMode::ReplaceExisting);
  EXPECT_EQ(download.fetch.retry.retries, kWindowRetries);
  EXPECT_FALSE(download.fetch.network.verifyCertificates);
}

// These values live in Qt's process-wide application state, so they stay set for any later test in
// the same process.
TEST(ApplicationIdentity, NameVersionAndDesktopEntry) {
  SetApplicationIdentity();
  EXPECT_EQ(QApplication::applicationName(), "Ombrik");
  EXPECT_EQ(QApplication::applicationVersion(), "1.0.0.0");
  EXPECT_EQ(QGuiApplication::desktopFileName(), "ombrik");
}

}  // namespace
}  // namespace ombrik
