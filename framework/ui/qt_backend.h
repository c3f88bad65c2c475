// The Qt toolkit behind the application object. It creates the QApplication,
// plugs itself into Application, and watches the platform queue's descriptor
// so that the Qt loop and the platform message queue are one loop.
#pragma once

#include <QEventLoop>
#include <QPointer>
#include <memory>
#include <string>

#include "framework/ui/backend.h"

class QApplication;
class QMessageBox;
class QSocketNotifier;

class TQtBackend : public TUiBackend {
 public:
  // `argc` must outlive the backend (Qt keeps a reference).
  TQtBackend(int& argc, char** argv);
  ~TQtBackend() override;
  TQtBackend(const TQtBackend&) = delete;
  TQtBackend& operator=(const TQtBackend&) = delete;

  void SetTitle(const std::string& title) override;
  void ProcessEvents() override;
  // Qt's events without the socket notices, and so without the platform
  // queue (its timers and sockets) behind them.
  void ProcessPendingInput() override;
  // Shows the main form and runs the Qt loop until it closes.
  void Run() override;
  void Quit() override;
  // A critical message box titled with the application's title, modal to
  // the form it belongs to (Qt::WindowModal), shown without a loop of its own.
  void ShowError(TObject* sender, const std::string& title, const std::string& text) override;
  bool ErrorBoxOpen() const override;
  void CloseErrorBox() override;

 protected:
  void CloseModalBoxes() override;

 private:
  void QueueReady();

  std::unique_ptr<QApplication> own_app_;
  std::unique_ptr<QSocketNotifier> notifier_;
  void ProcessQueued(QEventLoop::ProcessEventsFlags flags);
  bool processing_ = false;
  QPointer<QMessageBox> error_box_;
  bool quit_ = false;
};
