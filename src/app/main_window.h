// The program's one window: the album link, the track list, the download folder, a progress
// bar and a status bar, laid out at fixed pixel positions. Its two long runs, the extraction and
// the download, work on a thread of their own; the GUI thread only shows what they report.
#pragma once

#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/track_list_model.h"
#include "app/window_view.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace ombrik {

class Dialogs;
class StatusBar;

// What a run is given, read from the window on the GUI thread when the run starts.
struct RunInput {
  std::string link;    // 编辑框_URL
  std::string folder;  // 编辑框_下载目录
};

// A long run started by a button: the extraction or the download. It runs on the window's
// worker thread; `view` carries what it does over to the GUI thread. Once `stop` is requested
// (the window is closing) it should end soon.
using RunHandler = std::function<void(WindowView& view, const RunInput& input, std::stop_token stop)>;

struct RunHandlers {
  RunHandler extract;   // 按钮_提取音频列表
  RunHandler download;  // 按钮_下载
};

// Not a Q_OBJECT: its handlers are connected as member functions, and the form's names in
// window_view.h are beyond what moc can parse.
class MainWindow final : public QWidget {
 public:
  static constexpr int kClientWidth = 522;
  static constexpr int kClientHeight = 416;
  static constexpr int kStatusPart0RightEdge = 350;

  // `dialogs` must outlive the window.
  explicit MainWindow(Dialogs& dialogs, RunHandlers handlers = {}, QWidget* parent = nullptr);
  // Stops a run that is still going and waits for its thread.
  ~MainWindow() override;

  // The widget behind a control of the form.
  QWidget* ControlWidget(Control control) const;
  TrackListModel& ListModel() const { return *listModel_; }
  StatusBar& Status() const { return *状态条1_; }
  // A run is going, or waits for the one going to end.
  bool RunActive() const { return worker_.joinable() || !queued_.empty(); }

  // Handlers of the window's events, in the GUI thread. The two runs only start there: a press
  // while a run is going waits until it has ended, as queued input always did.
  void OnExtractTrackList();
  void OnBrowseDownloadDir();
  void OnDownloadAll();
  // x and y in the status bar's own coordinates.
  void OnStatusBarDoubleClick(int x, int y, Qt::KeyboardModifiers keys);

  // What a run does to the window, in the GUI thread (the view of the run's thread calls them).
  void SetCaption(const QString& text);
  void ClearRows();
  void AppendRows(std::vector<TrackListModel::Row> rows);
  void SetStatus(const QString& text);
  void SetProgress(int position);
  void ShowProgress();
  void SetEnabled(Control control, bool enabled);
  // A modal box; an empty title is the default one.
  void ShowMessage(const QString& text, const QString& title, MessageIcon icon);

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class RunView;

  void BuildControls();
  void SetTabOrder();
  void StartOrQueue(const RunHandler* handler);
  void StartNext();
  // In the GUI thread, after the run's thread has finished its work.
  void RunEnded();
  // AppendRows for a run: the rows reach the list within 40 ms, with the others that came
  // meanwhile, and before any box.
  void QueueRows(std::vector<TrackListModel::Row> rows);
  // The list takes the rows that wait for it.
  void ShowPendingRows();

  Dialogs& dialogs_;
  RunHandlers handlers_;
  // Runs asked for while another was going, oldest first.
  std::deque<const RunHandler*> queued_;
  std::unique_ptr<RunView> view_;
  std::stop_source stop_;
  std::thread worker_;
  bool closeRequested_ = false;

  QGroupBox* 分组框1_ = nullptr;
  QLabel* 标签2_ = nullptr;
  QLineEdit* 编辑框_URL_ = nullptr;
  QPushButton* 按钮_提取音频列表_ = nullptr;
  QLabel* 列表标题_ = nullptr;
  QTableView* 超级列表框_音频列表_ = nullptr;
  QLabel* 标签3_ = nullptr;
  QLineEdit* 编辑框_下载目录_ = nullptr;
  QPushButton* 按钮_浏览下载目录_ = nullptr;
  QPushButton* 按钮_下载_ = nullptr;
  QProgressBar* 进度条1_ = nullptr;
  StatusBar* 状态条1_ = nullptr;
  TrackListModel* listModel_ = nullptr;
  // Rows that came while the list showed the last ones: the list takes them all at once, a few
  // times a second, instead of laying itself out and painting again for every page.
  std::vector<TrackListModel::Row> pendingRows_;
  QTimer rowsDue_;
  std::map<Control, QWidget*> controls_;
};

// Texts of the window that other code and tests refer to.
extern const char* const kInitialAlbumLink;
extern const char* const kCreditLine;

}  // namespace ombrik
