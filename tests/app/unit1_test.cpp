// The main window: the settings file and what the window shows of it, the
// time-of-day rule, every control as designed, the "Start" button, and the
// error box of a missing settings file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/unit1.h"
#include "framework/application.h"
#include "framework/sysutils.h"
#include "platform/message_queue.h"
#include "tests/app/form1_fixture.h"
#include "tests/app/ui_fixture.h"

namespace {

TEST_F(Form1Test, SettingsFileCases) {
  struct Expect {
    std::string recipient, label3, sender, server, user, password;
    unsigned interval;
    std::string error;                              // empty: none
    std::string label6, label14, label10, label11;  // "=": the setting itself
  };
  const Expect ok{"48600100200@sms.example",
                  "600000 ms (10 min)",
                  "tervolin@mail.example",
                  "smtp.example",
                  "tervolin",
                  "fake-password",
                  600000,
                  "",
                  "=",
                  "=",
                  "=",
                  "="};
  // The labels of the settings not read stay empty (before: the form's
  // placeholder captions "aaa", "Label3", "Label14", "Label10", "Label11").
  auto failedAtLine7 = [&](const std::string& text) {
    return Expect{"48600100200@sms.example",
                  "",
                  "",
                  "",
                  "",
                  "",
                  600000,
                  "Line 7 of data.dat (the interval) is not a whole number of milliseconds, such as 600000 ('" + text +
                      "' is not a valid integer value)",
                  "=",
                  "",
                  "",
                  ""};
  };
  // Refused before line 4 was stored: nothing read.
  auto failedBeforeLine4 = [&](const std::string& error) {
    return Expect{"", "", "", "", "", "", 600000, error, "", "", "", ""};
  };
  auto failedAtLine13 = [&](const std::string& error) {
    Expect e = ok;
    e.server = e.user = e.password = "";
    e.label10 = "";
    e.label11 = "";
    e.error = error;
    return e;
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> edit;
    Expect expect;
  };
  std::vector<Case> cases = {
      {"example", [](auto&) {}, ok},
      {"300000", [](auto& l) { l[6] = "300000"; },
       [&] {
         Expect e = ok;
         e.label3 = "300000 ms (5 min)";
         return e;
       }()},
      {"659999", [](auto& l) { l[6] = "659999"; },
       [&] {
         Expect e = ok;
         e.label3 = "659999 ms (10 min)";
         e.interval = 659999;
         return e;
       }()},
      {"-5", [](auto& l) { l[6] = "-5"; },
       [&] {
         Expect e = ok;
         e.label3 = "-5 ms (0 min)";
         return e;
       }()},
      {"blanks belong to the values",
       [](auto& l) {
         l[3] = " 48600100200@sms.example";
         l[12] = "smtp.example  ";
       },
       [&] {
         Expect e = ok;
         e.recipient = " 48600100200@sms.example";
         e.server = "smtp.example  ";
         return e;
       }()},
      {"25 lines",
       [](auto& l) {
         for (int i = 20; i <= 25; ++i) l.push_back("line " + std::to_string(i));
       },
       ok},
      {"14 lines", [](auto& l) { l.resize(14); },
       [&] {
         Expect e = ok;
         e.user = "";
         e.password = "";
         return e;
       }()},
      {"line 7 not a number", [](auto& l) { l[6] = "10 min"; }, failedAtLine7("10 min")},
      {"line 7 empty", [](auto& l) { l[6] = ""; }, failedAtLine7("")},
      {"line 7 hexadecimal", [](auto& l) { l[6] = "$927C0"; }, failedAtLine7("$927C0")},
      {"line 7 with a leading blank", [](auto& l) { l[6] = " 600000"; }, failedAtLine7(" 600000")},
      {"5 lines", [](auto& l) { l.resize(5); }, failedAtLine7("")},
      // Values SMTP cannot carry, and a file that is no settings file, are
      // refused with one error naming the line (before: a 10 MiB line 4
      // went out as one RCPT TO line; a NUL in line 13 cut the host short).
      {"line 4 of 254 bytes", [](auto& l) { l[3] = std::string(242, 'a') + "@sms.example"; },
       [&] {
         Expect e = ok;
         e.recipient = std::string(242, 'a') + "@sms.example";
         return e;
       }()},
      {"line 4 of 255 bytes", [](auto& l) { l[3] = std::string(243, 'a') + "@sms.example"; },
       failedBeforeLine4("Za dlugi adres w linii 4 pliku data.dat (255 bajtow, najwyzej 254)")},
      {"line 10 of 300 bytes", [](auto& l) { l[9] = std::string(300, 's'); },
       [&] {
         Expect e = failedAtLine13("Za dlugi adres w linii 10 pliku data.dat (300 bajtow, najwyzej 254)");
         e.sender = "";
         e.label14 = "";
         return e;
       }()},
      {"NUL in line 4", [](auto& l) { l[3] = std::string("48600100200@sms.example\0evil", 29); },
       failedBeforeLine4("Bajt NUL w linii 4 pliku data.dat")},
      {"NUL in line 13", [](auto& l) { l[12] = std::string("smtp.example\0.evil", 18); },
       failedAtLine13("Bajt NUL w linii 13 pliku data.dat")},
      {"a note of 5,000 bytes", [](auto& l) { l[0] = std::string(5000, 'n'); },
       failedBeforeLine4("Line 1 of \"data.dat\" is longer than 4096 bytes.")},
      {"line 4 of 10 MiB", [](auto& l) { l[3] = std::string(10 << 20, 'a'); },
       failedBeforeLine4("Line 4 of \"data.dat\" is longer than 4096 bytes.")},
      {"no line end in 80 KiB", [](auto& l) { l = {std::string(80 << 10, 'x')}; },
       failedBeforeLine4("Line 1 of \"data.dat\" is longer than 4096 bytes.")},
      // Every line as long as it may be: the bytes up to the end of line 19
      // pass 64 KiB.
      {"all lines at their bounds",
       [](auto& l) {
         for (int i : {0, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17}) l[i] = std::string(4096, 'n');
         l[3] = std::string(242, 'a') + "@sms.example";
         l[9] = std::string(241, 's') + "@mail.example";
         l[12] = std::string(4096, 'h');
         l[15] = std::string(4096, 'u');
         l[18] = std::string(4096, 'p');
       },
       [&] {
         Expect e = ok;
         e.recipient = std::string(242, 'a') + "@sms.example";
         e.sender = std::string(241, 's') + "@mail.example";
         e.server = std::string(4096, 'h');
         e.user = std::string(4096, 'u');
         e.password = "";
         e.error = "\"data.dat\" is longer than 65536 bytes (at line 19).";
         return e;
       }()},
  };
  for (const std::string eol : {"\r\n", "\n"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (eol == "\n" ? " (LF)" : " (CR LF)"));
      std::vector<std::string> lines = ExampleLines();
      c.edit(lines);
      WriteSettings(lines, eol);
      errors.clear();
      TForm1* f = MakeForm();
      const Expect& e = c.expect;
      EXPECT_EQ(f->RecipientAddress, e.recipient);
      EXPECT_EQ(f->SenderAddress, e.sender);
      EXPECT_EQ(f->SmtpServer, e.server);
      EXPECT_EQ(f->SmtpUserName, e.user);
      EXPECT_EQ(f->SmtpPassword, e.password);
      EXPECT_EQ(f->Label3->Caption(), e.label3);
      EXPECT_EQ(f->Label6->Caption(), e.label6 == "=" ? e.recipient : e.label6);
      EXPECT_EQ(f->Label14->Caption(), e.label14 == "=" ? e.sender : e.label14);
      EXPECT_EQ(f->Label10->Caption(), e.label10 == "=" ? e.server : e.label10);
      EXPECT_EQ(f->Label11->Caption(), e.label11 == "=" ? e.user : e.label11);
      EXPECT_EQ(f->Timer1->Interval(), e.interval);
      EXPECT_TRUE(f->Timer1->Enabled());
      if (e.error.empty()) {
        EXPECT_TRUE(errors.empty()) << errors.front();
      } else {
        EXPECT_EQ(errors, std::vector<std::string>{e.error});
      }
      // The password is shown nowhere.
      for (TLabel* label : {f->Label2, f->Label6, f->Label1, f->Label3, f->Label13, f->Label14, f->Label7, f->Label10,
                            f->Label8, f->Label11, f->Label4})
        EXPECT_EQ(label->Caption().find("fake-password"), std::string::npos);
    }
  }
}

