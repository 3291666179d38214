// The window's form on the offscreen platform: layout, initial states, its own handlers and what
// a run does to it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <memory>
#include <set>
#include <string_view>
#include <tuple>

#include "app/main_window.h"
#include "app/status_bar.h"
#include "app/track_list_model.h"
#include "app/window_texts.h"
#include "recording_dialogs.h"
#include "run_wait.h"

namespace ombrik {
namespace {

using testing::RecordingDialogs;

// Fixture for the window tests. Each test gets a freshly built and shown window whose message
// boxes and folder chooser go to a RecordingDialogs. Tests therefore read dialogs.messages and
// dialogs.folderTitles instead of facing modal boxes.
class MainWindowTest : public ::testing::Test {
 protected:
  // The window must be exposed before geometry, visibility and focus are worth checking; if it
  // never is, the ASSERT ends the test here.
  void SetUp() override {
    window = std::make_unique<MainWindow>(dialogs);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // Searches the whole widget tree under the window by object name. The UTF-8 literal is converted
  // so the Chinese names match. It yields null when no child has that name and type, which the
  // callers assert against where it matters.
  template <typename W = QWidget>
  W* Find(const char* name) {
    return window->findChild<W*>(QString::fromUtf8(name));
  }

  // dialogs is declared before window, so it is built first and destroyed last, after the window
  // that was handed it in SetUp.
  RecordingDialogs dialogs;
  std::unique_ptr<MainWindow> window;
};

// One expected control: its name, its geometry relative to its parent, its text, whether it starts
// visible, and whether Tab reaches it.
struct ControlCase {
  const char* name;
  QRect geometry;
  const char* text;  // nullptr: the control has no text
  bool visible;
  bool tabStop;
};

// Reads the caption of the four widget kinds that carry text; for a group box that is its title.
// Any other widget gives an empty string, which is why the table marks the list, progress bar and
// status bar with nullptr so their text is never compared.
QString TextOf(QWidget* w) {
  if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* button = qobject_cast<QPushButton*>(w)) return button->text();
  return {};
}

TEST_F(MainWindowTest, EveryControlStartsWhereAndAsTheFormSays) {
  const ControlCase cases[] = {
      {"分组框1", {8, 8, 504, 392}, "专辑下载", true, false},
      {"标签2", {8, 24, 56, 24}, "专辑链接：", true, false},
      {"编辑框_URL", {80, 24, 296, 24}, kInitialAlbumLink, true, true},
      {"按钮_提取音频列表", {384, 19, 112, 32}, "提取音频列表", true, true},
      {"列表标题", {8, 49, 224, 24}, "音频列表：", true, false},
      {"超级列表框_音频列表", {8, 74, 488, 240}, nullptr, true, true},
      {"标签3", {8, 325, 72, 24}, "下载目录：", true, false},
      {"编辑框_下载目录", {72, 325, 224, 24}, "", true, true},
      {"按钮_浏览下载目录", {304, 320, 88, 32}, "浏览..", true, true},
      {"按钮_下载", {398, 320, 96, 32}, "下载", true, true},
      {"进度条1", {6, 361, 488, 23}, nullptr, false, false},
      {"状态条1", {0, 395, 522, 20}, nullptr, true, false},
  };
  // Looked up once because the group box is both a case in the table and the parent the other
  // controls are compared against.
  auto* groupBox = Find("分组框1");
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* w = Find(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), c.geometry);
    // Everything but the status bar sits in the group box; the status bar on the window.
    const bool onWindow = w == Find("状态条1") || w == groupBox;
    EXPECT_EQ(w->parentWidget(), onWindow ? static_cast<QWidget*>(window.get()) : groupBox);
    if (c.text) {
      EXPECT_EQ(TextOf(w), QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(w->isEnabled());
    // The progress bar is the one control that starts hidden; ShowProgress later shows it.
    EXPECT_EQ(w->isVisible(), c.visible);
    // Only the TabFocus bit counts, so a control with click focus alone is no tab stop.
    EXPECT_EQ((w->focusPolicy() & Qt::TabFocus) != 0, c.tabStop);
  }
  // Only the scheme and the tail of the start link are fixed here; the exact text is compared with
  // the shared texts in ShowsTheTextsItSharesWithTheNativeWindow.
  EXPECT_TRUE(QString::fromUtf8(kInitialAlbumLink).startsWith("https://"));
  EXPECT_TRUE(QString::fromUtf8(kInitialAlbumLink).endsWith(".example/album/3921767"));

  // The bar runs from 0 to 100 and starts at 0; later positions outside that range are clamped to
  // these ends, as WhatARunDoesReachesItsControls checks.
  auto* progress = Find<QProgressBar>("进度条1");
  EXPECT_EQ(progress->minimum(), 0);
  EXPECT_EQ(progress->maximum(), 100);
  EXPECT_EQ(progress->value(), 0);
  EXPECT_EQ(progress->orientation(), Qt::Horizontal);
}

// What a screen reader hears of each control: its own name, not the group box's title.
TEST_F(MainWindowTest, ScreenReadersGetEachControlByItsOwnName) {
  // described only says whether the accessible description is non-empty; its exact text is
  // compared against the shared texts elsewhere.
  struct Spoken {
    const char* control;
    QAccessible::Role role;
    const char* name;
    bool described;
  };
  const Spoken cases[] = {
      {"编辑框_URL", QAccessible::EditableText, "专辑链接", true},
      {"按钮_提取音频列表", QAccessible::Button, "提取音频列表", true},
      {"超级列表框_音频列表", QAccessible::Table, "音频列表", true},
      {"编辑框_下载目录", QAccessible::EditableText, "下载目录", true},
      {"按钮_浏览下载目录", QAccessible::Button, "浏览..", true},
      {"按钮_下载", QAccessible::Button, "下载", true},
      {"进度条1", QAccessible::ProgressBar, "下载进度", false},
      {"状态条1", QAccessible::StatusBar, "状态栏", false},
  };
  for (const Spoken& c : cases) {
    SCOPED_TRACE(c.control);
    // queryAccessibleInterface can return null, so the ASSERT stops the case before role() is
    // called on it.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(Find(c.control));
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), c.role);
    EXPECT_EQ(spoken->text(QAccessible::Name), QString::fromUtf8(c.name));
    EXPECT_EQ(!spoken->text(QAccessible::Description).isEmpty(), c.described);
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(window.get())->role(), QAccessible::Window);
  // The captions label their edit boxes.
  EXPECT_EQ(Find<QLabel>("标签2")->buddy(), Find("编辑框_URL"));
  EXPECT_EQ(Find<QLabel>("标签3")->buddy(), Find("编辑框_下载目录"));

