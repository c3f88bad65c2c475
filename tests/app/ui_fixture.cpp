#include "tests/app/ui_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <memory>

#include "framework/application.h"
#include "framework/ui/qt_backend.h"

namespace {

// One QApplication for the whole test program, made before any test runs.
class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "tervolin-tests";
    static char* argv[] = {name, nullptr};
    backend_ = std::make_unique<TQtBackend>(argc, argv);
  }
  void TearDown() override { backend_.reset(); }

 private:
  std::unique_ptr<TQtBackend> backend_;
};

[[maybe_unused]] ::testing::Environment* const ui_environment =
    ::testing::AddGlobalTestEnvironment(new UiEnvironment);

}  // namespace

ErrorBoxCatcher::ErrorBoxCatcher() {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    boxes.emplace_back(box->windowTitle(), box->text());
    box->button(QMessageBox::Ok)->click();
  });
  timer_.start();
}

ErrorBoxCatcher::~ErrorBoxCatcher() { timer_.stop(); }

bool RunQtUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  QTimer tick;  // bounds each blocking wait below
  tick.start(20);
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

CapturedErrors::CapturedErrors() {
  Application->OnException = [this](TObject*, const std::string& message) { push_back(message); };
}

CapturedErrors::~CapturedErrors() { Application->OnException = nullptr; }