// data.dat as Windows editors save it: UTF-8 without a mark (Notepad's
// default), with one, and UTF-16 ("Unicode"). The labels show its
// characters and the login keeps the UTF-8 bytes written; a file in an
// ANSI code page keeps its bytes and its labels' old reading.
TEST_F(Form1Test, SettingsFileInUtf8AndUtf16) {
  const std::string user = "\xC5\x81ukasz \xC5\xBC\xC3\xB3\xC5\x82w";  // "Łukasz żółw"
  const std::string password = "h\xC3\xA9sl\xC3\xB3";                  // "héslo"
  auto utf16le = [](const std::string& utf8) {
    std::string bytes = "\xFF\xFE";
    for (std::size_t i = 0; i < utf8.size();) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      unsigned code = c;
      int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : 2;
      if (more) code = c & (more == 1 ? 0x1F : 0x0F);
      for (int k = 1; k <= more; ++k) code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      i += static_cast<std::size_t>(more) + 1;
      bytes += static_cast<char>(code & 0xFF);
      bytes += static_cast<char>(code >> 8);
    }
    return bytes;
  };
  std::vector<std::string> lines = ExampleLines();
  lines[0] = "Ustawienia \xE2\x80\x94 notatki";
  lines[15] = user;
  lines[18] = password;
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {{"UTF-8", text}, {"UTF-8 with its mark", "\xEF\xBB\xBF" + text}, {"UTF-16 LE", utf16le(text)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out("data.dat", std::ios::binary | std::ios::trunc);
      out << c.content;
    }
    TForm1* f = MakeForm();
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
    errors.clear();
    EXPECT_EQ(f->SmtpUserName, user);
    EXPECT_EQ(f->SmtpPassword, password);
    EXPECT_EQ(f->RecipientAddress, "48600100200@sms.example");
    EXPECT_EQ(f->Timer1->Interval(), 600000u);
    EXPECT_TRUE(f->Label11->Utf8());
    EXPECT_EQ(ShownText(f->Label11), user);
    EXPECT_EQ(ShownText(f->Label6), "48600100200@sms.example");
  }
  // No mark and not UTF-8: the bytes as written, read as before.
  lines[15] = "\xA3ukasz";  // "Łukasz" in windows-1250
  WriteSettings(lines, "\r\n");
  TForm1* f = MakeForm();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(f->SmtpUserName, "\xA3ukasz");
  EXPECT_FALSE(f->Label11->Utf8());
  EXPECT_EQ(f->Label11->Caption(), "\xA3ukasz");
}

