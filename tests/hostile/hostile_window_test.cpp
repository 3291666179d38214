// Hostile answers through the real window: the user sees the program's messages, and afterwards
// the window lists and downloads a good album as if nothing happened.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "app/main_window.h"
#include "app/program_start.h"
#include "app/status_bar.h"
#include "hostile_service.h"
#include "recording_dialogs.h"
#include "run_wait.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

using testing::AnswerPage;
using testing::HostileService;
using testing::RecordingDialogs;
using testing::TempDir;

// Qt's toStdString gives UTF-8, so every expected text below is written as UTF-8 bytes.
std::string Utf8(const QString& s) { return s.toStdString(); }

// The service is declared first, so it is listening before SetUp builds a window that points at
// its origin.
class HostileWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    RunSettings settings;
    settings.apiOrigin = service_.Origin();
    // The window gets the recording dialogs, so each message box it shows is collected in
    // dialogs_.messages for Boxes to read.
    window_ = std::make_unique<MainWindow>(dialogs_, ProgramRunHandlers(settings));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void TearDown() override { window_.reset(); }

  template <typename W = QWidget>
  W* Find(const char* name) const {
    return window_->findChild<W*>(QString::fromUtf8(name));
  }
  // Clicks, then waits for the run to end; a run that never ends fails this expectation, but the
  // test goes on.
  void Press(const char* button) {
    QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
    EXPECT_TRUE(testing::WaitForRunEnd(*window_)) << "the run of " << button << " did not end";
  }
  void Extract(const std::string& album) {
    Find<QLineEdit>("编辑框_URL")->setText(QString::fromStdString("https://www.example/album/" + album));
    Press("按钮_提取音频列表");
  }
  int Rows() const { return Find<QTableView>("超级列表框_音频列表")->model()->rowCount(); }
  // Takes the collected boxes and empties the list, so each check sees only the boxes shown since
  // the previous call.
  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.messages) texts.push_back(Utf8(m.text));
    dialogs_.messages.clear();
    return texts;
  }

  HostileService service_;
  RecordingDialogs dialogs_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(HostileWindow, StaysUsableAfterHostileAnswers) {
  // Brackets nested 100,000 deep and then closed: well-formed, but very deep.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  service_.SetAlbum("deep", [deep](int, int) { return deep; });
  // A JSON object followed by an endless script loop.
  service_.SetAlbum("script", [](int, int) { return std::string(R"({"data":{"totalCount":1}};while(true){})"); });
  // The probe (pageSize 2) and page 1 each get one track under a total of 1e9; any later page gets
  // none.
  service_.SetAlbum("billion", [](int page, int size) {
    return size == 2 || page == 1 ? AnswerPage("1e9", {{"x", "x/1.wav"}}) : AnswerPage("1e9", {});
  });
  // The length is given because the literal holds zero bytes, which would otherwise end the string
  // early.
  service_.SetFile("a.wav", std::string("RIFF\x0C\0\0\0WAVEtone", 16));
  // Titles that start with "../" and "/", and a second track whose path is a file: URL rather than
  // an http address.
  service_.SetAlbum("good", [this](int, int) {
    return AnswerPage("2", {{"../第一首", service_.FileUrl("a.wav")}, {"/第二首", "file:///etc/hostname"}});
  });

  const std::string bad = "网页Json数据格式不正确！";
  // Each hostile answer must give exactly one bad-JSON box and leave the list empty, with no count
  // in its title.
  for (const char* album : {"huge", "deep", "script"}) {
    SCOPED_TRACE(album);
    Extract(album);
    EXPECT_EQ(Boxes(), std::vector<std::string>{bad});
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Utf8(Find<QLabel>("列表标题")->text()), "音频列表（共个）:");
  }
  // A billion claimed tracks: the first page is listed as planned, the empty second one ends
  // the album.
  Extract("billion");
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Rows(), 100);

  // Afterwards the window lists and downloads a good album as usual.
  Extract("good");
  EXPECT_TRUE(Boxes().empty());
  ASSERT_EQ(Rows(), 2);
  TempDir root;
  const std::filesystem::path music = root.path() / "music";
  std::filesystem::create_directory(music);
  Find<QLineEdit>("编辑框_下载目录")->setText(QString::fromStdString(music.string()));
  Press("按钮_下载");
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  // In the expected names the leading "../" and "/" are gone, the second track is numbered 1 and
  // the first 2, and each extension comes from its URL.
  EXPECT_EQ(
      boxes[0],
      music.string() + "/1第二首.hostname  下载失败！\r\nfile:///etc/hostname\r\n原因：不是 http 或 https 地址：file");
  EXPECT_EQ(boxes[1], "全部完成！");
  EXPECT_EQ(testing::ReadFile((music / "2第一首.wav").string()), std::string("RIFF\x0C\0\0\0WAVEtone", 16));
  // Nothing is written beside the download directory, and in it only the one good file.
  EXPECT_EQ(root.Entries(), std::vector<std::string>{"music"});
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(music)) entries.insert(e.path().filename().string());
  EXPECT_EQ(entries, std::set<std::string>{"2第一首.wav"});
  EXPECT_EQ(Utf8(Find<StatusBar>("状态条1")->PartText(0)), "  1 项下载完毕");
  // After both runs, every control is enabled again.
  for (const char* name : {"按钮_下载", "编辑框_下载目录", "按钮_提取音频列表", "编辑框_URL", "按钮_浏览下载目录"}) {
    EXPECT_TRUE(Find(name)->isEnabled()) << name;
  }
}

}  // namespace
}  // namespace ombrik

int main(int argc, char** argv) {
  // Uses the offscreen platform unless one is set, so the test runs without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication takes its own arguments out of argv before gtest reads the rest.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