  // The status bar's parts, each as the text it shows (without the padding) and its tooltip.
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(&window->Status());
  // The status bar exposes exactly two accessible children: the status part and the credit part.
  ASSERT_EQ(bar->childCount(), 2);
  // The text is set with three leading spaces, but the accessible name reads it trimmed; the
  // credit's name is likewise kCreditLine trimmed.
  window->ShowStatus(QStringLiteral("   下载中断，请检查下载目录是否正确！！"));
  EXPECT_EQ(bar->child(0)->role(), QAccessible::StaticText);
  EXPECT_EQ(bar->child(0)->text(QAccessible::Name), QStringLiteral("下载中断，请检查下载目录是否正确！！"));
  EXPECT_EQ(bar->child(1)->text(QAccessible::Name), QString::fromUtf8(kCreditLine).trimmed());
  EXPECT_EQ(bar->child(1)->text(QAccessible::Description), "制作者");
  // indexOfChild, parent and childAt must agree with child(1), so a screen reader that walks up,
  // walks across or hit-tests the credit's centre reaches the same part.
  EXPECT_EQ(bar->indexOfChild(bar->child(1)), 1);
  EXPECT_EQ(bar->child(1)->parent(), bar);
  const QRect credit = bar->child(1)->rect();
  EXPECT_EQ(bar->childAt(credit.center().x(), credit.center().y()), bar->child(1));
}

