// The window tests' helpers on Qt, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <memory>

#include "framework/application.h"
#include "framework/ui/backend.h"
#include "framework/ui/qt_widget.h"
#include "tests/app/ui_fixture.h"

namespace {
[[maybe_unused]] ::testing::Environment* const ui_environment = AddUiEnvironment(/*offscreen=*/true);
}  // namespace

struct ErrorBoxCatcher::Watch {
  QTimer timer;
};

ErrorBoxCatcher::ErrorBoxCatcher() : watch_(std::make_unique<Watch>()) {
  watch_->timer.setInterval(10);
  QObject::connect(&watch_->timer, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    boxes.emplace_back(box->windowTitle().toStdString(), box->text().toStdString());
    box->button(QMessageBox::Ok)->click();
  });
  watch_->timer.start();
}

ErrorBoxCatcher::~ErrorBoxCatcher() { watch_->timer.stop(); }

bool RunUiUntil(const std::function<bool()>& done, int limitMs) {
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

void RunLaterInToolkit(int delayMs, std::function<void()> action) {
  QTimer::singleShot(delayMs, QApplication::instance(), std::move(action));
}

bool SaveFormPicture(TForm* form, const std::string& path) {
  QWidget* window = QtWidget(form);
  if (window == nullptr) return false;
  window->show();
  return window->grab().save(QString::fromStdString(path));
}

std::string ShownText(const TLabel* label) {
  auto* widget = qobject_cast<QLabel*>(QtWidget(label));
  return widget != nullptr ? widget->text().toStdString() : std::string();
}
