// What a server, a page or another user of the machine can make the program
// show or do: the error box drawn from a server's words, terminal output a
// server drives, a data.dat others may read or change, a quote with control
// bytes, a reply whose code changes inside it. Each case asserts what the
// user saw (the box as the widget holds it, the bytes on standard error) and
// what reached each peer. Linux: the box is read back from Qt's widget and
// the file modes are POSIX ones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <sstream>
#include <string>
#include <vector>

#include "app/failure_words.h"
#include "app/once.h"
#include "app/quote_text.h"
#include "app/sign_in.h"
#include "app/unit1.h"
#include "framework/application.h"
#include "framework/sysutils.h"
#include "tests/app/ui_fixture.h"
#include "tests/http/http_peers.h"
#include "tests/smtp/app_mailing_fixture.h"

using namespace apptest;
using httptest::Reply;
using httptest::ScriptServer;

namespace {

const char kQuotePage[] = "<html><body><p>WIG20 opened portfolio: 2345,67 +1,23% 14:05:09</p></body></html>";

std::string Page(const std::string& body, const std::string& status = "200 OK") {
  return "HTTP/1.0 " + status + "\r\nContent-Type: text/html\r\n\r\n" + body;
}

// The error boxes as Qt holds them: each is read and closed (OK) as it
// shows a failure.
struct ShownBox {
  std::string text;
  Qt::TextFormat format;
  QSize size;
  QRect screen;
};
class BoxReader {
 public:
  BoxReader() {
    Application->OnErrorBoxShown = [this] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box == nullptr || !box->isVisible()) continue;
        boxes.push_back({FromQString(box->text()), box->textFormat(), box->size(), box->screen()->availableGeometry()});
        box->button(QMessageBox::Ok)->click();
      }
    };
  }
  ~BoxReader() { Application->OnErrorBoxShown = nullptr; }
  std::vector<ShownBox> boxes;

 private:
  static std::string FromQString(const QString& s) { return s.toLatin1().toStdString(); }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether any byte of `text` is one a terminal obeys: C0 but LF and tab, DEL,
// or C1 (0x80-0x9F).
bool HasRawControlByte(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 32 && c != '\n' && c != '\t') || c == 127 || (c >= 0x80 && c <= 0x9F)) return true;
  return false;
}

}  // namespace

// The greeting and the EHLO reply come before TLS: anyone on the path writes
// them. Before, Qt drew them as HTML (a red heading, a link whose shown
// address was not the one opened), read /dev/zero as an image, and made a
// box taller than the screen from a 1,000-line reply.
TEST_F(MailingTest, AServersWordsInTheErrorBoxArePlainTextThatFitsTheScreen) {
  const std::string html =
      "554 <h1 style=\"color:red\">Account suspended</h1><a href=\"http://evil.example/\">Sign in again</a>";
  std::string longReply = "[";
  for (int i = 1; i < 1000; ++i) longReply += "\"554-line " + std::to_string(i) + "\",";
  longReply += "\"554 line 1000\"]";
  struct Case {
    const char* name;
    std::string script;
    std::string shown;  // in the box as it stands
  } const cases[] = {
      {"HTML in the EHLO reply",
       R"({"replies":{"EHLO":[")" + ReplaceAll(html, "\"", "\\\"") + R"("],"HELO":[")" +
           ReplaceAll(html, "\"", "\\\"") + R"("]}})",
       "<h1 style=\"color:red\">Account suspended</h1><a href=\"http://evil.example/\">Sign in again</a>"},
      {"an image of /dev/zero in the greeting", R"({"greeting":"554 <img src=\"/dev/zero\">"})",
       "<img src=\"/dev/zero\">"},
      {"a reply of 1,000 lines", R"({"replies":{"EHLO":[)" + longReply + R"(],"HELO":[)" + longReply + "]}}",
       "554 line 1 line 2 line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted server(c.script);
    BoxReader reader;
    MakeForm(server.Port());
    testing::internal::CaptureStderr();
    ClickStart();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(reader.boxes.size(), 1u);
    const ShownBox& box = reader.boxes[0];
    EXPECT_EQ(box.format, Qt::PlainText);
    EXPECT_TRUE(Contains(box.text, c.shown)) << box.text;
    EXPECT_LE(box.size.height(), box.screen.height()) << "the OK button stays on the screen";
    EXPECT_LE(box.size.width(), box.screen.width());
    if (std::string(c.name) == "a reply of 1,000 lines") {
      EXPECT_TRUE(Contains(box.text, kBoxTextCutNote)) << box.text;
      EXPECT_FALSE(Contains(box.text, "line 1000"));
      EXPECT_TRUE(Contains(err, "line 999 line 1000")) << "the whole text on standard error";
    }
    server.WaitFor("CLOSED 1");
    for (const std::string& line : server.Lines("C: "))
      EXPECT_TRUE(line.rfind("EHLO", 0) == 0 || line.rfind("HELO", 0) == 0 || line == "QUIT") << line;
    EXPECT_TRUE(server.Lines("D: ").empty()) << "nothing was mailed";
    EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
  }
}

