// The window answers while the mailing waits on a slow SMTP server: the
// mailing's waits run the window's messages in pieces of 100 ms (the
// anti-freeze hook), and a tick or a click meanwhile starts no second cycle.
// The window is asked as the desktop asks it (tests/app/ui_fixture.h:
// ResponsivenessProbe): under Wine with IsHungAppWindow and
// SendMessageTimeout, with Qt through a timer of its own loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/unit1.h"
#include "tests/app/ui_fixture.h"
#include "tests/smtp/app_mailing_fixture.h"

using namespace apptest;

namespace {

int Count(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Before, the window's thread sat in the socket calls for the whole wait:
// IsHungAppWindow was true after 5 s and no message was answered until the
// bound ended the mailing.
TEST_F(MailingTest, TheWindowAnswersWhileASilentOrUnreachableServerHoldsTheMailing) {
  struct Case {
    const char* name;
    const char* script;
    const char* box;
  };
  // Past the 5 s after which Windows calls a window that does not answer hung.
  const int kBound = 6000;
  const Case cases[] = {
      {"accepts and never answers", R"({"greeting":"SILENT"})", "(Read Timeout)"},
      {"takes no calls", R"({"no_accept":true})", "(Connect timed out.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted server(c.script);
    CapturedErrors errors;  // what the box would say; the box itself is tested on its own
    form.reset();           // its hook goes first: freeing any hook unregisters the one in place
    MakeForm(server.Port());
    form->MailingTimeLimitMs = kBound;
    form->SmtpConnectTimeoutMs = kBound;
    form->Show();
    // The cycle timer ticks and the user clicks while the mailing waits.
    form->Timer1->SetInterval(300);
    RunLaterInToolkit(2500, [&] { form->Timer1->SetEnabled(false); });
    int clicksDuring = 0;
    for (int at : {800, 1600, 2400})
      RunLaterInToolkit(at, [&] {
        ++clicksDuring;
        form->Button1->SimulateClick();
      });
    ResponsivenessProbe probe(form.get());
    const auto start = std::chrono::steady_clock::now();
    ClickStart();
    const long long took = MsSince(start);
    probe.Stop();
    form->Timer1->SetEnabled(false);
    std::printf("[ figures  ] %s: cycle held %lld ms; %d answers, longest without one %d ms (ended at %d ms)\n", c.name,
                took, probe.Answers(), probe.LongestSilenceMs(), probe.LongestSilenceEndedAtMs());

    EXPECT_GE(took, kBound - 500) << "the cycle ended before its mailing's bound";
    EXPECT_EQ(clicksDuring, 3) << "the clicks did not reach the button while the mailing waited";
    EXPECT_GT(probe.Answers(), 10);
    EXPECT_LT(probe.LongestSilenceMs(), 1000) << "the window did not answer for a second or more";
    EXPECT_FALSE(probe.SeenHung());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.box), std::string::npos) << errors[0];
    EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
    // One mailing: no tick or click started a second one meanwhile.
    if (std::string(c.script).find("no_accept") == std::string::npos) {
      const auto& lines = server.WaitFor("CLOSED 1");
      EXPECT_EQ(Count(lines, "CONNECT "), 1);
    }
  }
}

// Closing the window while the mailing waits ends the mailing at its next
// piece of waiting, silently, rather than at its bound.
TEST_F(MailingTest, ClosingTheWindowEndsAWaitingMailingAtOnce) {
  Scripted server(R"({"greeting":"SILENT"})");
  ErrorBoxCatcher boxes;
  MakeForm(server.Port());
  form->MailingTimeLimitMs = 20000;
  form->Show();
  RunLaterInToolkit(500, [&] { form->Close(); });
  const auto start = std::chrono::steady_clock::now();
  ClickStart();
  const long long took = MsSince(start);
  EXPECT_LT(took, 5000) << "the mailing ran on after the window was closed";
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().second;
  EXPECT_FALSE(form->IdSMTP1->Connected());
  EXPECT_EQ(form->IdMessage1->Recipients()->Count(), 0);
  EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
}

}  // namespace
