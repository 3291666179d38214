// "提取音频列表" in the real window against the loopback album service: the requests, the
// list widget's rows and titles, the caption, the boxes, and painting while the service is slow.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <array>
#include <cstdio>

#include "album_window.h"

namespace ombrik {
namespace {

namespace svc = albumservice;
using testing::AlbumWindowTest;
using testing::ExtractionRequests;
using testing::RecordingDialogs;

const std::string kAlbumPage = "https://www.ombrik-demo.example/album/";
const std::string kBadPage = "网页Json数据格式不正确！";

using ExtractionWindow = AlbumWindowTest;

struct ListCase {
  const char* what;
  std::string album;
  std::string link;
  int total;                               // the count the service claims; rows are numbered from it down
  int served;                              // tracks the service really has
  std::vector<std::pair<int, int>> shown;  // the album's tracks the rows show, in order
  int pages;
  int badPageBoxes;
};

TEST_F(ExtractionWindow, ListsAlbumsPageByPage) {
  const ListCase cases[] = {
      {"250 tracks", "1000250", kAlbumPage + "1000250", 250, 250, {{1, 250}}, 3, 0},
      {"200 tracks: the last page is asked for and empty",
       "1000200",
       kAlbumPage + "1000200",
       200,
       200,
       {{1, 200}},
       3,
       0},
      {"page 2 is not JSON", "3000002", kAlbumPage + "3000002", 250, 250, {{1, 100}, {201, 250}}, 3, 1},
      {"the last page holds 40 of 50 planned tracks", "3000003", kAlbumPage + "3000003", 150, 140, {{1, 150}}, 2, 0},
      {"a link with a query and a fragment",
       "1000005",
       kAlbumPage + "1000005/?albumId=1000250&from=share#top",
       5,
       5,
       {{1, 5}},
       1,
       0},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    service_->ClearRequests();
    dialogs_.messages.clear();
    Extract(c.link);

    // The probe first; the pages are fetched several at once, so they arrive in any order.
    auto got = Targets();
    auto want = ExtractionRequests(c.album, c.pages);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], want[0]);
    std::sort(got.begin() + 1, got.end());
    std::sort(want.begin() + 1, want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(Caption(), "音频列表（共" + std::to_string(c.total) + "个）:");
    ASSERT_EQ(dialogs_.messages.size(), static_cast<std::size_t>(c.badPageBoxes));
    for (const auto& box : dialogs_.messages) {
      EXPECT_EQ(testing::Utf8(box.text), kBadPage);
      EXPECT_EQ(testing::Utf8(box.title), "信息");
      EXPECT_EQ(box.icon, MessageIcon::Error);
    }

    std::vector<std::array<std::string, 3>> expected;
    for (const auto& [first, last] : c.shown) {
      for (int t = first; t <= last; ++t) {
        const bool there = t <= c.served;
        expected.push_back({std::to_string(c.total + 1 - t), there ? "第" + std::to_string(t) + "首" : "",
                            there ? service_->Origin() + "/audio/" + c.album + "/" + std::to_string(t) + ".wav" : ""});
      }
    }
    ASSERT_EQ(Rows(), static_cast<int>(expected.size()));
    for (int r = 0; r < Rows(); ++r) {
      const std::array<std::string, 3> shown{Cell(r, 0), Cell(r, 1), Cell(r, 2)};
      ASSERT_EQ(shown, expected[static_cast<std::size_t>(r)]) << "row " << r;
    }
    EXPECT_EQ(RowsDifferFromTracks(), "");
  }
}

TEST_F(ExtractionWindow, TitlesAreShownAsTheServiceSentThem) {
  struct TitlesCase {
    const char* album;
    std::vector<std::string> titles;  // every row's title, in list order
  };
  const TitlesCase cases[] = {
      {"2000001",
       {"A B 混音版",  // the page is percent-decoded: '+' becomes a space
        "100%纯音乐",  // "%纯" is no escape and stays
        "AB", "他说\"你好\"", "한국어 노래", "🎵 音符之歌",
        "上/下：A\\B*C?D<E>F|G",  // the list shows titles uncleaned
        "春　天"}},
      {"2000003",
       {"第1集 🔥开篇", "제2화 한국어", "Ünïcödé ñ", "第4集 𠀀生僻字", "Cafe\u0301 cre\u0300me", "שלום עולם", "مرحبا 5",
        "坏\uFFFD字节"}},  // a byte that is no UTF-8
  };
  for (const TitlesCase& c : cases) {
    SCOPED_TRACE(c.album);
    dialogs_.messages.clear();
    Extract(kAlbumPage + c.album);
    ASSERT_EQ(Rows(), static_cast<int>(c.titles.size()));
    for (int row = 0; row < Rows(); ++row) {
      EXPECT_EQ(Cell(row, 1), c.titles[static_cast<std::size_t>(row)]) << "row " << row;
    }
    EXPECT_EQ(RowsDifferFromTracks(), "");
    EXPECT_TRUE(dialogs_.messages.empty());
  }
}

TEST_F(ExtractionWindow, PressingAgainGivesOneListAndAnEmptyLinkEmptiesIt) {
  Extract(kAlbumPage + "1000005");
  Press("按钮_提取音频列表");
  ASSERT_EQ(Rows(), 5);
  EXPECT_EQ(Cell(0, 0), "5");
  EXPECT_EQ(Cell(4, 0), "1");
  EXPECT_EQ(RowsDifferFromTracks(), "");
  const std::vector<std::string> once = ExtractionRequests("1000005", 1);
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(Targets(), twice);

  for (const char* link : {"", "///"}) {
    SCOPED_TRACE(std::string("link '") + link + "'");
    Extract(kAlbumPage + "1000005");
    service_->ClearRequests();
    dialogs_.messages.clear();
    Extract(link);
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(presenter_->tracks().empty());
    EXPECT_TRUE(Targets().empty());
    EXPECT_EQ(Caption(), "音频列表（共5个）:") << "the caption keeps the last count";
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(testing::Utf8(dialogs_.messages[0].text), "专辑链接为空 或 专辑未找到！");
    EXPECT_EQ(testing::Utf8(dialogs_.messages[0].title), "错误");
    EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Error);
  }
}

