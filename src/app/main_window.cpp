#include "app/main_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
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
#include <utility>

#include "app/dialogs.h"
#include "app/posted_run_view.h"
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
  return QStringLiteral("本程序只能下载免费专辑音频，也包括收费专辑中免费音频。\n") + QString(54, QLatin1Char(' ')) +
         QStringLiteral("-- Ferrox Tesk\n") + QStringLiteral("2023.12.27 格式化音频文件名，剔除不合法字符\n") +
         QStringLiteral("2023.12.25 优化下载地址获取方式，避免获取错误地址");
}

// A box's text as the dialogs take it: lines broken by CR LF, as the form's boxes had them.
QString FormLineEnds(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text;
}

// How often rows that come during a run reach the list: about as often as a screen is worth
// repainting for a list that only grows.
constexpr int kRowsEveryMs = 40;

// The credit part answers a double click only strictly between these x positions.
constexpr int kAboutLeftExclusive = 354;
constexpr int kAboutRightExclusive = 507;

// Screen readers take a plain top-level widget for a filler; this one is the program's window.
QAccessibleInterface* WindowAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String(MainWindow::staticMetaObject.className()) && object && object->isWidgetType()) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  }
  return nullptr;
}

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
  static const bool factoryInstalled = (QAccessible::installFactory(&WindowAccessibleFactory), true);
  (void)factoryInstalled;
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
  albumBox_ = Place<QGroupBox>(this, "分组框1", 8, 8, 504, 392);
  albumBox_->setTitle(QStringLiteral("专辑下载"));

  QWidget* box = albumBox_;
  linkCaption_ = Place<QLabel>(box, "标签2", 8, 24, 56, 24);
  linkCaption_->setText(QStringLiteral("专辑链接："));
  linkBox_ = Place<QLineEdit>(box, "编辑框_URL", 80, 24, 296, 24);
  linkBox_->setText(QString::fromUtf8(kInitialAlbumLink));
  linkBox_->setCursorPosition(0);
  extractButton_ = Place<QPushButton>(box, "按钮_提取音频列表", 384, 19, 112, 32);
  extractButton_->setText(QStringLiteral("提取音频列表"));
  listCaption_ = Place<QLabel>(box, "列表标题", 8, 49, 224, 24);
  listCaption_->setText(QStringLiteral("音频列表："));

  BuildTrackList(box);

  folderCaption_ = Place<QLabel>(box, "标签3", 8, 325, 72, 24);
  folderCaption_->setText(QStringLiteral("下载目录："));
  folderBox_ = Place<QLineEdit>(box, "编辑框_下载目录", 72, 325, 224, 24);
  browseButton_ = Place<QPushButton>(box, "按钮_浏览下载目录", 304, 320, 88, 32);
  browseButton_->setText(QStringLiteral("浏览.."));
  downloadButton_ = Place<QPushButton>(box, "按钮_下载", 398, 320, 96, 32);
  downloadButton_->setText(QStringLiteral("下载"));

  progressBar_ = Place<QProgressBar>(box, "进度条1", 6, 361, 488, 23);
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setOrientation(Qt::Horizontal);
  progressBar_->setTextVisible(false);
  progressBar_->hide();

  statusBar_ = Place<StatusBar>(this, "状态条1", 0, 395, 522, 20);
  statusBar_->SetPartEdges(kStatusPart0RightEdge);
  statusBar_->SetPartText(0, QStringLiteral(" "));
  statusBar_->SetPartText(1, QString::fromUtf8(kCreditLine));
  statusBar_->SetPartToolTip(1, QStringLiteral("制作者"));
  // The bar overlaps the bottom of the group box by a few pixels and is drawn over it.
  statusBar_->raise();

  DescribeForScreenReaders();

  connect(extractButton_, &QPushButton::clicked, this, &MainWindow::OnExtractTrackList);
  connect(browseButton_, &QPushButton::clicked, this, &MainWindow::OnBrowseDownloadDir);
  connect(downloadButton_, &QPushButton::clicked, this, &MainWindow::OnDownloadAll);
  connect(statusBar_, &StatusBar::doubleClicked, this, &MainWindow::OnStatusBarDoubleClick);
}

void MainWindow::BuildTrackList(QWidget* parent) {
  trackList_ = Place<QTableView>(parent, "超级列表框_音频列表", 8, 74, 488, 240);
  listModel_ = new TrackListModel(this);
  rowsDue_.setSingleShot(true);
  rowsDue_.setInterval(kRowsEveryMs);
  connect(&rowsDue_, &QTimer::timeout, this, &MainWindow::ShowPendingRows);
  QTableView* list = trackList_;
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
}

