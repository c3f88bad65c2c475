// The error box across many failed cycles: the mail server is down and the
// cycle timer (200 ms here, ten minutes in use) keeps failing. Before, each
// failure opened a box inside the loop of the one before (15 after 3 s);
// now one box stays, owned by the form and modal to it only, saying the
// newest failure and how many came since it opened, and the next cycle
// that mails says so in it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "framework/application.h"
#include "tests/app/ui_fixture.h"
#include "tests/smtp/app_mailing_fixture.h"

using namespace apptest;

TEST_F(MailingTest, OneErrorBoxAcrossManyFailedCyclesAndItSaysWhenMailingWorksAgain) {
  int downPort = 0;
  {
    Scripted gone;  // a port where nothing listens any more: the server is down
    downPort = gone.Port();
  }
  Sink sink("user", "secret");
  MakeForm(downPort);
  form->Show();
  Application->SetTitle("Mendaru by Oskwel");
  int shown = 0;
  Application->OnErrorBoxShown = [&] { ++shown; };
  testing::internal::CaptureStderr();
  form->Timer1->SetInterval(200);
  const bool failedOften = RunUiUntil([&] { return shown >= 8; }, 20000);
  form->Timer1->SetEnabled(false);
  std::vector<ErrorBoxOnScreen> boxes = ErrorBoxesOnScreen();
  std::printf("[ figures  ] %d failed cycles: %zu error box(es) open\n", shown, boxes.size());
  ASSERT_TRUE(failedOften) << shown;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Mendaru by Oskwel");
  const std::string since = TimeToStr(EncodeTime(14, 5, 9, 0));
  EXPECT_EQ(boxes[0].text.rfind("The quote was not mailed at " + since, 0), 0u) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("refused"), std::string::npos) << boxes[0].text;
  const std::string count = "\n\n... and " + std::to_string(shown - 1) + " more failures since " + since;
  EXPECT_NE(boxes[0].text.find(count), std::string::npos) << boxes[0].text;
  EXPECT_EQ(boxes[0].owner, ToolkitWindow(form.get())) << "the box belongs to the form, not to the active window";
  EXPECT_TRUE(boxes[0].modalToOwner);
  // The notification area: the tooltip has the caption and the last
  // failure, and the failure went out as the system's notification.
  EXPECT_EQ(form->TrayIcon1->Hint().rfind("Tervolin by Oskwel\n" + since + " not mailed", 0), 0u)
      << form->TrayIcon1->Hint();
  EXPECT_EQ(form->TrayIcon1->BalloonTitle(), "Mendaru by Oskwel");
  EXPECT_EQ(form->TrayIcon1->BalloonHint().rfind("Not mailed at " + since + ": ", 0), 0u);

  // The server is back: the next cycle mails, and the box says so.
  form->IdSMTP1->SetPort(sink.Port());
  form->Timer1->SetEnabled(true);
  EXPECT_TRUE(RunUiUntil([&] { return sink.MessageCount() >= 1; }, 15000));
  form->Timer1->SetEnabled(false);
  RunUiUntil([] { return false; }, 300);
  Application->OnErrorBoxShown = nullptr;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(form->Caption(), CaptionAfterMailing());
  EXPECT_EQ(form->TrayIcon1->Hint(), CaptionAfterMailing());
  boxes = ErrorBoxesOnScreen();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(count + "\n\nThe quote was mailed again at " + since + "."), std::string::npos)
      << boxes[0].text;
  PressOkInErrorBox();
  EXPECT_TRUE(ErrorBoxesOnScreen().empty());
  EXPECT_FALSE(Application->ErrorBoxOpen());
  Application->SetTitle("");
}