TEST_F(ExtractionWindow, AnUnreachableServiceShowsOneBoxAndAnEmptyList) {
  Extract(kAlbumPage + "1000005");
  ASSERT_EQ(Rows(), 5);
  int port;
  {
    svc::AlbumService gone({});
    port = gone.Port();
  }
  settings_.apiOrigin = "https://127.0.0.1:" + std::to_string(port);
  Extract(kAlbumPage + "1000250");
  EXPECT_EQ(Caption(), "音频列表（共个）:");
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(presenter_->tracks().empty());
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(testing::Utf8(dialogs_.messages[0].text), kBadPage);
  EXPECT_EQ(dialogs_.messages[0].icon, MessageIcon::Error);
}

TEST_F(ExtractionWindow, AServiceWhoseCertificateIsNotTrustedIsNotRead) {
  settings_.network.caPem.clear();
  Extract(kAlbumPage + "1000005");
  EXPECT_EQ(Caption(), "音频列表（共个）:");
  EXPECT_EQ(Rows(), 0);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(testing::Utf8(dialogs_.messages[0].text), kBadPage);
  // The user's explicit choice reads it all the same.
  dialogs_.messages.clear();
  settings_.network.verifyCertificates = false;
  Extract(kAlbumPage + "1000005");
  EXPECT_EQ(Rows(), 5);
  EXPECT_TRUE(dialogs_.messages.empty());
}

// The demo album as the window opens with it, saved for a person to look at.
TEST_F(ExtractionWindow, DemoAlbumPicture) {
  Press("按钮_提取音频列表");  // the link the window starts with
  ASSERT_EQ(Rows(), 36);
  EXPECT_EQ(Caption(), "音频列表（共36个）:");
  EXPECT_EQ(Cell(0, 0), "36");
  EXPECT_EQ(Cell(0, 1), "第01集 春江花月夜");
  QApplication::processEvents();

  const QString dir = qEnvironmentVariableIsSet("OMBRIK_SCREENSHOT_DIR") ? qEnvironmentVariable("OMBRIK_SCREENSHOT_DIR")
                                                                         : QStringLiteral(OMBRIK_TEST_OUTPUT_DIR);
  const QString path = QDir(dir).filePath(QStringLiteral("ombrik-demo-album.png"));
  const QImage image = window_->grab().toImage();
  ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
  ASSERT_FALSE(QImage(path).isNull());
  std::printf("window picture: %s\n", path.toLocal8Bit().constData());
}

// The program's window, with a service that takes a while for every answer: the window
// repaints while the run waits on the network, not only after it.
TEST(ExtractionPainting, TheWindowPaintsWhileASlowServiceAnswers) {
  svc::ServiceOptions options;
  options.slowAlbumDelay = std::chrono::milliseconds(600);
  svc::AlbumService slow(options);
  RunSettings settings;
  settings.apiOrigin = slow.Origin();
  settings.network.caPem = slow.CertificatePem();

  RecordingDialogs dialogs;
  MainWindow window(dialogs, ProgramRunHandlers(settings));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* list = window.findChild<QTableView*>("超级列表框_音频列表");
  // Something asks for a repaint all the time, as a window being uncovered or moved does.
  QTimer dirty;
  QObject::connect(&dirty, &QTimer::timeout, list->viewport(), [list] { list->viewport()->update(); });
  dirty.start(20);
  struct PaintWatch : QObject {
    std::function<void()> onPaint;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) onPaint();
      return false;
    }
  } watch;
  int paintsWhileWaiting = 0;
  watch.onPaint = [&] {
    if (slow.DelayedAnswers() > 0) ++paintsWhileWaiting;
  };
  list->viewport()->installEventFilter(&watch);

  window.findChild<QLineEdit*>("编辑框_URL")->setText(QString::fromStdString(kAlbumPage + "3000004"));
  window.findChild<QPushButton*>("按钮_提取音频列表")->click();
  ASSERT_TRUE(testing::WaitForRunEnd(window));
  list->viewport()->removeEventFilter(&watch);

  EXPECT_EQ(window.ListModel().rowCount(), 5);
  EXPECT_EQ(slow.Requests().size(), 2u);
  // Two answers of 600 ms each, and a repaint asked for every 20 ms.
  EXPECT_GE(paintsWhileWaiting, 4) << "the list was not repainted while the service was slow";
}

}  // namespace
}  // namespace ombrik