// After sleep: the interval counts again from the resume, and a cycle is
// tried every ResumeRetryIntervalMs while the network does not answer, at
// most ResumeAttempts times; once a cycle gets through, the tries end.
TEST_F(Form1Test, ResumeFromSleepRetriesTheCycleUntilTheNetworkAnswers) {
  WriteSettings(ExampleLines(), "\r\n");
  TForm1* f = MakeForm();
  ASSERT_TRUE(errors.empty());
  f->ResumeRetryIntervalMs = 20;
  f->FetchTimeLimitMs = 5000;
  f->LogFailures = false;
  // The network not back yet: nothing listens at the quote page's port.
  f->QuotePageUrl = "http://127.0.0.1:1/notowania/ind_warset.shtml";
  int tries = 0;
  f->ResumeTimer->OnTimer = [f, &tries, tick = f->ResumeTimer->OnTimer](TObject* sender) {
    ++tries;
    tick(sender);
  };
  f->SystemResumed();
  EXPECT_TRUE(f->Timer1->Enabled());
  EXPECT_TRUE(f->ResumeTimer->Enabled());
  EXPECT_TRUE(RunUiUntil([&] { return !f->ResumeTimer->Enabled(); }, 10000)) << tries << " tries";
  EXPECT_EQ(tries, ResumeAttempts);
  EXPECT_NE(f->FetchFailure, "");
  EXPECT_TRUE(errors.empty());  // a failed download shows no box

  // The network answers (here: a cycle that needs no page): one try, then no more.
  f->CheckBox1->SetChecked(false);
  tries = 0;
  f->SystemResumed();
  EXPECT_TRUE(RunUiUntil([&] { return !f->ResumeTimer->Enabled(); }, 5000));
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(f->RichEdit1->Text(), NoSourceHint);

  // A closed window is not woken.
  f->Close();
  f->SystemResumed();
  EXPECT_FALSE(f->ResumeTimer->Enabled());
}

