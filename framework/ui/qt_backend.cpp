#include "framework/ui/qt_backend.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QtGlobal>
#include <cstdlib>

#include "framework/ui/form.h"
#include "framework/ui/qt_convert.h"
#include "framework/ui/qt_widget.h"
#include "platform/message_queue.h"
#include "platform/system.h"

TQtBackend::TQtBackend(int& argc, char** argv) {
  if (QApplication::instance() == nullptr) own_app_ = std::make_unique<QApplication>(argc, argv);
  // The main form's closing ends Run, not the last window: an error box shown
  // before the main form must not end the program when it closes.
  QApplication::setQuitOnLastWindowClosed(false);
  notifier_ = std::make_unique<QSocketNotifier>(platform::QueueDescriptor(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { QueueReady(); });
  Application->SetBackend(this);
}

TQtBackend::~TQtBackend() {
  delete error_box_.data();
  FreeForms();
  notifier_.reset();
  if (Application->Backend() == this) Application->SetBackend(nullptr);
  own_app_.reset();
}

void TQtBackend::SetTitle(const std::string& title) {
  // The window captions stay as the forms set them; the title names the
  // program to the desktop and heads the error boxes.
  QApplication::setApplicationName(ToQString(title));
}

// The platform queue has something ready: dispatch it. Qt is running its own
// events below us, so the pump hook (which would run them again) is left out.
void TQtBackend::QueueReady() {
  try {
    platform::DispatchPending();
  } catch (...) {
    Application->HandleException(nullptr, std::current_exception());
  }
}

void TQtBackend::ProcessEvents() { ProcessQueued(QEventLoop::AllEvents); }

void TQtBackend::ProcessPendingInput() { ProcessQueued(QEventLoop::ExcludeSocketNotifiers); }

// Qt's queued events once, never nested (a handler that pumps again would
// otherwise nest Qt's event processing without end).
void TQtBackend::ProcessQueued(QEventLoop::ProcessEventsFlags flags) {
  if (processing_) return;
  processing_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{processing_};
  QApplication::sendPostedEvents();
  QApplication::processEvents(flags);
}

void TQtBackend::Run() {
  TForm* main = MainForm();
  if (main == nullptr) return;
  quit_ = false;
  main->Show();
  if (quit_ || !main->Visible()) return;
  QApplication::exec();
}

void TQtBackend::Quit() {
  quit_ = true;
  QApplication::quit();
}

void TQtBackend::ShowError(TObject* sender, const std::string& title, const std::string& text) {
  if (!ErrorBoxOpen()) {
    if (error_box_) error_box_->deleteLater();  // closed, not yet deleted
    TForm* form = FormOf(sender);
    QWidget* owner = form != nullptr ? QtWidget(form) : nullptr;
    auto* box = new QMessageBox(QMessageBox::Critical, ToQString(title), QString(), QMessageBox::Ok, owner);
    // The message may carry a server's words: never read as markup (Qt would
    // draw HTML, follow links, load images from any path).
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    box->setText(ToQString(text));
    error_box_ = box;
    box->show();
    return;
  }
  error_box_->setText(ToQString(text));
  error_box_->adjustSize();
}

bool TQtBackend::ErrorBoxOpen() const { return error_box_ && error_box_->isVisible(); }

void TQtBackend::CloseErrorBox() {
  if (error_box_) error_box_->done(QMessageBox::Ok);
}

void TQtBackend::CloseModalBoxes() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible())
      dialog->done(QDialog::Rejected);
}

namespace {
// Under cron XDG_RUNTIME_DIR is unset and Qt warns about it on every start,
// which cron would mail each time; a user interface without a window needs
// no runtime folder, so that one warning is dropped and every other message
// goes to the handler that was there.
QtMessageHandler previousHandler = nullptr;
void QuietAboutRuntimeDir(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  previousHandler(type, context, message);
}
}  // namespace

std::unique_ptr<TUiBackend> CreateUiBackend(int& argc, char** argv, bool offscreen) {
  // Qt's offscreen platform needs no display.
  if (offscreen) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (previousHandler == nullptr) previousHandler = qInstallMessageHandler(QuietAboutRuntimeDir);
  }
  return std::make_unique<TQtBackend>(argc, argv);
}

void UseStarterConsole() {}  // a program started from a shell has its streams

void HandOverToConsoleTwin() { platform::ExecProgramBeside("tervolin-cli", {"--once"}); }

bool HasWindow() { return true; }

std::string MissingDisplayReason() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) return {};
  // Qt aborts with a terse message when it finds no display; say what to do.
  return "no display (DISPLAY and WAYLAND_DISPLAY are empty).\n"
         "Run it on a desktop, or under a virtual one: xvfb-run -a tervolin\n"
         "or run one cycle without a window: tervolin --once";
}
