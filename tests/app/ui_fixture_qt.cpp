// The window tests' helpers on Qt, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "framework/application.h"
#include "framework/ui/backend.h"
#include "framework/ui/qt_convert.h"
#include "framework/ui/qt_widget.h"
#include "tests/app/ui_fixture.h"

namespace {
// Implements the shared window-test helpers on Qt widgets. The static initializer registers the
// offscreen environment before main starts. The box helpers search the application's top-level
// widgets for visible message boxes, to read them or click OK. Delayed actions and the probe's
// ticks are Qt timers, so they fire while a Qt event loop runs, be it RunUiUntil here or a loop
// inside the code under test.
[[maybe_unused]] ::testing::Environment* const ui_environment = AddUiEnvironment(/*offscreen=*/true);
}  // namespace

std::vector<ErrorBoxOnScreen> ErrorBoxesOnScreen() {
  std::vector<ErrorBoxOnScreen> found;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(window);
    if (box == nullptr || !box->isVisible()) continue;
    // A box without a parent, or one modal to the whole application, reports modalToOwner as
    // false.
    found.push_back({box->windowTitle().toStdString(), FromQString(box->text()), box->parentWidget(),
                     box->parentWidget() != nullptr && box->windowModality() == Qt::WindowModal});
  }
  return found;
}

const void* ToolkitWindow(const TForm* form) { return QtWidget(form); }

void PressOkInErrorBox() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(window); box != nullptr && box->isVisible())
      box->button(QMessageBox::Ok)->click();
}

bool RunUiUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  QTimer tick;  // bounds each blocking wait below
  tick.start(20);
  while (!done()) {
    // Checked between event passes, after `done`: a condition that already holds wins even with a
    // limit of 0, and a slow handler can overrun the limit.
    if (clock.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void RunLaterInToolkit(int delayMs, std::function<void()> action) {
  QTimer::singleShot(delayMs, QApplication::instance(), std::move(action));
}

struct ResponsivenessProbe::Impl {
  QTimer timer;
  QElapsedTimer since;
  int answers = 0;
  qint64 longest = 0;
  qint64 longest_at = 0;
  QElapsedTimer clock;
  // Keeps the first of equal silences: after 20, 180, 25 and 180 ms, `longest` is 180 and
  // `longest_at` still marks the second tick.
  void Note(qint64 silence) {
    if (silence <= longest) return;
    longest = silence;
    longest_at = clock.elapsed();
  }
};

ResponsivenessProbe::ResponsivenessProbe(TForm*) : impl_(std::make_unique<Impl>()) {
  impl_->since.start();
  impl_->clock.start();
  impl_->timer.setInterval(20);
  QObject::connect(&impl_->timer, &QTimer::timeout, [impl = impl_.get()] {
    // restart() returns the time since the previous tick and begins the next measurement in one
    // step.
    impl->Note(impl->since.restart());
    ++impl->answers;
  });
  impl_->timer.start();
}

ResponsivenessProbe::~ResponsivenessProbe() { Stop(); }
void ResponsivenessProbe::Stop() {
  if (!impl_->timer.isActive()) return;
  impl_->timer.stop();
  // Counts the unfinished silence since the last tick, so a block that no later tick measured
  // still shows.
  impl_->Note(impl_->since.elapsed());
}
int ResponsivenessProbe::Answers() const { return impl_->answers; }
int ResponsivenessProbe::LongestSilenceMs() const { return static_cast<int>(impl_->longest); }
int ResponsivenessProbe::LongestSilenceEndedAtMs() const { return static_cast<int>(impl_->longest_at); }
bool ResponsivenessProbe::SeenHung() const { return false; }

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