// Kept awake inside the trading window only, released outside it and when
// the window closes; never with KeepAwake off ("--allow-sleep").
TEST_F(Form1Test, KeepsTheMachineAwakeInTheTradingWindowOnly) {
  WriteSettings(ExampleLines(), "\r\n");
  for (bool keepAwake : {true, false}) {
    SCOPED_TRACE(keepAwake ? "kept awake" : "--allow-sleep");
    std::vector<bool> requests;
    KeepAwakeInTradingHours = keepAwake;
    SetClockAt(8, 0, 0, 0);
    form = std::make_unique<TForm1>(nullptr);
    KeepAwakeInTradingHours = false;
    TForm1* f = form.get();
    f->KeepAwakeRequest = [&](bool on) {
      requests.push_back(on);
      return true;
    };
    f->DoCreate();
    EXPECT_FALSE(f->KeepingAwake());
    // (time of day, kept awake after the check, the next check in ms: just
    // past the next edge, at most an hour away)
    struct Step {
      std::vector<int> at;
      bool awake;
      double next;
    };
    const std::vector<Step> steps = {
        {{9, 0, 0, 0}, false, 1814401},     // half an hour before the opening
        {{9, 30, 14, 0}, false, 401},       // just before it
        {{9, 30, 15, 0}, true, 3600000},    // opened
        {{12, 0, 0, 0}, true, 3600000},     // no second request while held
        {{16, 30, 0, 0}, true, 1797121},    // half an hour before the closing
        {{16, 59, 57, 120}, true, 1},       // the closing itself is inside
        {{16, 59, 58, 0}, false, 3600000},  // closed: released
        {{10, 0, 0, 0}, true, 3600000},     // the next morning
    };
    for (const auto& [at, awake, next] : steps) {
      SetClockAt(at[0], at[1], at[2], at[3]);
      f->KeepAwakeTimer->OnTimer(f->KeepAwakeTimer);
      EXPECT_EQ(f->KeepingAwake(), awake && keepAwake) << at[0] << ":" << at[1] << ":" << at[2];
      // Without keeping awake there is nothing to look at.
      EXPECT_EQ(f->KeepAwakeTimer->Enabled(), keepAwake);
      if (keepAwake) {
        EXPECT_NEAR(f->KeepAwakeTimer->Interval(), next, 2) << at[0] << ":" << at[1] << ":" << at[2];
      }
    }
    f->Close();
    EXPECT_FALSE(f->KeepingAwake());
    EXPECT_EQ(requests, keepAwake ? std::vector<bool>({true, false, true, false}) : std::vector<bool>());
    // A refused request is asked again at the next check.
    form.reset();
  }
  std::vector<bool> requests;
  KeepAwakeInTradingHours = true;
  SetClockAt(12, 0, 0, 0);
  form = std::make_unique<TForm1>(nullptr);
  KeepAwakeInTradingHours = false;
  form->KeepAwakeRequest = [&](bool on) {
    requests.push_back(on);
    return false;
  };
  form->DoCreate();
  form->KeepAwakeTimer->OnTimer(form->KeepAwakeTimer);
  EXPECT_FALSE(form->KeepingAwake());
  EXPECT_EQ(requests, std::vector<bool>({true, true}));
}

// The check is a running timer, not only a handler: started 100 ms before
// the opening, the window takes the request by itself at the opening.
TEST_F(Form1Test, TheKeepAwakeCheckRunsByItselfAtTheOpening) {
  WriteSettings(ExampleLines(), "\r\n");
  KeepAwakeInTradingHours = true;
  SetClockAt(9, 30, 14, 300);
  form = std::make_unique<TForm1>(nullptr);
  KeepAwakeInTradingHours = false;
  std::vector<bool> requests;
  form->KeepAwakeRequest = [&](bool on) {
    requests.push_back(on);
    return true;
  };
  form->DoCreate();
  EXPECT_FALSE(form->KeepingAwake());
  SetClockAt(9, 30, 15, 0);  // the next look at the clock finds the window open
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!form->KeepingAwake() && std::chrono::steady_clock::now() < end) {
    platform::WaitMessage(20);
    Application->ProcessMessages();
  }
  EXPECT_TRUE(form->KeepingAwake());
  EXPECT_EQ(requests, std::vector<bool>({true}));
}

