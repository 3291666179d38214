// Saves pictures of the window for a person to look at (the Chinese texts must render), next to
// the test program: ombrik-window.png (as it opens) and ombrik-window-run.png (with rows,
// progress and status as a download run leaves them).
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QTest>

#include "app/main_window.h"
#include "recording_dialogs.h"

namespace ombrik {
namespace {

QString OutputPath(const char* name) {
  const QString dir = qEnvironmentVariableIsSet("OMBRIK_SCREENSHOT_DIR") ? qEnvironmentVariable("OMBRIK_SCREENSHOT_DIR")
                                                                         : QStringLiteral(OMBRIK_TEST_OUTPUT_DIR);
  return QDir(dir).filePath(QString::fromLatin1(name));
}

void SaveAndCheck(MainWindow& window, const char* name) {
  const QImage image = window.grab().toImage();
  ASSERT_EQ(image.size(), QSize(522, 416));
  const QString path = OutputPath(name);
  ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
  ASSERT_FALSE(QImage(path).isNull());
  std::printf("window picture: %s\n", path.toLocal8Bit().constData());
}

TEST(WindowPicture, SavedAtStartAndAfterARun) {
  testing::RecordingDialogs dialogs;
  MainWindow window(dialogs);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  SaveAndCheck(window, "ombrik-window.png");

  window.ShowListCaption(QStringLiteral("音频列表（共3个）:"));
  const char* titles[] = {"第一首：晨光", "第二首 雨夜+微风", "第三首《归途》"};
  std::vector<TrackListModel::Row> rows;
  for (int i = 0; i < 3; ++i) {
    rows.push_back({QString::number(3 - i), QString::fromUtf8(titles[i]),
                    QStringLiteral("https://audio.ombrik-demo.example/t/%1.m4a").arg(i)});
  }
  window.AddTracks(std::move(rows));
  window.findChild<QLineEdit*>("编辑框_下载目录")->setText(QStringLiteral("/home/user/音乐"));
  window.ShowProgress(100);
  window.ShowStatus(QStringLiteral("  3 项下载完毕"));
  SaveAndCheck(window, "ombrik-window-run.png");
}

}  // namespace
}  // namespace ombrik
