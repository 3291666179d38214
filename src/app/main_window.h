// The program's one window: the album link, the track list, the download folder, a progress
// bar and a status bar, laid out at fixed pixel positions. Its two long runs, the extraction and
// the download, work on a thread of their own; the GUI thread only shows what they report.
#pragma once

#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/dialogs.h"
#include "app/track_list_model.h"
#include "app/window_runs.h"
#include "app/window_view.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace ombrik {

class StatusBar;

// The controls keep the form's names as their Qt object names ("编辑框_URL", "按钮_下载", ...),
// which tests look them up by; screen readers get names of their own.
class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 522;
  static constexpr int kClientHeight = 416;
  static constexpr int kStatusPart0RightEdge = 350;

  // `dialogs` must outlive the window.
  explicit MainWindow(Dialogs& dialogs, RunHandlers handlers = {}, QWidget* parent = nullptr);
  // Stops a run that is still going and waits for its thread.
  ~MainWindow() override;

  TrackListModel& ListModel() const { return *listModel_; }
  StatusBar& Status() const { return *statusBar_; }
  // A run is going, or waits for the one going to end.
  bool RunActive() const { return worker_.joinable() || !queued_.empty(); }
  // A run's thread is at work (runs asked for meanwhile wait).
  bool RunGoing() const { return worker_.joinable(); }

  // Handlers of the window's events, in the GUI thread. The two runs only start there, one at
  // a time, in the order they were asked for: a press while a run is going waits until it has
  // ended, as queued input always did. A run that ends while one of the window's dialogs is
  // open (the folder chooser, a box) leaves the next one waiting until that dialog has
  // closed: the dialog runs its own event loop inside the window's, and a run started from
  // there would read the boxes before the dialog has written them and put its own boxes over
  // the dialog. The browse button stays enabled during an extraction, as it always was.
  void OnExtractTrackList();
  void OnBrowseDownloadDir();
  void OnDownloadAll();
  // x and y in the status bar's own coordinates.
  void OnStatusBarDoubleClick(int x, int y, Qt::KeyboardModifiers keys);

  // What a run does to the window, in the GUI thread (the view of the run's thread calls them;
  // see WindowView).
  void SetRunning(bool running);
  void ShowListCaption(const QString& text);
  void ClearTracks();
  void AddTracks(std::vector<TrackListModel::Row> rows);
  void ShowStatus(const QString& text);
  void ShowProgress(int percent);
  // An empty title is the window's usual one.
  void ShowError(const QString& text, const QString& title);
  void ShowNotice(const QString& text);

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  template <typename, auto>
  friend class PostedRunView;
  class DialogOpen;

  using Row = TrackListModel::Row;
  // A call from the run's thread, carried over to the GUI thread behind the ones before it.
  template <typename F>
  void Post(F f) {
    QMetaObject::invokeMethod(
        this, [this, f = std::move(f)]() mutable { f(*this); }, Qt::QueuedConnection);
  }

  void BuildControls();
  void BuildTrackList(QWidget* parent);
  void DescribeForScreenReaders();
  void SetTabOrder();
  void StartOrQueue(const RunHandler* handler);
  void StartNext();
  // In the GUI thread, after the run's thread has finished its work.
  void RunEnded();
  // A modal box of the window; `text` breaks its lines with "\n".
  void ShowBox(const QString& text, const QString& title, MessageIcon icon);
  // AddTracks for a run: the rows reach the list within 40 ms, with the others that came
  // meanwhile, and before any box.
  void AddRows(std::vector<TrackListModel::Row> rows);
  // The list takes the rows that wait for it.
  void ShowPendingRows();

  Dialogs& dialogs_;
  RunHandlers handlers_;
  // Runs asked for while another was going, oldest first.
  std::deque<const RunHandler*> queued_;
  std::unique_ptr<WindowView> view_;
  std::stop_source stop_;
  std::thread worker_;
  bool closeRequested_ = false;
  // Dialogs of the window open now, each in an event loop of its own.
  int dialogsOpen_ = 0;

  QGroupBox* albumBox_ = nullptr;
  QLabel* linkCaption_ = nullptr;
  QLineEdit* linkBox_ = nullptr;
  QPushButton* extractButton_ = nullptr;
  QLabel* listCaption_ = nullptr;
  QTableView* trackList_ = nullptr;
  QLabel* folderCaption_ = nullptr;
  QLineEdit* folderBox_ = nullptr;
  QPushButton* browseButton_ = nullptr;
  QPushButton* downloadButton_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  StatusBar* statusBar_ = nullptr;
  TrackListModel* listModel_ = nullptr;
  // Rows that came while the list showed the last ones: the list takes them all at once, a few
  // times a second, instead of laying itself out and painting again for every page.
  std::vector<TrackListModel::Row> pendingRows_;
  QTimer rowsDue_;
};

// Texts of the window that other code and tests refer to.
extern const char* const kInitialAlbumLink;
extern const char* const kCreditLine;

}  // namespace ombrik