// A start without data.dat: one box, titled with the program's name, says
// where the file goes and which lines to fill in; the window says it too,
// its labels empty, and a click on the state line opens the folder (before:
// `File not found: "data.dat"` without a folder, under the title "Mendaru by
// Oskwel", and the labels "aaa", "Label3", "Label14", "Label10", "Label11").
TEST_F(Form1Test, StartWithoutSettingsSaysWhereTheyGoOnce) {
  Application->OnException = nullptr;  // the real default handler and its box
  Application->SetTitle("Mendaru by Oskwel");
  Application->SetErrorTitle(ProgramName);
  ErrorBoxCatcher catcher;
  TForm1* f = MakeForm();
  f->Show();
  const std::string path = (dir_ / "data.dat").string();
  const std::string lines =
      "lines 4 (the recipient), 10 (the sender), 13 (the SMTP server), 16 (the user name) and 19 (the password)";
  ASSERT_EQ(catcher.boxes.size(), 1u);
  EXPECT_EQ(catcher.boxes[0].first, "Tervolin");
  EXPECT_EQ(catcher.boxes[0].second, "Tervolin has no settings file: write " + path + " with " + lines +
                                         ", then start it again. Click the line at the bottom of the window to "
                                         "open the folder. (File not found: \"data.dat\")");
  EXPECT_TRUE(f->Visible());
  for (TLabel* label : {f->Label6, f->Label3, f->Label14, f->Label10, f->Label11}) EXPECT_EQ(label->Caption(), "");
  EXPECT_EQ(f->RichEdit1->Text(), "Tervolin is not set up yet: there is no data.dat: write one with " + lines + " of " +
                                      path +
                                      ", then start Tervolin again.\r\n\r\nClick the line at the "
                                      "bottom to open the folder.");
  EXPECT_EQ(f->StateLabel->Caption(), "Settings to fill in: " + path + " (click here to open the folder)");
  EXPECT_EQ(f->StateLabel->Cursor(), crHandPoint);
  EXPECT_TRUE(f->NeedsSettings());
  EXPECT_EQ(f->RecipientAddress, "");
  EXPECT_EQ(f->SmtpPassword, "");
  EXPECT_EQ(f->Timer1->Interval(), 600000u);

  // A cycle mails nothing and opens no second box; the state line says why.
  f->CheckBox1->SetChecked(false);
  f->CheckBox2->SetChecked(true);
  f->Button1->SimulateClick();
  EXPECT_EQ(catcher.boxes.size(), 1u);
  EXPECT_EQ(f->StatusText(), TimeToStr(EncodeTime(12, 0, 0, 0)) + " not mailed: there is no data.dat: write one with " +
                                 lines + " of " + path + ", then start Tervolin again (click here to open the folder)");
  Application->SetTitle("");
  Application->SetErrorTitle("");
}