TEST_F(MainWindowTest, TabWalksEditBoxesButtonsAndListInFormOrder) {
  // Only edit boxes, buttons and the list are in the cycle; the labels, group box, progress bar
  // and status bar are skipped by Tab.
  const char* expected[] = {"编辑框_URL",      "按钮_提取音频列表", "超级列表框_音频列表",
                            "编辑框_下载目录", "按钮_浏览下载目录", "按钮_下载"};
  QWidget* first = Find("编辑框_URL");
  first->setFocus();
  // Key clicks reach the focus widget only once the window is active; setFocus alone does not make
  // it so.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  // The second lap begins wherever Tab from 按钮_下载 landed, so it passes only if focus wraps back to
  // 编辑框_URL.
  for (int lap = 0; lap < 2; ++lap) {  // the order wraps around
    for (const char* name : expected) {
      EXPECT_EQ(QApplication::focusWidget(), Find(name)) << name;
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
  }
}

TEST_F(MainWindowTest, WindowHasFixedSizeNoMaximiseAndIsCentred) {
  EXPECT_EQ(window->windowTitle(), "Ombrik");
  EXPECT_EQ(window->size(), QSize(522, 416));
  // Equal minimum and maximum sizes are what make the size fixed; the flags below only take the
  // maximise button away.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);

  // The centres may differ by up to two pixels in Manhattan length, leaving room for integer
  // rounding of the screen and window centres.
  const QRect screen = window->screen()->availableGeometry();
  const QPoint offset = window->geometry().center() - screen.center();
  EXPECT_LE(offset.manhattanLength(), 2) << "window centre off by " << offset.x() << "," << offset.y();
  // A maximise request from a window manager cannot grow it.
  window->showMaximized();
  QApplication::processEvents();
  EXPECT_EQ(window->size(), QSize(522, 416));
}

TEST_F(MainWindowTest, ListIsAFixedReportWithThreeColumns) {
  auto* list = Find<QTableView>("超级列表框_音频列表");
  QHeaderView* header = list->horizontalHeader();
  EXPECT_TRUE(header->isVisible());
  EXPECT_FALSE(list->verticalHeader()->isVisible());
  ASSERT_EQ(list->model()->columnCount(), 3);
  // Header text and width for each column: 序号 40, 标题 200 and 地址 200 pixels.
  const std::pair<const char*, int> columns[] = {{"序号", 40}, {"标题", 200}, {"地址", 200}};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(columns[c].first));
    EXPECT_EQ(header->sectionSize(c), columns[c].second);
  }
  EXPECT_TRUE(list->showGrid());
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->model()->rowCount(), 0);
  EXPECT_EQ(list->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(list->palette().color(QPalette::Text), QColor(Qt::black));
}

// Gathers the distinct rows of the selected indexes. A whole-row selection in three columns gives
// three indexes but one row, so the tests check both the set and the index count.
std::set<int> SelectedRows(const QTableView* list) {
  std::set<int> rows;
  for (const QModelIndex& i : list->selectionModel()->selectedIndexes()) rows.insert(i.row());
  return rows;
}

