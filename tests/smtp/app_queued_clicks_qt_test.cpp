// Clicks on "Start" that queue up while the window mails (it does not react
// then) start no further cycle afterwards; a click after the cycle does.
// Qt only: the clicks are posted to the button from another thread while
// the window's thread is busy, as the toolkit queues a user's clicks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "framework/ui/qt_widget.h"
#include "tests/app/ui_fixture.h"
#include "tests/smtp/app_mailing_fixture.h"

using namespace apptest;

namespace {

// A click's press and release, made on the window's thread: the first mouse
// event makes Qt's pointing device, which must belong to that thread (made
// on another, it has no owner and is never freed). Posting is thread-safe.
struct Click {
  std::unique_ptr<QMouseEvent> press, release;
};

Click MakeClick(QWidget* button) {
  const QPointF at(button->width() / 2.0, button->height() / 2.0);
  const QPointF global = button->mapToGlobal(at);
  return {std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                                        Qt::NoModifier),
          std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                                        Qt::NoModifier)};
}

void PostClick(QWidget* button, Click click) {
  QCoreApplication::postEvent(button, click.press.release());
  QCoreApplication::postEvent(button, click.release.release());
}

}  // namespace

// Before, each of the clicks queued during the mailing started one more
// whole cycle once the first had ended (four or five clicks gave two SMS).
TEST_F(MailingTest, ClicksQueuedDuringTheMailingStartNoFurtherCycle) {
  // A slow server (0.3 s before each reply) that takes one message and
  // refuses the sender of any other, so every further cycle is an error box.
  Scripted server(R"({"delay":0.3,"replies":{"MAIL":["250 OK","550 5.7.1 one message only"]}})");
  ErrorBoxCatcher boxes;
  MakeForm(server.Port());
  form->Show();
  QWidget* button = QtWidget(form->Button1);
  std::atomic<bool> stop{false};
  std::vector<Click> clicks;
  for (int i = 0; i < 4; ++i) clicks.push_back(MakeClick(button));
  // Four clicks, 0.4 s apart, from 1.5 s on: the mailing (about 3 s) is
  // blocking the window's thread then.
  std::thread clicker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int i = 0; i < 4 && !stop; ++i) {
      PostClick(button, std::move(clicks[static_cast<std::size_t>(i)]));
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  });
  ClickStart();
  stop = true;
  clicker.join();
  EXPECT_EQ(form->Caption(), CaptionAfterMailing());
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().second;
  RunUiUntil([] { return false; }, 300);  // whatever is still queued is handled
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().second;

  // A deliberate click afterwards starts a cycle (here refused: one message only).
  PostClick(button, MakeClick(button));
  RunUiUntil([&] { return !boxes.boxes.empty(); }, 15000);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(EndsWith(boxes.boxes[0].second, "The server said: 550 5.7.1 one message only"));
}
