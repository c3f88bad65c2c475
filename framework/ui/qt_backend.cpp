#include "framework/ui/qt_backend.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QSocketNotifier>
#include <algorithm>

#include "framework/ui/form.h"
#include "framework/ui/qt_convert.h"
#include "platform/message_queue.h"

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
  // Newest first, so a main form outlives the forms it may refer to.
  while (!forms_.empty()) {
    TForm* form = forms_.back();
    forms_.pop_back();
    form->Free();
  }
  notifier_.reset();
  if (Application->Backend() == this) Application->SetBackend(nullptr);
  own_app_.reset();
}

TQtBackend* TQtBackend::Instance() { return dynamic_cast<TQtBackend*>(Application->Backend()); }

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

void TQtBackend::ProcessEvents() {
  if (processing_) return;
  processing_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{processing_};
  QApplication::sendPostedEvents();
  QApplication::processEvents(QEventLoop::AllEvents);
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

void TQtBackend::ShowError(const std::string& title, const std::string& message) {
  QWidget* parent = QApplication::activeWindow();
  QMessageBox box(QMessageBox::Critical, ToQString(title), ToQString(message), QMessageBox::Ok, parent);
  box.exec();
}

void TQtBackend::AddForm(TForm* form) {
  if (std::find(forms_.begin(), forms_.end(), form) == forms_.end()) forms_.push_back(form);
}

void TQtBackend::FormClosed(TForm* form) {
  if (form == MainForm()) Quit();
}
