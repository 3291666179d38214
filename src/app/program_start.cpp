#include "app/program_start.h"

#include <cstdlib>

#include <QApplication>
#include <QLibraryInfo>
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <utility>

#include "app/dialogs.h"
#include "platform/stop_signals.h"

namespace ombrik {

namespace {

// Runs a function once when the scope ends, whichever way it ends.
class ExitCleanup {
 public:
  explicit ExitCleanup(std::function<void()> cleanup) : cleanup_(std::move(cleanup)) {}
  ~ExitCleanup() {
    if (cleanup_) cleanup_();
  }
  ExitCleanup(const ExitCleanup&) = delete;
  ExitCleanup& operator=(const ExitCleanup&) = delete;

 private:
  std::function<void()> cleanup_;
};

// Turns SIGTERM, SIGINT and SIGHUP into a call in the GUI thread, so that a terminated program
// closes its window and cleans up like one closed by the user. The platform reports them on a
// thread of its own; the call is queued to the GUI thread from there.
class QuitOnSignals {
 public:
  explicit QuitOnSignals(std::function<void()> onSignal)
      : onSignal_(std::move(onSignal)), signals_([this](int) {
          QMetaObject::invokeMethod(
              &receiver_, [this] { onSignal_(); }, Qt::QueuedConnection);
        }) {}

  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

 private:
  std::function<void()> onSignal_;
  QObject receiver_;               // in the GUI thread: what is queued to it runs there, and goes with it
  platform::StopSignals signals_;  // last: ends first
};

}  // namespace

QtChineseTexts::QtChineseTexts() {
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // qtbase holds the texts of the widgets the window uses (message box, file dialog).
  if (!translator_.load(QStringLiteral("qtbase_zh_CN"), dir)) {
    qWarning("Qt's Chinese translations (qtbase_zh_CN) not found in %s; dialogs stay in English", qPrintable(dir));
    return;
  }
  installed_ = QCoreApplication::installTranslator(&translator_);
}

QtChineseTexts::~QtChineseTexts() {
  if (installed_) QCoreApplication::removeTranslator(&translator_);
}

int RunProgram(QApplication& app, StartOptions options) {
  const ExitCleanup cleanup(std::move(options.exitCleanup));

  // Before any widget exists, so every standard text is looked up in Chinese.
  const QtChineseTexts qtTexts;
  QtDialogs qtDialogs;
  MainWindow window(options.dialogs ? *options.dialogs : qtDialogs, std::move(options.handlers));
  const QuitOnSignals quit([] { QApplication::closeAllWindows(); });
  window.show();
  return app.exec();
}

void SetApplicationIdentity() {
  QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  QApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
  // Matches the installed ombrik.desktop, so the desktop groups the window under it.
  QApplication::setDesktopFileName(QStringLiteral("ombrik"));
}

int ProgramStart(int& argc, char** argv) {
  SetApplicationIdentity();
  QApplication app(argc, argv);
  StartOptions options;
  options.handlers = ProgramRunHandlers(WindowSettingsFromEnvironment());
  return RunProgram(app, std::move(options));
}

}  // namespace ombrik
