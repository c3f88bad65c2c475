// The window as the program makes it, pointed at a local nginx serving the
// sample quote page and a settings file in a folder of its own; the mailing
// tests click "Start" on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "framework/application.h"
#include "framework/sysutils.h"
#include "tests/app/ui_fixture.h"
#include "tests/smtp/smtp_peers.h"

namespace apptest {

using namespace smtptest;
using testsupport::PeerProcess;
namespace fs = std::filesystem;

inline constexpr char kQuote[] = "_2345,67_+1,23%_14:05:09";  // the sample page's quote as the box shows it

// The caption after a mailing at the tests' fixed clock, 14:05:09, written
// in the user's long time format ("Last SMS at 14:05:09" under the C locale).
inline std::string CaptionAfterMailing() { return "Last SMS at " + TimeToStr(EncodeTime(14, 5, 9, 0)); }

// The error box of a mailing that failed at the tests' clock: the time, when
// it is tried again (`retry`), then what failed in words.
inline std::string MailFailureBox(const std::string& words, const std::string& retry = "") {
  return "The quote was not mailed at " + TimeToStr(EncodeTime(14, 5, 9, 0)) + retry + ": " + words;
}
// The retry of a mailing that failed for now, five minutes later.
inline std::string RetryIn5Minutes() { return ", another try at " + TimeToStr(EncodeTime(14, 10, 9, 0)); }
// Whether `text` ends with `end` (a box's kept text of the failure).
inline ::testing::AssertionResult EndsWith(const std::string& text, const std::string& end) {
  if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" does not end with \"" << end << "\"";
}

// The sample quote page served by nginx (the HTTP client's peer).
class QuotePage {
 public:
  QuotePage() : peer_({PeerProcess::Python(), PeerProcess::PeersDir() + "/http_nginx.py", "--lifetime", "120"}) {}
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(peer_.Port()) + QuotePagePath; }

 private:
  PeerProcess peer_;
};

// data.dat in the current folder as `content`, the user's alone (the
// program warns about one that others may read).
inline void WriteSettingsFile(const std::string& content) {
  WriteFile("data.dat", content);
  fs::permissions("data.dat", fs::perms::owner_read | fs::perms::owner_write);
}

// data.dat in the current folder, with `server` as line 13.
inline void WriteSettings(const std::string& server) {
  {
    std::ofstream out("data.dat", std::ios::binary);
    const std::string lines[] = {"Tervolin",   "",
                                 "Recipient:", "48600100200@sms.example.com",
                                 "",           "Interval:",
                                 "600000",     "",
                                 "Sender:",    "tervolin@example.com",
                                 "",           "SMTP server:",
                                 server,       "",
                                 "User:",      "user",
                                 "",           "Password:",
                                 "secret"};
    for (const auto& l : lines) out << l << "\r\n";
  }
  fs::permissions("data.dat", fs::perms::owner_read | fs::perms::owner_write);  // the user's alone, as data.dat must be
}

class MailingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    fs::current_path(dir_.Path());
    WriteSettings("127.0.0.1");
    SetClockForTesting([] { return EncodeDate(2026, 12, 14) + EncodeTime(14, 5, 9, 0); });
  }
  void TearDown() override {
    form.reset();
    SetClockForTesting(nullptr);
    fs::current_path(old_dir_);
  }
  // The window as the program makes it, pointed at the local servers.
  TForm1* MakeForm(int smtpPort) {
    form = std::make_unique<TForm1>(nullptr);
    form->DoCreate();
    form->QuotePageUrl = page_.Url();
    form->IdSMTP1->SetPort(smtpPort);
    return form.get();
  }
  void ClickStart() { form->Button1->SimulateClick(); }

  TempDir dir_{TempDir::Private};  // the folder of data.dat
  fs::path old_dir_;
  QuotePage page_;
  std::unique_ptr<TForm1> form;
};

inline std::vector<std::string> ClientLines(const std::vector<std::string>& session) {
  std::vector<std::string> out;
  for (const auto& line : session) {
    if (line.rfind("C: ", 0) == 0) out.push_back(line.substr(3));
  }
  return out;
}

}  // namespace apptest
