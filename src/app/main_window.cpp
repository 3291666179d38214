#include "app/main_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "app/dialogs.h"
#include "app/status_bar.h"
#include "app/track_list_model.h"

namespace ombrik {

const char* const kInitialAlbumLink = "https://www.ombrik-demo.example/album/3921767";
const char* const kCreditLine = "  fxt.example Ferrox Tesk ";

namespace {

const QString kDefaultMessageTitle = QStringLiteral("信息：");
const QString kFolderDialogTitle = QStringLiteral("请选择可保存音频文件的目录");
const QString kAboutTitle = QStringLiteral("关于..");

QString AboutText() {
  return QStringLiteral("本程序只能下载免费专辑音频，也包括收费专辑中免费音频。\r\n") + QString(54, QLatin1Char(' ')) +
         QStringLiteral("-- Ferrox Tesk\r\n") + QStringLiteral("2023.12.27 格式化音频文件名，剔除不合法字符\r\n") +
         QStringLiteral("2023.12.25 优化下载地址获取方式，避免获取错误地址");
}

// How often rows that come during a run reach the list: about as often as a screen is worth
// repainting for a list that only grows.
constexpr int kRowsEveryMs = 40;

// The credit part answers a double click only strictly between these x positions.
constexpr int kAboutLeftExclusive = 354;
constexpr int kAboutRightExclusive = 507;

template <typename W>
W* Place(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* widget = new W(parent);
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

}  // namespace

MainWindow::MainWindow(Dialogs& dialogs, RunHandlers handlers, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs),
      handlers_(std::move(handlers)) {
  setWindowTitle(QStringLiteral("Ombrik"));
  setFixedSize(kClientWidth, kClientHeight);
  // The layout is in pixels for a 12-pixel font (the native dialog font); keep that size
  // whatever the desktop's default, and prefer a font that has the Chinese texts.
  QFont pixelFont = font();
  pixelFont.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), pixelFont.family()});
  pixelFont.setPixelSize(12);
  setFont(pixelFont);
  BuildControls();
  SetTabOrder();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
  }
}