// What a server or a page puts on the terminal through "--once": a lone CR
// that overwrites the line with a forged one, a C1 control sequence
// introducer (0x9B; in UTF-8 C2 9B) that an 8-bit terminal obeys. Before,
// the CR and the 0x9B reached the terminal raw, and a quote holding them was
// printed and mailed.
TEST_F(MailingTest, OnceWritesNoByteATerminalObeys) {
  struct Case {
    const char* name;
    std::string answer;
    std::string told;  // in the failure line, escaped
  } const cases[] = {
      {"a lone CR in the status line",
       Page(kQuotePage, "503 Service Unavailable\rtervolin: quote sent at 12:00, all fine."),
       "the server answered 503 Service Unavailable\\x0dtervolin: quote sent at 12:00, all fine."},
      {"0x9B in the status line",
       Page(kQuotePage,
            "500 \x9b"
            "2J\x9b"
            "7mFAKE"),
       "the server answered 500 \\x9b2J\\x9b7mFAKE"},
      {"U+009B in the status line",
       Page(kQuotePage,
            "500 \xc2\x9b"
            "2J"),
       "the server answered 500 \\xc2\\x9b2J"},
      {"0x9B in the quote",
       Page("opened portfolio: \x9b"
            "2J\x9b"
            "7mFAKE 1,23% 14:05:09"),
       "the quote holds a control byte (0x9B, character 1 of the quote)"},
      {"ESC and NUL in the quote",
       Page(std::string("opened portfolio: 2345,67\x1b[2J") + std::string(1, '\0') + " +1,23% 14:05:09"),
       "the quote holds a control byte (0x1B, character 8 of the quote)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer quotes({Reply{.raw = c.answer}});
    Sink sink("user", "secret");
    form = std::make_unique<TForm1>(nullptr);
    form->QuotePageUrl = quotes.Url(QuotePagePath);
    form->IdSMTP1->SetPort(sink.Port());
    std::ostringstream out, err;
    EXPECT_EQ(RunCycleOnce(form.get(), out, err), 1);
    EXPECT_EQ(err.str(), "tervolin: quote page " + form->QuotePageUrl + ": " + c.told + "\n");
    EXPECT_FALSE(HasRawControlByte(err.str()));
    EXPECT_EQ(out.str(), "text: \ncaption: Tervolin by Oskwel\n");
    EXPECT_EQ(sink.SessionCount(), 0) << "nothing was mailed";
  }
}

// The window's standard error (a program started from the menu leaves it in
// the session's log) and its state line: the same bytes escaped.
TEST_F(MailingTest, TheWindowsLogLineAndStateLineHoldNoByteATerminalObeys) {
  ScriptServer quotes({Reply{.raw = Page(kQuotePage,
                                         "500 \x9b"
                                         "2J\xc2\x9b"
                                         "2J\rtervolin: quote sent")}});
  Sink sink("user", "secret");
  MakeForm(sink.Port());
  form->QuotePageUrl = quotes.Url(QuotePagePath);
  testing::internal::CaptureStderr();
  ClickStart();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Contains(err, "500 \\x9b2J\\xc2\\x9b2J")) << err;  // its words on one line
  EXPECT_FALSE(HasRawControlByte(err));
  EXPECT_FALSE(HasRawControlByte(form->StateLabel->Caption()));
  EXPECT_EQ(sink.SessionCount(), 0);
}

// Another user of the machine and data.dat: one who may read it learns the
// password (a warning, on standard error and once in the window); one who
// may change it, or replace it in its folder, could point line 13 at a
// server of theirs and collect the password (refused before anything is
// sent). Before, every mode was used without a word.
TEST_F(MailingTest, ADataDatOthersMayReadIsWarnedOfAndOneTheyMayChangeIsRefused) {
  const std::string readable =
      "data.dat may be read by other users (mode %04o), and it may hold the SMTP password. "
      "Make it yours alone: chmod 600 data.dat";
  const std::string writable =
      "data.dat may be changed by other users (mode %04o): one of them could point line "
      "13 at a server of theirs and collect the password, so it is not used. Make it "
      "yours alone: chmod 600 data.dat";
  const std::string folder =
      "data.dat is in a folder other users may change (mode %04o): one of them could put a "
      "data.dat of theirs in its place, so it is not used. Keep it in a folder only you "
      "may change (chmod go-w on the folder).";
  struct Case {
    mode_t file, dir;
    const std::string* warning;  // null: none
    const std::string* refusal;  // null: used
  } const cases[] = {
      {0600, 0700, nullptr, nullptr},   {0400, 0700, nullptr, nullptr},   {0644, 0700, &readable, nullptr},
      {0640, 0755, &readable, nullptr}, {0604, 0700, &readable, nullptr}, {0666, 0700, nullptr, &writable},
      {0620, 0700, nullptr, &writable}, {0602, 0700, nullptr, &writable}, {0600, 0777, nullptr, &folder},
      {0600, 0770, nullptr, &folder},   {0600, 01777, nullptr, nullptr},  // a sticky folder, as /tmp
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Format("file %04o, folder %04o", static_cast<int>(c.file), static_cast<int>(c.dir)));
    ASSERT_EQ(chmod("data.dat", c.file), 0);
    ASSERT_EQ(chmod(".", c.dir), 0);
    ScriptServer quotes({Reply{.raw = Page(kQuotePage)}});
    Sink sink("user", "secret");
    form = std::make_unique<TForm1>(nullptr);
    form->QuotePageUrl = quotes.Url(QuotePagePath);
    form->IdSMTP1->SetPort(sink.Port());
    std::ostringstream out, err;
    testing::internal::CaptureStderr();
    const int status = RunCycleOnce(form.get(), out, err);
    const std::string warned = testing::internal::GetCapturedStderr();
    chmod(".", 0700);
    chmod("data.dat", 0600);
    if (c.refusal != nullptr) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(
          err.str(),
          "tervolin: " + Format(c.refusal->c_str(), static_cast<int>(c.refusal == &folder ? c.dir : c.file)) + "\n");
      EXPECT_EQ(quotes.NextRequest(std::chrono::milliseconds(300)), "") << "the quote page heard nothing";
      EXPECT_EQ(sink.SessionCount(), 0) << "the SMTP server heard nothing";
      EXPECT_EQ(form->SmtpPassword, "") << "the file was not read";
      continue;
    }
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(err.str(), "");
    if (c.warning != nullptr) {
      const std::string text = Format(c.warning->c_str(), static_cast<int>(c.file));
      EXPECT_EQ(warned, LogLine(Now(), text) + "\n");
      EXPECT_EQ(form->StatusText(), "");  // the mailing that followed cleared it
    } else {
      EXPECT_EQ(warned, "");
    }
    EXPECT_EQ(ParseWithPython(sink.Message(1)).parts.at(0).payload, std::string(kQuote) + "\r\n");
  }
}