TEST_F(MainWindowTest, ClicksOnTheListOnlySelectAndHeaderClicksSortNothing) {
  // Inserted as 2, 10, 1 so that any sort would show: a numeric sort gives 1, 2, 10 and a text
  // sort gives 1, 10, 2, and both differ from the insertion order.
  window->AddTracks({{"2", "title", ""}, {"10", "title", ""}, {"1", "title", ""}});
  auto* list = Find<QTableView>("超级列表框_音频列表");
  QApplication::processEvents();

  // Clicks on every header section leave the insertion order alone.
  for (int c = 0; c < 3; ++c) {
    // Five pixels in from each section's left edge, so every click lands inside that section of
    // the header viewport.
    const QPoint at(list->horizontalHeader()->sectionViewportPosition(c) + 5, 5);
    QTest::mouseClick(list->horizontalHeader()->viewport(), Qt::LeftButton, {}, at);
  }
  EXPECT_EQ(window->ListModel().Cell(0, 0), "2");
  EXPECT_EQ(window->ListModel().Cell(1, 0), "10");
  EXPECT_EQ(window->ListModel().Cell(2, 0), "1");

  // A click on a cell selects its whole row, a second row replaces it, and a double click
  // opens no editor.
  const QRect cell = list->visualRect(list->model()->index(1, 1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(SelectedRows(list), (std::set<int>{1}));
  EXPECT_EQ(list->selectionModel()->selectedIndexes().size(), 3);
  const QRect other = list->visualRect(list->model()->index(2, 0));
  // A right click on another row moves the single selection to it, just as a left click would.
  QTest::mouseClick(list->viewport(), Qt::RightButton, {}, other.center());
  EXPECT_EQ(SelectedRows(list), (std::set<int>{2}));
  EXPECT_EQ(list->selectionModel()->selectedIndexes().size(), 3);
  // The double click is on row 1, column 1; the list must gain no QLineEdit editor, and the model
  // must not flag the cell as editable.
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_TRUE(list->findChildren<QLineEdit*>().isEmpty()) << "an editor opened";
  EXPECT_FALSE(list->model()->flags(list->model()->index(1, 1)) & Qt::ItemIsEditable);
  EXPECT_EQ(window->ListModel().Cell(1, 1), "title");
}

TEST_F(MainWindowTest, StatusBarHasStatusPartAndCreditWithToolTip) {
  StatusBar& bar = window->Status();
  // Part 0 covers x 0 to 349 and part 1 covers x 350 to 521, so together they span the window's
  // 522 pixels.
  EXPECT_EQ(bar.PartRect(0), QRect(0, 0, 350, 20));
  EXPECT_EQ(bar.PartRect(1), QRect(350, 0, 172, 20));
  EXPECT_EQ(bar.PartText(0), " ");
  const QString credit = bar.PartText(1);
  EXPECT_EQ(credit, QString::fromUtf8(kCreditLine));
  // The credit begins with exactly two spaces: two match, three do not.
  EXPECT_TRUE(credit.startsWith("  ") && !credit.startsWith("   "));
  EXPECT_TRUE(credit.endsWith(".example Ferrox Tesk "));
  // The whole credit is readable in its part (panel border and padding take a few pixels).
  EXPECT_LE(bar.fontMetrics().horizontalAdvance(credit), bar.PartRect(1).width() - 8);

  // The tooltip a hovering user gets, over each part.
  auto toolTipAt = [&](int x) {
    // Hiding first keeps a tooltip left over from the previous call from being read as this one.
    // The help event carries the point in bar coordinates together with its matching global point,
    // and no visible tooltip gives an empty string.
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, QPoint(x, 10), bar.mapToGlobal(QPoint(x, 10)));
    QApplication::sendEvent(&bar, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  // x 100 lies in the status part, which has no tooltip; x 400 lies in the credit part.
  EXPECT_EQ(toolTipAt(100), "");
  EXPECT_EQ(toolTipAt(400), "制作者");
  QToolTip::hideText();
}

TEST_F(MainWindowTest, AboutBoxOnlyStrictlyInsideTheCreditRange) {
  // Pairs of x and whether the about box opens. 354 and 507 do not open it, while 355 and 506 do,
  // so only x from 355 to 506 counts. 351 lies in the credit part but outside that range, and 100
  // lies in the status part.
  const std::pair<int, bool> cases[] = {{354, false}, {355, true},  {506, true},
                                        {507, false}, {100, false}, {351, false}};
  // The about text keeps \r\n line breaks and a run of 54 spaces before the signature line, and is
  // compared character for character.
  const QString about = QString::fromUtf8("本程序只能下载免费专辑音频，也包括收费专辑中免费音频。\r\n") +
                        QString(54, ' ') + "-- Ferrox Tesk\r\n" +
                        QString::fromUtf8(
                            "2023.12.27 格式化音频文件名，剔除不合法字符\r\n"
                            "2023.12.25 优化下载地址获取方式，避免获取错误地址");
  for (const auto& [x, shows] : cases) {
    SCOPED_TRACE(x);
    dialogs.messages.clear();
    // Shift is held during these double clicks; the about box still opens, and the shared-texts
    // test opens it with no modifier at all.
    QTest::mouseDClick(&window->Status(), Qt::LeftButton, Qt::ShiftModifier, QPoint(x, 7));
    ASSERT_EQ(dialogs.messages.size(), shows ? 1u : 0u);
    if (shows) {
      EXPECT_EQ(dialogs.messages[0].title, "关于..");
      EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Exclamation);
      EXPECT_EQ(dialogs.messages[0].text, about);
    }
  }
}

// The chooser's answer is set in advance through folderAnswer. An empty answer, as a cancel gives,
// clears the edit box instead of keeping the previous folder.
TEST_F(MainWindowTest, BrowseWritesTheChosenFolderAndCancelEmptiesIt) {
  auto* dir = Find<QLineEdit>("编辑框_下载目录");
  auto* browse = Find<QPushButton>("按钮_浏览下载目录");
  dialogs.folderAnswer = QString::fromUtf8("/home/user/音乐");
  QTest::mouseClick(browse, Qt::LeftButton);
  ASSERT_EQ(dialogs.folderTitles.size(), 1u);
  EXPECT_EQ(dialogs.folderTitles[0], "请选择可保存音频文件的目录");
  EXPECT_EQ(dir->text(), QString::fromUtf8("/home/user/音乐"));

  dialogs.folderAnswer.clear();
  QTest::mouseClick(browse, Qt::LeftButton);
  EXPECT_EQ(dir->text(), "");
}

TEST_F(MainWindowTest, WhatARunDoesReachesItsControls) {
  window->ShowListCaption(QStringLiteral("音频列表（共250个）:"));
  EXPECT_EQ(Find<QLabel>("列表标题")->text(), QString::fromUtf8("音频列表（共250个）:"));

  window->AddTracks({{"250", "第一首", "https://a.example/a.m4a"}});
  // An empty batch adds nothing: after the three calls there are 1 + 0 + 2 = 3 rows.
  window->AddTracks({});
  window->AddTracks({{"249", "第二首 🔥 𠀀", "https://a.example/b.m4a"}, {"248", "", ""}});
  const TrackListModel& model = window->ListModel();
  EXPECT_EQ(Find<QTableView>("超级列表框_音频列表")->model()->rowCount(), 3);
  EXPECT_EQ(model.Cell(1, 0), "249");
  EXPECT_EQ(model.Cell(1, 1), QString::fromUtf8("第二首 🔥 𠀀"));
  EXPECT_EQ(model.Cell(1, 2), "https://a.example/b.m4a");
  EXPECT_EQ(model.Cell(7, 0), "");  // out of range reads as empty, as a list control does
  EXPECT_EQ(model.Cell(0, 3), "");
  window->ClearTracks();
  EXPECT_EQ(model.rowCount(), 0);

  window->ShowStatus(QString::fromUtf8("正在下载 1 /tmp/12AB.m4a"));
  EXPECT_EQ(window->Status().PartText(0), QString::fromUtf8("正在下载 1 /tmp/12AB.m4a"));
  EXPECT_EQ(window->Status().PartText(1), QString::fromUtf8(kCreditLine));

  auto* progress = Find<QProgressBar>("进度条1");
  // Pairs of value passed and value shown: 130 clamps to 100 and -5 to 0. The bar is visible after
  // every call, including one with 0.
  const std::pair<int, int> positions[] = {{25, 25}, {100, 100}, {0, 0}, {130, 100}, {-5, 0}};
  for (const auto& [set, shown] : positions) {
    window->ShowProgress(set);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->value(), shown) << set;
  }

  // Running turns off what starts a run or changes its input; the list and the bars stay.
  const char* runControls[] = {"按钮_下载", "编辑框_下载目录", "按钮_提取音频列表", "编辑框_URL", "按钮_浏览下载目录"};
  // Five controls are disabled while running; the list, status bar and progress bar stay enabled,
  // and SetRunning(false) turns all five back on.
  window->SetRunning(true);
  for (const char* name : runControls) EXPECT_FALSE(Find(name)->isEnabled()) << name;
  for (const char* name : {"超级列表框_音频列表", "状态条1", "进度条1"}) EXPECT_TRUE(Find(name)->isEnabled()) << name;
  window->SetRunning(false);
  for (const char* name : runControls) EXPECT_TRUE(Find(name)->isEnabled()) << name;
}

// An empty title becomes the default "信息：", while an explicit title is kept as given. ShowNotice
// also takes the default title, but with the Information icon.
TEST_F(MainWindowTest, MessageBoxWithoutTitleCarriesTheDefaultTitle) {
  window->ShowError(QStringLiteral("下载目录为空！"), {});
  window->ShowError(QStringLiteral("网页Json数据格式不正确！"), QStringLiteral("信息"));
  window->ShowNotice(QStringLiteral("全部完成！"));
  ASSERT_EQ(dialogs.messages.size(), 3u);
  EXPECT_EQ(dialogs.messages[0].title, "信息：");
  EXPECT_EQ(dialogs.messages[0].text, "下载目录为空！");
  EXPECT_EQ(dialogs.messages[0].icon, MessageIcon::Error);
  EXPECT_EQ(dialogs.messages[1].title, "信息");
  EXPECT_EQ(dialogs.messages[2].title, "信息：");
  EXPECT_EQ(dialogs.messages[2].icon, MessageIcon::Information);
}

// With no handlers given, clicking either run button starts no run, opens no box, adds no rows and
// leaves the window open.
TEST(MainWindowButtons, WithoutHandlersTheRunButtonsDoNothingVisible) {
  RecordingDialogs dialogs;
  MainWindow window(dialogs);
  window.show();
  QTest::mouseClick(window.findChild<QPushButton*>("按钮_提取音频列表"), Qt::LeftButton);
  QTest::mouseClick(window.findChild<QPushButton*>("按钮_下载"), Qt::LeftButton);
  EXPECT_FALSE(window.RunActive());
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(window.ListModel().rowCount(), 0);
  EXPECT_TRUE(window.isVisible());
}

// Each handler gets the view, the run input and a stop token. ran is read only after WaitForRunEnd
// returns true, by which time both handlers have recorded themselves, in click order.
TEST(MainWindowButtons, EachButtonRunsItsOwnHandler) {
  RecordingDialogs dialogs;
  std::vector<std::string> ran;
  RunHandlers handlers;
  handlers.extract = [&](WindowView& view, const RunInput&, std::stop_token) {
    ran.push_back("extract");
    view.AddTracks(std::vector<Track>{{"1", "", ""}});
  };
  handlers.download = [&](WindowView& view, const RunInput&, std::stop_token) {
    ran.push_back("download");
    view.ShowStatus("done");
  };
  MainWindow window(dialogs, handlers);
  window.show();
  QTest::mouseClick(window.findChild<QPushButton*>("按钮_提取音频列表"), Qt::LeftButton);
  QTest::mouseClick(window.findChild<QPushButton*>("按钮_下载"), Qt::LeftButton);
  ASSERT_TRUE(testing::WaitForRunEnd(window));
  EXPECT_EQ(ran, (std::vector<std::string>{"extract", "download"}));
  EXPECT_EQ(window.ListModel().rowCount(), 1);
  EXPECT_EQ(window.Status().PartText(0), "done");
}

// The native window of Windows shows the texts of window_texts.h; this window must show the
// same, so that the two stay alike.
TEST_F(MainWindowTest, ShowsTheTextsItSharesWithTheNativeWindow) {
  namespace shared = window_texts;
  // Converts by pointer and length, because a string_view need not end in a NUL that the
  // one-argument fromUtf8 would look for.
  auto q = [](std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); };
  EXPECT_EQ(window->windowTitle(), q(shared::kCaption));
  const std::pair<const char*, std::string_view> controls[] = {
      {"分组框1", shared::kAlbumGroup},
      {"标签2", shared::kLinkLabel},
      {"编辑框_URL", shared::kInitialLink},
      {"按钮_提取音频列表", shared::kExtractButton},
      {"列表标题", shared::kListCaption},
      {"标签3", shared::kFolderLabel},
      {"按钮_浏览下载目录", shared::kBrowseButton},
      {"按钮_下载", shared::kDownloadButton},
  };
  for (const auto& [name, text] : controls) EXPECT_EQ(TextOf(Find(name)), q(text)) << name;
  EXPECT_EQ(QString::fromUtf8(kInitialAlbumLink), q(shared::kInitialLink));
  EXPECT_EQ(QString::fromUtf8(kCreditLine), q(shared::kCreditLine));
  EXPECT_EQ(window->Status().PartText(1), q(shared::kCreditLine));
  EXPECT_EQ(window->Status().PartToolTip(1), q(shared::kCreditTip));
  // QRect::right() is inclusive, so adding 1 gives the exclusive edge: 349 + 1 = 350, the
  // constant's value here.
  EXPECT_EQ(window->Status().PartRect(0).right() + 1, MainWindow::kStatusPart0RightEdge);

  auto* list = Find<QTableView>("超级列表框_音频列表");
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), q(shared::kColumns[c]));
    EXPECT_EQ(list->horizontalHeader()->sectionSize(c), shared::kColumnWidths[c]);
  }

  // Both the progress bar and the status bar must have an empty description; the other six have
  // one from the shared texts.
  const std::tuple<const char*, std::string_view, std::string_view> spoken[] = {
      {"编辑框_URL", shared::kLinkName, shared::kLinkDescription},
      {"按钮_提取音频列表", shared::kExtractButton, shared::kExtractDescription},
      {"超级列表框_音频列表", shared::kListName, shared::kListDescription},
      {"编辑框_下载目录", shared::kFolderName, shared::kFolderDescription},
      {"按钮_浏览下载目录", shared::kBrowseButton, shared::kBrowseDescription},
      {"按钮_下载", shared::kDownloadButton, shared::kDownloadDescription},
      {"进度条1", shared::kProgressName, ""},
      {"状态条1", shared::kStatusBarName, ""},
  };
  for (const auto& [name, said, described] : spoken) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Find(name));
    EXPECT_EQ(a->text(QAccessible::Name), q(said)) << name;
    EXPECT_EQ(a->text(QAccessible::Description), q(described)) << name;
  }

  // The boxes' and the chooser's titles, and the about box from a double click on the credit.
  window->ShowError(QStringLiteral("x"), {});
  // One pixel inside each exclusive bound opens the about box, and the right bound itself opens
  // nothing. That leaves three messages: the error box and two about boxes.
  QTest::mouseDClick(&window->Status(), Qt::LeftButton, {}, QPoint(shared::kAboutLeftExclusive + 1, 7));
  QTest::mouseDClick(&window->Status(), Qt::LeftButton, {}, QPoint(shared::kAboutRightExclusive - 1, 7));
  QTest::mouseDClick(&window->Status(), Qt::LeftButton, {}, QPoint(shared::kAboutRightExclusive, 7));
  ASSERT_EQ(dialogs.messages.size(), 3u);
  EXPECT_EQ(dialogs.messages[0].title, q(shared::kDefaultMessageTitle));
  EXPECT_EQ(dialogs.messages[1].title, q(shared::kAboutTitle));
  // The box text uses \r\n, so it is turned into \n before being compared with the shared about
  // text.
  EXPECT_EQ(QString(dialogs.messages[1].text).replace("\r\n", "\n"), q(shared::kAboutText));
  QTest::mouseClick(Find("按钮_浏览下载目录"), Qt::LeftButton);
  ASSERT_EQ(dialogs.folderTitles.size(), 1u);
  EXPECT_EQ(dialogs.folderTitles[0], q(shared::kFolderDialogTitle));
}

TEST_F(MainWindowTest, ChineseTextsUseTheCjkFont) {
  for (const char* name : {"标签2", "列表标题", "按钮_提取音频列表"}) {
    // QFontInfo reports the font actually resolved for the widget, not the one requested, so this
    // checks that the CJK family is really in use at 12 pixels.
    const QFontInfo info(Find(name)->font());
    EXPECT_EQ(info.family(), "WenQuanYi Micro Hei") << name;
    EXPECT_EQ(info.pixelSize(), 12) << name;
  }
}

}  // namespace
}  // namespace ombrik