void MainWindow::DescribeForScreenReaders() {
  // Without a buddy or a name of its own, an edit box is announced by the group box's title.
  linkCaption_->setBuddy(linkBox_);
  folderCaption_->setBuddy(folderBox_);
  linkBox_->setAccessibleName(QStringLiteral("专辑链接"));
  linkBox_->setAccessibleDescription(QStringLiteral("要提取音频列表的专辑网址"));
  extractButton_->setAccessibleDescription(QStringLiteral("列出专辑中的全部音频"));
  trackList_->setAccessibleName(QStringLiteral("音频列表"));
  trackList_->setAccessibleDescription(QStringLiteral("专辑的音频：序号、标题、地址"));
  folderBox_->setAccessibleName(QStringLiteral("下载目录"));
  folderBox_->setAccessibleDescription(QStringLiteral("音频文件保存到这个目录"));
  browseButton_->setAccessibleDescription(QStringLiteral("选择下载目录"));
  downloadButton_->setAccessibleDescription(QStringLiteral("把列表中的音频全部下载到下载目录"));
  progressBar_->setAccessibleName(QStringLiteral("下载进度"));
  statusBar_->setAccessibleName(QStringLiteral("状态栏"));
}

void MainWindow::SetTabOrder() {
  for (QWidget* w : {static_cast<QWidget*>(albumBox_), static_cast<QWidget*>(linkCaption_),
                     static_cast<QWidget*>(listCaption_), static_cast<QWidget*>(folderCaption_),
                     static_cast<QWidget*>(progressBar_), static_cast<QWidget*>(statusBar_)}) {
    w->setFocusPolicy(Qt::NoFocus);
  }
  QWidget::setTabOrder(linkBox_, extractButton_);
  QWidget::setTabOrder(extractButton_, trackList_);
  QWidget::setTabOrder(trackList_, folderBox_);
  QWidget::setTabOrder(folderBox_, browseButton_);
  QWidget::setTabOrder(browseButton_, downloadButton_);
}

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
  RunInput input{linkBox_->text().toStdString(), folderBox_->text().toStdString()};
  stop_ = std::stop_source();
  view_ = std::make_unique<PostedRunView<MainWindow, &QString::fromStdString>>(*this, stop_.get_token());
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
  // Inside a dialog's event loop the next run waits: the dialog starts it as it closes.
  if (dialogsOpen_ == 0) StartNext();
}

// Counts a dialog of the window as open while it lives, and lets the run that waited for it
// start once the last one has closed.
class MainWindow::DialogOpen {
 public:
  explicit DialogOpen(MainWindow& window) : window_(window) { ++window_.dialogsOpen_; }
  ~DialogOpen() {
    if (--window_.dialogsOpen_ == 0 && !window_.worker_.joinable() && !window_.closeRequested_) window_.StartNext();
  }
  DialogOpen(const DialogOpen&) = delete;
  DialogOpen& operator=(const DialogOpen&) = delete;

 private:
  MainWindow& window_;
};

void MainWindow::OnBrowseDownloadDir() {
  // The box takes the answer before a waiting run may start and read it.
  const DialogOpen open(*this);
  const QString chosen = dialogs_.ChooseFolder(this, kFolderDialogTitle, folderBox_->text());
  // Cancelling empties the box: the dialog's answer is written whatever it is.
  folderBox_->setText(chosen);
}

void MainWindow::OnStatusBarDoubleClick(int x, int /*y*/, Qt::KeyboardModifiers /*keys*/) {
  if (x > kAboutLeftExclusive && x < kAboutRightExclusive) ShowBox(AboutText(), kAboutTitle, MessageIcon::Exclamation);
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

void MainWindow::SetRunning(bool running) {
  for (QWidget* w :
       {static_cast<QWidget*>(downloadButton_), static_cast<QWidget*>(folderBox_),
        static_cast<QWidget*>(extractButton_), static_cast<QWidget*>(linkBox_), static_cast<QWidget*>(browseButton_)}) {
    w->setEnabled(!running);
  }
}

void MainWindow::ShowListCaption(const QString& text) { listCaption_->setText(text); }

void MainWindow::ClearTracks() {
  rowsDue_.stop();
  pendingRows_.clear();
  listModel_->Clear();
}

void MainWindow::AddTracks(std::vector<TrackListModel::Row> rows) {
  ShowPendingRows();
  listModel_->Append(std::move(rows));
}

void MainWindow::AddRows(std::vector<TrackListModel::Row> rows) {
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

void MainWindow::ShowStatus(const QString& text) { statusBar_->SetPartText(0, text); }

void MainWindow::ShowProgress(int percent) {
  // The bar clamps like a native one rather than ignoring a value outside its range.
  progressBar_->setValue(std::clamp(percent, progressBar_->minimum(), progressBar_->maximum()));
  progressBar_->setVisible(true);
}

void MainWindow::ShowError(const QString& text, const QString& title) {
  ShowBox(text, title.isEmpty() ? kDefaultMessageTitle : title, MessageIcon::Error);
}

void MainWindow::ShowNotice(const QString& text) { ShowBox(text, kDefaultMessageTitle, MessageIcon::Information); }

void MainWindow::ShowBox(const QString& text, const QString& title, MessageIcon icon) {
  // A box finds the list as far as the run has come.
  ShowPendingRows();
  const DialogOpen open(*this);
  dialogs_.ShowMessage(this, FormLineEnds(text), title, icon);
}

}  // namespace ombrik
