// The window while a download is held mid-transfer by a slow loopback album service: the GUI
// thread keeps serving the user, and closing the window cancels the run, keeps the part file for
// the next run and ends the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTimer>
#include <filesystem>
#include <optional>

#include "album_service/albums.h"
#include "album_service/wav_tone.h"
#include "album_window.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

namespace svc = albumservice;
using testing::AlbumWindowTest;
using testing::TempDir;

// Files come at 2,000 bytes a second: a track's 32 kB take 16 s.
svc::ServiceOptions Held() {
  svc::ServiceOptions options;
  options.fileBytesPerSecond = 2'000;
  return options;
}

// The size of the part file when there is one with bytes in it.
std::optional<std::uintmax_t> PartBytes(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file.string() + ".part", error);
  if (error || size == 0) return std::nullopt;
  return size;
}

using HeldWindow = AlbumWindowTest;

TEST_F(HeldWindow, TheWindowServesTheUserWhileADownloadIsHeldMidTransfer) {
  svc::AlbumService held(Held());
  settings_.apiOrigin = held.Origin();
  settings_.network.caPem = held.CertificatePem();
  TempDir tmp;
  Extract("https://www.ombrik-demo.example/album/1000250");
  ASSERT_EQ(Rows(), 250);
  Find<QLineEdit>("编辑框_下载目录")->setText(QString::fromStdString(tmp.path().string()));
  QTest::mouseClick(Find<QPushButton>("按钮_下载"), Qt::LeftButton);
  const std::filesystem::path first = tmp.path() / "250第1首.wav";
  ASSERT_TRUE(QTest::qWaitFor([&] { return PartBytes(first).has_value(); }, 20'000)) << "the transfer did not start";

  // Calls queued to the GUI thread are served while the run goes on.
  bool timerServed = false, callServed = false;
  QTimer::singleShot(0, [&] { timerServed = true; });
  QMetaObject::invokeMethod(
      window_.get(), [&] { callServed = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return timerServed && callServed; }, 20'000));
  // The list scrolls to its last row.
  auto* list = Find<QTableView>("超级列表框_音频列表");
  const QModelIndex last = list->model()->index(249, 1);
  list->scrollTo(last);
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->viewport()->rect().contains(list->visualRect(last)); }, 20'000));
  EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
  EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
  // All of it while the track was still coming, the run's controls off.
  EXPECT_TRUE(window_->RunActive());
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(Find("按钮_下载")->isEnabled());
  EXPECT_TRUE(dialogs_.messages.empty());
  window_.reset();  // the run ends with the window, before the service goes
}

// The program as it runs, in-process: the window is closed with the close button in the middle
// of a transfer.
TEST(ClosingMidRun, CancelsTheRunKeepsThePartFileAndEndsTheProgram) {
  svc::AlbumService held(Held());
  RunSettings settings;
  settings.apiOrigin = held.Origin();
  settings.network.caPem = held.CertificatePem();
  TempDir tmp;
  const std::filesystem::path first = tmp.path() / "4曲目1正常.wav";

  testing::RecordingDialogs dialogs;
  StartOptions start;
  start.dialogs = &dialogs;
  start.handlers = ProgramRunHandlers(settings);
  MainWindow* window = nullptr;
  bool closeIgnoredDuringRun = false;
  std::string statusAtClose;
  std::vector<bool> controlsAtClose;
  std::uintmax_t partAtClose = 0;
  // The user's steps, each once the window is ready for it.
  QTimer steps;
  int step = 0;
  QObject::connect(&steps, &QTimer::timeout, [&] {
    if (step == 0) {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* found = dynamic_cast<MainWindow*>(w)) window = found;
      }
      if (!window || !window->isVisible()) return;
      window->findChild<QLineEdit*>("编辑框_URL")
          ->setText(QStringLiteral("https://www.ombrik-demo.example/album/6000004"));
      window->findChild<QPushButton*>("按钮_提取音频列表")->click();
      ++step;
    } else if (step == 1) {
      if (window->RunActive() || window->ListModel().rowCount() != 4) return;
      window->findChild<QLineEdit*>("编辑框_下载目录")->setText(QString::fromStdString(tmp.path().string()));
      window->findChild<QPushButton*>("按钮_下载")->click();
      ++step;
    } else if (step == 2) {
      const auto part = PartBytes(first);
      if (!part) return;
      partAtClose = *part;
      window->close();
      closeIgnoredDuringRun = window->isVisible();
      ++step;
      steps.stop();
    }
  });
  // What the window shows as it goes, just before the program ends.
  const auto lastClosed = QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&] {
    statusAtClose = window->Status().PartText(0).toStdString();
    for (const char* name : {"按钮_下载", "编辑框_下载目录", "按钮_提取音频列表", "编辑框_URL", "按钮_浏览下载目录"}) {
      controlsAtClose.push_back(window->findChild<QWidget*>(QString::fromUtf8(name))->isEnabled());
    }
  });
  // Should the close be lost, the test fails rather than hangs.
  bool gaveUp = false;
  QTimer::singleShot(60'000, [&] {
    gaveUp = true;
    QApplication::exit(1);
  });
  steps.start(5);

  EXPECT_EQ(RunProgram(*qApp, std::move(start)), 0);
  QObject::disconnect(lastClosed);
  ASSERT_FALSE(gaveUp) << "the program did not end (step " << step << ")";
  EXPECT_TRUE(closeIgnoredDuringRun) << "the window went while its run was still going";
  EXPECT_EQ(statusAtClose, "   下载中断，请检查下载目录是否正确！！");
  EXPECT_EQ(controlsAtClose, std::vector<bool>(5, true));
  EXPECT_TRUE(dialogs.messages.empty()) << "a cancelled track is no news";
  // The part file stays for the next run to resume: a true beginning of the track, no file yet.
  EXPECT_EQ(tmp.Entries(), std::vector<std::string>{"4曲目1正常.wav.part"});
  const std::string part = testing::ReadFile(first.string() + ".part");
  const std::string whole = svc::MakeWavTone(svc::ToneFor("6000004", 1));
  EXPECT_GE(part.size(), partAtClose);
  EXPECT_LT(part.size(), whole.size());
  EXPECT_EQ(part, whole.substr(0, part.size()));
  // Nothing asked for the second track.
  for (const auto& r : held.Requests()) EXPECT_EQ(r.target.find("/audio/6000004/2."), std::string::npos) << r.target;
}

}  // namespace
}  // namespace ombrik