// A start with the example as it came: no box; the window says which lines
// of which file to fill in, and nothing is mailed to the example's
// addresses (before: the window looked set up and mailed to them).
TEST_F(Form1Test, StartWithTheExampleSaysWhatToFillInAndMailsNothing) {
  TForm1* f = ShowExampleForm();
  EXPECT_TRUE(errors.empty());
  const std::string path = (dir_ / "data.dat").string();
  EXPECT_TRUE(f->NeedsSettings());
  EXPECT_EQ(f->Label6->Caption(), "48600100200@sms.example");
  EXPECT_EQ(f->RichEdit1->Text().rfind("Tervolin is not set up yet: data.dat still holds the example's values, and "
                                       "nothing is mailed to them: fill in lines 4 (the recipient), 10 (the sender), "
                                       "13 (the SMTP server), 16 (the user name) and 19 (the password) of " +
                                           path,
                                       0),
            0u)
      << f->RichEdit1->Text();
  EXPECT_EQ(f->StateLabel->Caption(), "Settings to fill in: " + path + " (click here to open the folder)");

  // Any one of the three names under "example" counts; none of them, and the
  // window is set up.
  struct Case {
    int line;
    const char* value;
    bool example;
  } cases[] = {
      {4, "48600100200@sms.example", true}, {10, "me@MAIL.EXAMPLE.", true}, {13, "smtp.example:587", true},
      {13, "smtp://smtp.example", true},    {4, "a@example", true},         {4, "a@example.com", false},
      {13, "smtp.example.com", false},      {10, "a@notexample", false},    {13, "[::1]:25", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> lines = ExampleLines();
    lines[3] = "a@b.example.com";
    lines[9] = "c@d.example.com";
    lines[12] = "smtp.example.com";
    lines[static_cast<std::size_t>(c.line - 1)] = c.value;
    WriteSettings(lines, "\n");
    TForm1* g = MakeForm();
    EXPECT_EQ(g->NeedsSettings(), c.example);
    EXPECT_EQ(g->StatusText().empty(), !c.example);
    EXPECT_EQ(g->RichEdit1->Text().empty(), !c.example);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(Form1Test, SecondSourceOnlyInsideTheTradingWindow) {
  WriteSettings(ExampleLines(), "\r\n");
  struct Case {
    int h, m, s, ms;
    bool enabled;
  } cases[] = {
      {0, 0, 0, 0, false},     {9, 30, 14, 399, false},  {9, 30, 14, 400, true},   {12, 0, 0, 0, true},
      {16, 59, 57, 120, true}, {16, 59, 57, 121, false}, {23, 59, 59, 999, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.h << ":" << c.m << ":" << c.s << "." << c.ms);
    SetClockAt(c.h, c.m, c.s, c.ms);
    TForm1* f = MakeForm();
    EXPECT_EQ(f->CheckBox2->Enabled(), c.enabled);
    EXPECT_FALSE(f->CheckBox2->Visible());
    EXPECT_TRUE(errors.empty());
  }
}

TEST_F(Form1Test, WindowAsDesigned) {
  TForm1* f = ShowExampleForm();
  ASSERT_TRUE(errors.empty());
  EXPECT_EQ(f->Caption(), "Tervolin by Oskwel");
  EXPECT_EQ(std::vector<int>({f->Left(), f->Top(), f->Width(), f->Height()}),
            std::vector<int>({192, 107, 329, 236 + StateLineHeight}));
  EXPECT_EQ(f->Color(), clBtnFace);

  struct Control {
    TControl* control;
    int left, top, width, height;  // width 0: follows the caption
    std::string caption;
    TColor color;
  } controls[] = {
      {f->Button1, 8, 8, 49, 25, "Start", clWindowText},
      {f->RichEdit1, 64, 8, 249, 97, f->RichEdit1->Text(), clWindowText},  // the notice of the example
      {f->CheckBox2, 8, 88, 241, 17, "Dane grzecznosciowe by Oskwel (FW20 RT)", clWindowText},
      {f->CheckBox1, 8, 112, 225, 17, "Dane ze strony serwisu Rodan (WIG20 RT)", clWindowText},
      {f->Label2, 8, 128, 0, 0, "Adres e-mail out:", clWindowText},
      {f->Label6, 88, 128, 0, 0, "48600100200@sms.example", clBlue},
      {f->Label1, 8, 144, 0, 0, "Interval:", clWindowText},
      {f->Label3, 48, 144, 0, 0, "600000 ms (10 min)", clGreen},
      {f->Label13, 8, 160, 0, 0, "Adres e-mail from:", clWindowText},
      {f->Label14, 96, 160, 0, 0, "tervolin@mail.example", clPurple},
      {f->Label7, 8, 176, 0, 0, "Serwer:", clWindowText},
      {f->Label10, 48, 176, 0, 0, "smtp.example", clPurple},
      {f->Label8, 8, 192, 0, 0, "Username:", clWindowText},
      {f->Label11, 64, 192, 0, 0, "tervolin", clPurple},
      {f->Label4, 216, 192, 0, 0, LinkAddress, clBlue},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(c.control->Left(), c.left);
    EXPECT_EQ(c.control->Top(), c.top);
    if (c.width != 0) {
      EXPECT_EQ(c.control->Width(), c.width);
      EXPECT_EQ(c.control->Height(), c.height);
    } else {
      // A label's size follows its caption: a few pixels a character, one line.
      EXPECT_GE(c.control->Width(), 3 * static_cast<int>(c.caption.size()));
      EXPECT_LE(c.control->Width(), 8 * static_cast<int>(c.caption.size()));
      EXPECT_GE(c.control->Height(), 11);
      EXPECT_LE(c.control->Height(), 17);
    }
    EXPECT_EQ(c.control->Caption(), c.caption);
    EXPECT_EQ(c.control->Font().Color, c.color);
    EXPECT_TRUE(c.control->Enabled() || c.control == f->CheckBox2);
  }
  // The labels fit in the window.
  for (TLabel* label : {f->Label4, f->Label3, f->Label14}) EXPECT_LE(label->Left() + label->Width(), f->ClientWidth());
  // The state line below the settings, inside the window.
  EXPECT_EQ(f->StateLabel->Left(), 8);
  EXPECT_EQ(f->StateLabel->Top(), 208);
  EXPECT_LE(f->StateLabel->Top() + 13, f->ClientHeight());
  EXPECT_EQ(f->StateLabel->Font().Color, clMaroon);

  // States and looks.
  EXPECT_TRUE(f->RichEdit1->ReadOnly());
  EXPECT_TRUE(f->CheckBox1->Checked());
  EXPECT_TRUE(f->CheckBox1->Visible());
  EXPECT_FALSE(f->CheckBox2->Checked());
  EXPECT_FALSE(f->CheckBox2->Visible());
  EXPECT_EQ(f->Label4->Font().Style, static_cast<TFontStyles>(fsUnderline));
  EXPECT_EQ(f->Label4->Cursor(), crHandPoint);
  EXPECT_EQ(f->Timer1->Interval(), 600000u);
  EXPECT_TRUE(f->Timer1->Enabled());
  // The face the window was laid out for (or its stand-in), 11 px; 13 px on the button.
  EXPECT_EQ(f->Label2->Font().Name, kDefaultFontName);
  EXPECT_EQ(f->Label2->Font().PixelHeight, 11);
  EXPECT_EQ(f->Button1->Font().PixelHeight, 13);

  // Focus order: Button1, RichEdit1, CheckBox1, CheckBox2, then the links
  // (reachable by keyboard): Label4, and the state line while it opens the
  // settings' folder.
  std::vector<TControl*> chain = {f->Button1, f->RichEdit1, f->CheckBox1, f->CheckBox2, f->Label4};
  if (f->StateLabel->Cursor() == crHandPoint) chain.push_back(f->StateLabel);
  EXPECT_EQ(f->TabOrderChain(), chain);
  EXPECT_TRUE(f->Button1->Default()) << "Enter starts a cycle";

  // A picture for a person to look at.
  EXPECT_TRUE(SaveFormPicture(f, std::string(TERVOLIN_APP_TEST_OUTPUT_DIR) + "/form1.png"));
}

// With no source chosen, both the Start button and the timer must put the hint in place of the old
// text, with no error and no change of the window's caption.
TEST_F(Form1Test, StartWithNeitherSourceTickedShowsTheHint) {
  WriteSettings(ExampleLines(), "\n");
  TForm1* f = MakeForm();
  f->Show();
  f->RichEdit1->SetText("_old_quote");
  // CheckBox1 starts ticked and CheckBox2 unticked, so one click leaves no source. The rest proves
  // nothing if the box is still ticked, hence the ASSERT.
  f->CheckBox1->SimulateClick();  // untick
  ASSERT_FALSE(f->CheckBox1->Checked());
  f->Button1->SimulateClick();
  EXPECT_EQ(f->RichEdit1->Text(), NoSourceHint);
  EXPECT_EQ(f->Caption(), "Tervolin by Oskwel");
  EXPECT_TRUE(errors.empty());

  // The timer runs the same cycle.
  f->RichEdit1->SetText("_old_quote");
  // Calls the handler directly instead of waiting out the 600000 ms interval; the old text is set
  // again so that the hint must come from this call.
  f->Timer1->OnTimer(f->Timer1);
  EXPECT_EQ(f->RichEdit1->Text(), NoSourceHint);
}

TEST(QuotePage, AddressFromTheBuildSetting) {
  EXPECT_EQ(QuotePageAddress(), QuotePageAddressFor(QuoteServerHost));
  // A host, with or without a port, is fetched over http; a whole address
  // keeps its scheme (https included) and port.
  const std::pair<const char*, const char*> cases[] = {
      {"www.rodan.pl", "http://www.rodan.pl/notowania/ind_warset.shtml"},
      {"quotes.example:8080", "http://quotes.example:8080/notowania/ind_warset.shtml"},
      {"https://quotes.example", "https://quotes.example/notowania/ind_warset.shtml"},
      {"https://quotes.example:8443/", "https://quotes.example:8443/notowania/ind_warset.shtml"},
      {"HTTPS://Quotes.Example", "https://Quotes.Example/notowania/ind_warset.shtml"},
      {"http://quotes.example", "http://quotes.example/notowania/ind_warset.shtml"},
  };
  for (const auto& [host, address] : cases) EXPECT_EQ(QuotePageAddressFor(host), address) << host;
}

}  // namespace