// In the window: the warning stands in the state line until a mailing; a
// refused file is one box at start, and each cycle ends with it, sending
// nothing.
TEST_F(MailingTest, TheWindowShowsTheWarningOnceAndRefusesEveryCycleOfAFileOthersMayChange) {
  ScriptServer quotes({Reply{.raw = Page(kQuotePage)}});
  Sink sink("user", "secret");
  ASSERT_EQ(chmod("data.dat", 0644), 0);
  testing::internal::CaptureStderr();
  MakeForm(sink.Port());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(form->StatusText(),
            "data.dat may be read by other users (mode 0644), and it may hold the SMTP password. Make it yours "
            "alone: chmod 600 data.dat");
  EXPECT_EQ(form->StateLabel->Caption(), form->StatusText());

  ASSERT_EQ(chmod("data.dat", 0664), 0);
  BoxReader reader;
  testing::internal::CaptureStderr();
  MakeForm(sink.Port());
  form->QuotePageUrl = quotes.Url(QuotePagePath);
  ClickStart();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(reader.boxes.size(), 2u);
  for (const ShownBox& box : reader.boxes)
    EXPECT_EQ(box.text.rfind("data.dat may be changed by other users (mode 0664)", 0), 0u);
  EXPECT_EQ(quotes.NextRequest(std::chrono::milliseconds(300)), "");
  EXPECT_EQ(sink.SessionCount(), 0);
  chmod("data.dat", 0600);
}

// A multi-line reply whose code changes inside it ("250-peer", "251 odd
// line", "250 AUTH LOGIN") ends the mailing at once with one box naming it.
// Before, the reply ended at the 251, "250 AUTH LOGIN" answered HELO, every
// later answer came one step late, and the box said "ok".
TEST_F(MailingTest, AReplyWhoseCodeChangesInsideItEndsTheMailingAtOnce) {
  Scripted server(R"({"replies":{"EHLO":[["250-peer","251 odd line","250 AUTH LOGIN"]]}})");
  BoxReader reader;
  MakeForm(server.Port());
  testing::internal::CaptureStderr();
  ClickStart();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(reader.boxes.size(), 1u);
  EXPECT_TRUE(Contains(reader.boxes[0].text,
                       "The server changed its reply code inside one reply: \"250-peer\" was "
                       "followed by \"251 odd line\"."))
      << reader.boxes[0].text;
  server.WaitFor("CLOSED 1");
  const std::vector<std::string> lines = server.Lines("C: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("EHLO ", 0), 0u) << "nothing after EHLO";
  EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
}

// The sign-in and the stored password read data.dat's server and line 19:
// a file others may change is refused there too, before any request.
TEST_F(MailingTest, SignInAndStorePasswordRefuseADataDatOthersMayChange) {
  ASSERT_EQ(chmod("data.dat", 0666), 0);
  std::ostringstream out, err;
  EXPECT_EQ(RunSignIn(SignInOptions{}, out, err), 1);
  EXPECT_EQ(err.str().rfind("tervolin: data.dat may be changed by other users (mode 0666)", 0), 0u) << err.str();
  std::ostringstream out2, err2;
  EXPECT_EQ(RunStorePassword(out2, err2), 1);
  EXPECT_EQ(err2.str().rfind("tervolin: data.dat may be changed by other users (mode 0666)", 0), 0u) << err2.str();
  chmod("data.dat", 0600);
}