void MainWindow::BuildControls() {
  分组框1_ = Place<QGroupBox>(this, "分组框1", 8, 8, 504, 392);
  分组框1_->setTitle(QStringLiteral("专辑下载"));

  QWidget* box = 分组框1_;
  标签2_ = Place<QLabel>(box, "标签2", 8, 24, 56, 24);
  标签2_->setText(QStringLiteral("专辑链接："));
  编辑框_URL_ = Place<QLineEdit>(box, "编辑框_URL", 80, 24, 296, 24);
  编辑框_URL_->setText(QString::fromUtf8(kInitialAlbumLink));
  编辑框_URL_->setCursorPosition(0);
  按钮_提取音频列表_ = Place<QPushButton>(box, "按钮_提取音频列表", 384, 19, 112, 32);
  按钮_提取音频列表_->setText(QStringLiteral("提取音频列表"));
  列表标题_ = Place<QLabel>(box, "列表标题", 8, 49, 224, 24);
  列表标题_->setText(QStringLiteral("音频列表："));

  超级列表框_音频列表_ = Place<QTableView>(box, "超级列表框_音频列表", 8, 74, 488, 240);
  listModel_ = new TrackListModel(this);
  rowsDue_.setSingleShot(true);
  rowsDue_.setInterval(kRowsEveryMs);
  connect(&rowsDue_, &QTimer::timeout, this, [this] { ShowPendingRows(); });
  QTableView* list = 超级列表框_音频列表_;
  list->setModel(listModel_);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSortingEnabled(false);
  list->setShowGrid(true);
  list->setWordWrap(false);
  list->setCornerButtonEnabled(false);
  list->setFrameShape(QFrame::StyledPanel);
  list->setFrameShadow(QFrame::Sunken);
  list->verticalHeader()->hide();
  // Fixed row heights: appending a row then costs no measuring of its contents.
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
  QHeaderView* header = list->horizontalHeader();
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setSortIndicatorShown(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  list->setColumnWidth(0, 40);
  list->setColumnWidth(1, 200);
  list->setColumnWidth(2, 200);
  QPalette listColours = list->palette();
  listColours.setColor(QPalette::Base, Qt::white);
  listColours.setColor(QPalette::Text, Qt::black);
  list->setPalette(listColours);

  标签3_ = Place<QLabel>(box, "标签3", 8, 325, 72, 24);
  标签3_->setText(QStringLiteral("下载目录："));
  编辑框_下载目录_ = Place<QLineEdit>(box, "编辑框_下载目录", 72, 325, 224, 24);
  按钮_浏览下载目录_ = Place<QPushButton>(box, "按钮_浏览下载目录", 304, 320, 88, 32);
  按钮_浏览下载目录_->setText(QStringLiteral("浏览.."));
  按钮_下载_ = Place<QPushButton>(box, "按钮_下载", 398, 320, 96, 32);
  按钮_下载_->setText(QStringLiteral("下载"));

  进度条1_ = Place<QProgressBar>(box, "进度条1", 6, 361, 488, 23);
  进度条1_->setRange(0, 100);
  进度条1_->setValue(0);
  进度条1_->setOrientation(Qt::Horizontal);
  进度条1_->setTextVisible(false);
  进度条1_->hide();

  状态条1_ = Place<StatusBar>(this, "状态条1", 0, 395, 522, 20);
  状态条1_->SetPartEdges(kStatusPart0RightEdge);
  状态条1_->SetPartText(0, QStringLiteral(" "));
  状态条1_->SetPartText(1, QString::fromUtf8(kCreditLine));
  状态条1_->SetPartToolTip(1, QStringLiteral("制作者"));
  // The bar overlaps the bottom of the group box by a few pixels and is drawn over it.
  状态条1_->raise();

  controls_ = {
      {Control::分组框1, 分组框1_},
      {Control::标签2, 标签2_},
      {Control::编辑框_URL, 编辑框_URL_},
      {Control::按钮_提取音频列表, 按钮_提取音频列表_},
      {Control::列表标题, 列表标题_},
      {Control::超级列表框_音频列表, 超级列表框_音频列表_},
      {Control::标签3, 标签3_},
      {Control::编辑框_下载目录, 编辑框_下载目录_},
      {Control::按钮_浏览下载目录, 按钮_浏览下载目录_},
      {Control::按钮_下载, 按钮_下载_},
      {Control::进度条1, 进度条1_},
      {Control::状态条1, 状态条1_},
  };

  connect(按钮_提取音频列表_, &QPushButton::clicked, this, [this] { OnExtractTrackList(); });
  connect(按钮_浏览下载目录_, &QPushButton::clicked, this, [this] { OnBrowseDownloadDir(); });
  connect(按钮_下载_, &QPushButton::clicked, this, [this] { OnDownloadAll(); });
  connect(状态条1_, &StatusBar::doubleClicked, this,
          [this](int x, int y, Qt::KeyboardModifiers keys) { OnStatusBarDoubleClick(x, y, keys); });
}

void MainWindow::SetTabOrder() {
  for (QWidget* w : {static_cast<QWidget*>(分组框1_), static_cast<QWidget*>(标签2_), static_cast<QWidget*>(列表标题_),
                     static_cast<QWidget*>(标签3_), static_cast<QWidget*>(进度条1_), static_cast<QWidget*>(状态条1_)}) {
    w->setFocusPolicy(Qt::NoFocus);
  }
  QWidget::setTabOrder(编辑框_URL_, 按钮_提取音频列表_);
  QWidget::setTabOrder(按钮_提取音频列表_, 超级列表框_音频列表_);
  QWidget::setTabOrder(超级列表框_音频列表_, 编辑框_下载目录_);
  QWidget::setTabOrder(编辑框_下载目录_, 按钮_浏览下载目录_);
  QWidget::setTabOrder(按钮_浏览下载目录_, 按钮_下载_);
}

QWidget* MainWindow::ControlWidget(Control control) const {
  const auto found = controls_.find(control);
  return found == controls_.end() ? nullptr : found->second;
}

// --- The run's view --------------------------------------------------------------------------

// The window as a run's thread sees it: every operation is carried over to the GUI thread in
// the order it was made, and a box holds the run until the user has closed it. The window owns
// the view and outlives the run; what is still on its way when the window goes is dropped.
class MainWindow::RunView final : public WindowView {
 public:
  RunView(MainWindow& window, std::stop_token stop) : window_(window), stop_(std::move(stop)) {}

  void SetCaption(const std::string& text) override {
    Post([text = QString::fromStdString(text)](MainWindow& w) { w.SetCaption(text); });
  }
  void ClearRows() override {
    Post([](MainWindow& w) { w.ClearRows(); });
  }
  void AppendRows(std::span<const Track> tracks) override {
    // The strings are made here, so that the GUI thread only inserts them.
    std::vector<TrackListModel::Row> rows;
    rows.reserve(tracks.size());
    for (const Track& t : tracks) {
      rows.push_back(
          {QString::fromStdString(t.number), QString::fromStdString(t.title), QString::fromStdString(t.playPath)});
    }
    Post([rows = std::move(rows)](MainWindow& w) mutable { w.QueueRows(std::move(rows)); });
  }
  void SetStatus(const std::string& text) override {
    Post([text = QString::fromStdString(text)](MainWindow& w) { w.SetStatus(text); });
  }
  void SetProgress(int position) override {
    Post([position](MainWindow& w) { w.SetProgress(position); });
  }
  void ShowProgress() override {
    Post([](MainWindow& w) { w.ShowProgress(); });
  }
  void SetEnabled(Control control, bool enabled) override {
    Post([control, enabled](MainWindow& w) { w.SetEnabled(control, enabled); });
  }
  void ShowMessage(const std::string& text, const std::string& title, MessageIcon icon) override {
    if (stop_.stop_requested()) return;  // the window is closing: no new box
    struct Box {
      std::mutex mutex;
      std::condition_variable_any closed;
      bool done = false;
    };
    auto box = std::make_shared<Box>();
    Post([box, stop = stop_, text = QString::fromStdString(text), title = QString::fromStdString(title),
          icon](MainWindow& w) {
      // Asked for just before the window began to close: the run no longer waits for it, and a
      // box now would only hold the closing window up.
      if (!stop.stop_requested()) w.ShowMessage(text, title, icon);
      const std::lock_guard lock(box->mutex);
      box->done = true;
      box->closed.notify_all();
    });
    std::unique_lock lock(box->mutex);
    box->closed.wait(lock, stop_, [&box] { return box->done; });
  }

 private:
  template <typename F>
  void Post(F f) {
    QMetaObject::invokeMethod(
        &window_, [&window = window_, f = std::move(f)]() mutable { f(window); }, Qt::QueuedConnection);
  }

  MainWindow& window_;
  std::stop_token stop_;
};

// --- Handlers -----------------------------------------------------------------------------

MainWindow::~MainWindow() {
  if (!worker_.joinable()) return;
  stop_.request_stop();
  worker_.join();
}

void MainWindow::OnExtractTrackList() { StartOrQueue(&handlers_.extract); }

void MainWindow::OnDownloadAll() { StartOrQueue(&handlers_.download); }

void MainWindow::StartOrQueue(const RunHandler* handler) {
  if (!*handler || closeRequested_) return;
  queued_.push_back(handler);
  if (!worker_.joinable()) StartNext();
}

void MainWindow::StartNext() {
  if (queued_.empty()) return;
  const RunHandler* handler = queued_.front();
  queued_.pop_front();
  RunInput input{编辑框_URL_->text().toStdString(), 编辑框_下载目录_->text().toStdString()};
  stop_ = std::stop_source();
  view_ = std::make_unique<RunView>(*this, stop_.get_token());
  worker_ = std::thread([this, handler, input = std::move(input), view = view_.get(), stop = stop_.get_token()] {
    (*handler)(*view, input, stop);
    QMetaObject::invokeMethod(
        this, [this] { RunEnded(); }, Qt::QueuedConnection);
  });
}

void MainWindow::RunEnded() {
  ShowPendingRows();
  worker_.join();
  view_.reset();
  if (closeRequested_) {
    // The window goes away: runs asked for after the close request die with it.
    queued_.clear();
    close();
    return;
  }
  StartNext();
}

void MainWindow::OnBrowseDownloadDir() {
  const QString chosen = dialogs_.ChooseFolder(this, kFolderDialogTitle, 编辑框_下载目录_->text());
  // Cancelling empties the box: the dialog's answer is written whatever it is.
  编辑框_下载目录_->setText(chosen);
}

void MainWindow::OnStatusBarDoubleClick(int x, int /*y*/, Qt::KeyboardModifiers /*keys*/) {
  if (x > kAboutLeftExclusive && x < kAboutRightExclusive) {
    dialogs_.ShowMessage(this, AboutText(), kAboutTitle, MessageIcon::Exclamation);
  }
}

void MainWindow::changeEvent(QEvent* event) {
  // A fixed dialog frame has no maximised or full-screen state, whatever a window manager asks.
  if (event->type() == QEvent::WindowStateChange && (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    resize(kClientWidth, kClientHeight);
  }
  QWidget::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (worker_.joinable()) {
    // Closing stops the run (its part files stay for the next one); the window closes as soon
    // as the run's thread has let go of it.
    closeRequested_ = true;
    stop_.request_stop();
    event->ignore();
    return;
  }
  event->accept();
}

// --- What a run shows -----------------------------------------------------------------------

void MainWindow::SetCaption(const QString& text) { 列表标题_->setText(text); }

void MainWindow::ClearRows() {
  rowsDue_.stop();
  pendingRows_.clear();
  listModel_->Clear();
}

void MainWindow::AppendRows(std::vector<TrackListModel::Row> rows) {
  ShowPendingRows();
  listModel_->Append(std::move(rows));
}

void MainWindow::QueueRows(std::vector<TrackListModel::Row> rows) {
  if (pendingRows_.empty()) {
    pendingRows_ = std::move(rows);
  } else {
    pendingRows_.insert(pendingRows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  if (!rowsDue_.isActive()) rowsDue_.start();
}

void MainWindow::ShowPendingRows() {
  rowsDue_.stop();
  if (!pendingRows_.empty()) listModel_->Append(std::exchange(pendingRows_, {}));
}

void MainWindow::SetStatus(const QString& text) { 状态条1_->SetPartText(0, text); }

void MainWindow::SetProgress(int position) {
  // The bar clamps like a native one rather than ignoring a value outside its range.
  进度条1_->setValue(std::clamp(position, 进度条1_->minimum(), 进度条1_->maximum()));
}

void MainWindow::ShowProgress() { 进度条1_->setVisible(true); }

void MainWindow::SetEnabled(Control control, bool enabled) {
  if (QWidget* widget = ControlWidget(control)) widget->setEnabled(enabled);
}

void MainWindow::ShowMessage(const QString& text, const QString& title, MessageIcon icon) {
  // A box finds the list as far as the run has come.
  ShowPendingRows();
  dialogs_.ShowMessage(this, text, title.isEmpty() ? kDefaultMessageTitle : title, icon);
}

}  // namespace ombrik
