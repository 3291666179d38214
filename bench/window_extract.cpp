// The window's runs in the real window, offscreen: builds the main window with the program's own
// run handlers, puts the album link in the link box, presses the extract button once and exits
// when the run is over; with --download, then puts FOLDER in the folder box and presses the
// download button. The service origin comes from OMBRIK_API_ORIGIN, as for the program.
//
//   QT_QPA_PLATFORM=offscreen ombrik-bench-window LINK [RUN_TIMES_FILE] [--download FOLDER]
//                                                 [--download-times FILE] [--stalls FILE]
//
// Prints the number of rows on stderr and exits 0 when the list holds at least one row, no box
// was shown while listing and, with --download, every listed track was downloaded. With
// RUN_TIMES_FILE, appends to it the seconds from the press of the extract button to the filled
// list painted: the listing as a user of the open window waits for it, without the program's
// start. With --download-times FILE, appends the seconds from the press of the download button
// to the end of the download painted. With --stalls FILE, appends "listing <ms>" (and "download <ms>") to FILE: the
// longest time the GUI thread went without serving a 2 ms timer while the run was going.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/program_start.h"
#include "app/status_bar.h"

namespace {

// A box would wait for a user; here it is only counted.
class CountingDialogs final : public ombrik::Dialogs {
 public:
  void ShowMessage(QWidget*, const QString& text, const QString&, ombrik::MessageIcon) override {
    std::fprintf(stderr, "box: %s\n", text.toUtf8().constData());
    ++boxes;
  }
  QString ChooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
  int boxes = 0;
};

// The longest gap between two ticks of a 2 ms timer on the GUI thread: how long the window went
// without answering its user.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, clock_.nsecsElapsed());
      clock_.restart();
    });
  }
  void Start() {
    longest_ = 0;
    clock_.start();
    timer_.start();
  }
  // Milliseconds.
  double Stop() {
    timer_.stop();
    longest_ = std::max(longest_, clock_.nsecsElapsed());
    return static_cast<double>(longest_) / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
};

// Presses the button and serves the GUI thread until the run it started has ended and the
// window is painted as its user sees it. Answers the seconds that took and the longest stall.
std::pair<double, double> RunAndWait(ombrik::MainWindow& window, const char* button, bool meter) {
  // The meter wakes the GUI thread every 2 ms: only when its figure is asked for, since on two
  // cores that is time the run's threads do not get.
  StallMeter stalls;
  if (meter) stalls.Start();
  const auto pressed = std::chrono::steady_clock::now();
  window.findChild<QPushButton*>(QString::fromUtf8(button))->click();
  // What the run posts to the window wakes the loop, and so does its end.
  while (window.RunActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  window.repaint();
  QCoreApplication::processEvents();
  const std::chrono::duration<double> run = std::chrono::steady_clock::now() - pressed;
  return {run.count(), meter ? stalls.Stop() : 0.0};
}

void AppendLine(const char* file, const std::string& line) {
  if (std::FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string Milliseconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const char* link = nullptr;
  const char* runTimes = nullptr;
  const char* folder = nullptr;
  const char* stallsFile = nullptr;
  const char* downloadTimes = nullptr;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--download") == 0 && i + 1 < argc) {
      folder = argv[++i];
    } else if (std::strcmp(argv[i], "--download-times") == 0 && i + 1 < argc) {
      downloadTimes = argv[++i];
    } else if (std::strcmp(argv[i], "--stalls") == 0 && i + 1 < argc) {
      stallsFile = argv[++i];
    } else if (!link) {
      link = argv[i];
    } else if (!runTimes) {
      runTimes = argv[i];
    } else {
      usage = true;
    }
  }
  if (!link || usage) {
    std::fprintf(stderr,
                 "usage: %s LINK [RUN_TIMES_FILE] [--download FOLDER] [--download-times FILE] [--stalls FILE]\n",
                 argv[0]);
    return 2;
  }
  ombrik::SetApplicationIdentity();
  QApplication app(argc, argv);
  CountingDialogs dialogs;
  ombrik::MainWindow window(dialogs, ombrik::ProgramRunHandlers(ombrik::WindowSettingsFromEnvironment()));
  window.show();
  QApplication::processEvents();

  window.findChild<QLineEdit*>(QStringLiteral("编辑框_URL"))->setText(QString::fromUtf8(link));
  const auto [listing, listingStall] = RunAndWait(window, "按钮_提取音频列表", stallsFile != nullptr);
  if (runTimes) AppendLine(runTimes, std::to_string(listing));
  const int rows = window.ListModel().rowCount();
  std::fprintf(stderr, "%d rows in %.3f s; longest GUI stall %.1f ms\n", rows, listing, listingStall);
  if (stallsFile) AppendLine(stallsFile, "listing " + Milliseconds(listingStall));
  bool ok = rows > 0 && dialogs.boxes == 0;

  if (folder) {
    window.findChild<QLineEdit*>(QStringLiteral("编辑框_下载目录"))->setText(QString::fromUtf8(folder));
    const auto [download, downloadStall] = RunAndWait(window, "按钮_下载", stallsFile != nullptr);
    const QString status = window.Status().PartText(0);
    std::fprintf(stderr, "download in %.3f s (%s); longest GUI stall %.1f ms\n", download, status.toUtf8().constData(),
                 downloadStall);
    if (stallsFile) AppendLine(stallsFile, "download " + Milliseconds(downloadStall));
    if (downloadTimes) AppendLine(downloadTimes, std::to_string(download));
    // The one box of a complete download is its "全部完成！".
    ok = ok && dialogs.boxes == 1 && status == QStringLiteral("  %1 项下载完毕").arg(rows);
  }
  return ok ? 0 : 1;
}
