#include "app/unit1.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "app/failure_words.h"
#include "app/oauth_account.h"
#include "app/quote_text.h"
#include "app/settings.h"
#include "framework/application.h"
#include "framework/exception.h"
#include "framework/sysutils.h"
#include "framework/text_file.h"
#include "framework/ui/power.h"
#include "net/tls_io_handler.h"

const char* const QuoteServerHost = TERVOLIN_QUOTE_SERVER_HOST;
const char* const LinkAddress = TERVOLIN_LINK_ADDRESS;
const int SmtpPort = TERVOLIN_SMTP_PORT;

TForm1* Form1 = nullptr;
bool KeepAwakeInTradingHours = false;

std::string QuotePageAddressFor(const std::string& host) {
  std::string scheme = "http://";
  std::string rest = host;
  for (const char* prefix : {"https://", "http://"}) {
    if (LowerCase(host).rfind(prefix, 0) == 0) {
      scheme = prefix;
      rest = host.substr(std::char_traits<char>::length(prefix));
      break;
    }
  }
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return scheme + rest + QuotePagePath;
}

std::string QuotePageAddress() { return QuotePageAddressFor(QuoteServerHost); }

namespace {

// RFC 5322's dot-atom-text (atoms of atext joined by single dots) or a
// domain literal without brackets or backslashes inside.
bool IsMessageIdRight(const std::string& domain) {
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    for (std::size_t i = 1; i + 1 < domain.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(domain[i]);
      if (c <= ' ' || c >= 0x7f || c == '[' || c == ']' || c == '\\') return false;
    }
    return true;
  }
  static const std::string specials = "!#$%&'*+-/=?^_`{|}~";
  bool atomStart = true;
  for (char ch : domain) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '.') {
      if (atomStart) return false;
      atomStart = true;
    } else if (std::isalnum(c) || specials.find(ch) != std::string::npos) {
      atomStart = false;
    } else {
      return false;
    }
  }
  return !domain.empty() && !atomStart;
}

}  // namespace

std::string NewMessageId(const std::string& senderAddress) {
  static std::atomic<unsigned> count{0};
  static std::mt19937_64 random = [] {
    std::random_device device;
    std::seed_seq seed{device(),
                       device(),
                       device(),
                       device(),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()),
                       static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }();
  std::string domain = senderAddress.substr(senderAddress.rfind('@') + 1);
  if (!IsMessageIdRight(domain)) domain = "tervolin.invalid";
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  char left[80];
  std::snprintf(left, sizeof left, "%llu.%016llx.%u",
                static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                static_cast<unsigned long long>(random()), ++count);
  return "<" + std::string(left) + "@" + domain + ">";
}

namespace {

TLabel* MakeLabel(TForm1* form, int left, int top, const std::string& caption, TColor color = clWindowText) {
  auto* label = new TLabel(form);
  TFont font = label->Font();
  font.Color = color;
  label->SetFont(font);
  label->SetCaption(caption);
  label->SetBounds(left, top, label->Width(), label->Height());
  return label;
}

// The window's anti-freeze hook: the message queue runs while the mailing
// waits; once the window has been closed meanwhile, the mailing ends at its
// next wait (silently: the window is gone) instead of running to its bounds.
class TWindowAntiFreeze : public TIdAntiFreeze {
 public:
  TWindowAntiFreeze(TComponent* owner, const bool& closed, const bool& mailing)
      : TIdAntiFreeze(owner), closed_(closed), mailing_(mailing) {}
  void HookProcess() override {
    TIdAntiFreeze::HookProcess();
    if (closed_ && mailing_) throw EAbort("The window was closed");
  }

 private:
  const bool& closed_;
  const bool& mailing_;
};

TCheckBox* MakeCheckBox(TForm1* form, int left, int top, int width, int height, const std::string& caption) {
  auto* box = new TCheckBox(form);
  box->SetBounds(left, top, width, height);
  box->SetCaption(caption);
  return box;
}

}  // namespace

// The window as designed: every control's place, size, caption and look.
TForm1::TForm1(TComponent* owner) : TForm(owner) {
  SetName("Form1");
  // One line more than the settings need: the state line.
  SetBounds(192, 107, 329, 236 + StateLineHeight);
  SetCaption("Tervolin by Oskwel");
  SetColor(clBtnFace);
  TFont font = Font();
  font.Name = kDefaultFontName;
  font.PixelHeight = 11;
  SetFont(font);

  Button1 = new TButton(this);
  Button1->SetBounds(8, 8, 49, 25);
  Button1->SetCaption("Start");
  TFont buttonFont = Button1->Font();
  buttonFont.PixelHeight = 13;
  Button1->SetFont(buttonFont);
  Button1->SetTabOrder(0);
  Button1->SetDefault(true);  // Enter starts a cycle

  RichEdit1 = new TRichEdit(this);
  RichEdit1->SetBounds(64, 8, 249, 97);
  RichEdit1->SetReadOnly(true);
  RichEdit1->SetTabOrder(1);
  RichEdit1->SetAccessibleName("Notowanie WIG20");  // what a screen reader calls the quote box

  CheckBox2 = MakeCheckBox(this, 8, 88, 241, 17, "Dane grzecznosciowe by Oskwel (FW20 RT)");
  CheckBox2->SetVisible(false);
  CheckBox2->SetChecked(false);
  CheckBox2->SetTabOrder(3);

  CheckBox1 = MakeCheckBox(this, 8, 112, 225, 17, "Dane ze strony serwisu Rodan (WIG20 RT)");
  CheckBox1->SetChecked(true);
  CheckBox1->SetTabOrder(2);

  Label2 = MakeLabel(this, 8, 128, "Adres e-mail out:");
  Label6 = MakeLabel(this, 88, 128, "aaa", clBlue);
  Label1 = MakeLabel(this, 8, 144, "Interval:");
  Label3 = MakeLabel(this, 48, 144, "Label3", clGreen);
  Label13 = MakeLabel(this, 8, 160, "Adres e-mail from:");
  Label14 = MakeLabel(this, 96, 160, "Label14", clPurple);
  Label7 = MakeLabel(this, 8, 176, "Serwer:");
  Label10 = MakeLabel(this, 48, 176, "Label10", clPurple);
  Label8 = MakeLabel(this, 8, 192, "Username:");
  Label11 = MakeLabel(this, 64, 192, "Label11", clPurple);
  Label4 = MakeLabel(this, 216, 192, LinkAddress, clBlue);
  TFont linkFont = Label4->Font();
  linkFont.Style = fsUnderline;
  Label4->SetFont(linkFont);
  Label4->SetCursor(crHandPoint);
  Label4->SetTabOrder(4);  // the link after the check boxes: Enter or Space opens it
  StateLabel = MakeLabel(this, 8, 208, "", clMaroon);
  StateLabel->SetName("StateLabel");
  StateLabel->OnClick = [this](TObject* sender) { StateLabelClick(sender); };
  TrayIcon1 = new TTrayIcon(this);
  TrayIcon1->SetName("TrayIcon1");
  UpdateTrayHint();

  Timer1 = new TTimer(this);
  Timer1->SetName("Timer1");
  Timer1->SetInterval(MinimumInterval);
  Timer1->SetEnabled(true);

  // The HTTP clients with their design settings (those not set here are
  // the component's defaults: Body "Default.htm", Header "Head.txt", no
  // proxy, no file modes, no event handlers).
  for (TNMHTTP** http : {&NMHTTP1, &NMHTTP2}) {
    *http = new TNMHTTP(this);
    (*http)->SetPort(0);
    (*http)->SetReportLevel(0);
    (*http)->SetTimeOut(0);
    (*http)->SetProxyPort(0);
  }
  NMHTTP1->SetName("NMHTTP1");
  // The quote page may be served over https, or redirect there.
  NMHTTP1->SetAllowSecure(true);
  NMHTTP2->SetName("NMHTTP2");
  FetchLimitTimer = new TTimer(this);
  FetchLimitTimer->SetName("FetchLimitTimer");
  FetchLimitTimer->SetEnabled(false);
  FetchLimitTimer->OnTimer = [this](TObject*) {
    FetchLimitTimer->SetEnabled(false);
    NMHTTP1->Abort();  // the waiting download ends with its "aborted" failure
  };

  IdSMTP1 = new TIdSMTP(this);
  IdSMTP1->SetName("IdSMTP1");
  IdSMTP1->SetPort(SmtpPort);
  IdSMTP1->SetAuthenticationType(atLogin);
  IdSMTP1->SetMaxLineAction(maException);
  IdSMTP1->SetSilentPeerTimeout(SmtpReplyTimeout);
  IdMessage1 = new TIdMessage(this);
  IdMessage1->SetName("IdMessage1");
  IdMessage1->SetAttachmentEncoding("MIME");
  IdMessage1->SetEncoding(meMIME);
  // Waits in pieces of 100 ms: the window answers within about that. The
  // hook also runs while data trickles in, not only in silence.
  IdAntiFreeze1 = new TWindowAntiFreeze(this, closed_, mailing_);
  IdAntiFreeze1->SetName("IdAntiFreeze1");
  IdAntiFreeze1->SetIdleTimeOut(100);
  IdAntiFreeze1->SetOnlyWhenIdle(false);

  ResumeTimer = new TTimer(this);
  ResumeTimer->SetName("ResumeTimer");
  ResumeTimer->SetEnabled(false);
  ResumeTimer->OnTimer = [this](TObject* sender) {
    if (cycling_) return;  // a cycle is running: the next tick tries
    if (--resume_attempts_left_ <= 0) ResumeTimer->SetEnabled(false);
    try {
      FetchFailure.clear();
      RunCycle(sender);
    } catch (...) {
      ResumeTimer->SetEnabled(false);  // the server answered: its failure is told
      throw;
    }
    if (FetchFailure.empty()) ResumeTimer->SetEnabled(false);
  };
  KeepAwake = KeepAwakeInTradingHours;
  KeepAwakeRequest = &KeepSystemAwake;
  KeepAwakeTimer = new TTimer(this);
  KeepAwakeTimer->SetName("KeepAwakeTimer");
  KeepAwakeTimer->SetInterval(KeepAwakeCheckInterval);
  KeepAwakeTimer->OnTimer = [this](TObject*) { UpdateKeepAwake(); };
  RetryTimer = new TTimer(this);
  RetryTimer->SetName("RetryTimer");
  RetryTimer->SetEnabled(false);
  RetryTimer->OnTimer = [this](TObject* sender) {
    RetryTimer->SetEnabled(false);
    TFlagScope retrying(retrying_);
    RunCycle(sender);
  };

  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnClose = [this](TObject* sender) { FormClose(sender); };
  Button1->OnClick = [this](TObject* sender) { RunCycle(sender); };
  Label4->OnClick = [this](TObject* sender) { Label4Click(sender); };
  Timer1->OnTimer = [this](TObject* sender) { RunCycle(sender); };
  Timer1->UpdateTimer();
}

void TForm1::FormCreate(TObject* /*Sender*/) {
  // The labels show what the file holds, never the form's placeholder captions.
  for (TLabel* label : {Label6, Label3, Label14, Label10, Label11}) label->SetCaption("");
  settings_to_fill_in_ = false;
  // 0. The password must be the user's alone: a file others may change is
  // not used at all, one they may read is used with a warning.
  const SettingsFileModeCheck modes = CheckSettingsFileModes(platform::GetFileModes(SettingsFileName));
  if (!modes.refusal.empty()) {
    settings_refusal_ = modes.refusal;
    throw Exception(modes.refusal);
  }
  if (!modes.warning.empty()) {
    SetStatusText(modes.warning);
    std::cerr << EscapeControlBytes(LogLine(Now(), modes.warning)) << std::endl;
  }
  // 1. The settings file: nineteen lines at fixed places, values not trimmed.
  TTextFile file;
  file.SetLimits(SettingsLineLimit, SettingsFileLimit);
  try {
    file.Reset(SettingsFileName);
  } catch (const std::exception& e) {
    // The one box of a start without settings says where they go.
    ShowSettingsToFillIn(false);
    const std::filesystem::path path = SettingsPath();
    std::error_code error;
    throw Exception((std::filesystem::exists(path, error) ? "Tervolin cannot read its settings file " + path.string()
                                                          : "Tervolin has no settings file: write " + path.string()) +
                    " with " + LinesToFillIn +
                    ", then start it again. Click the line at the bottom of the "
                    "window to open the folder. (" +
                    OneLine(e.what()) + ")");
  }
  for (int i = 0; i < 3; ++i) file.ReadLn();
  RecipientAddress = CheckedSetting(file.ReadLn(), 4, MaxAddressLength);
  Label6->SetCaption(RecipientAddress);
  for (int i = 0; i < 2; ++i) file.ReadLn();
  IntervalMs = file.ReadLn();  // line 7
  // 2. The interval as written, and in whole minutes (toward zero).
  int intervalValue = 0;
  try {
    intervalValue = StrToInt(IntervalMs);
  } catch (const Exception& e) {
    throw Exception("Line 7 of data.dat (the interval) is not a whole number of milliseconds, such as 600000 (" +
                    e.Message() + ")");
  }
  Label3->SetCaption(IntervalMs + " ms (" + IntToStr(intervalValue / 60000) + " min)");
  for (int i = 0; i < 2; ++i) file.ReadLn();
  SenderAddress = CheckedSetting(file.ReadLn(), 10, MaxAddressLength);
  Label14->SetCaption(SenderAddress);
  for (int i = 0; i < 2; ++i) file.ReadLn();
  SmtpServer = CheckedSetting(file.ReadLn(), 13, 0);
  Label10->SetCaption(SmtpServer);
  for (int i = 0; i < 2; ++i) file.ReadLn();
  SmtpUserName = file.ReadLn();  // line 16
  Label11->SetCaption(SmtpUserName);
  for (int i = 0; i < 2; ++i) file.ReadLn();
  SmtpPassword = file.ReadLn();  // line 19, shown nowhere
  // A file saved as UTF-8 (with a byte-order mark, or without one and
  // well-formed UTF-8, as Notepad saves by default) or as UTF-16 (read as
  // UTF-8) shows its characters in the labels. The values stay the bytes
  // written, so the login goes out as the UTF-8 the user typed; a file in
  // the ANSI code page goes out and shows as it always did.
  const bool utf8 = file.Mark() != TTextFileMark::None ||
                    IsUtf8(RecipientAddress + IntervalMs + SenderAddress + SmtpServer + SmtpUserName + SmtpPassword);
  file.Close();
  for (TLabel* label : {Label6, Label3, Label14, Label10, Label11}) label->SetUtf8(utf8);
  // Started with the example as it came: say what to fill in, and mail
  // nothing to the example's addresses.
  if (HoldsExampleValues(RecipientAddress, SenderAddress, SmtpServer)) ShowSettingsToFillIn(true);

  // 3. The cycle interval, never below the minimum. Setting it restarts the
  // countdown: the first timed cycle comes one interval after start-up.
  const int interval = intervalValue;
  Timer1->SetInterval(static_cast<unsigned>(interval < MinimumInterval ? MinimumInterval : interval));

  // 4. The second data source is usable only in the day's trading window;
  // decided once.
  if (Time() < OpeningTime || Time() > ClosingTime) CheckBox2->SetEnabled(false);
  UpdateKeepAwake();
}

void TForm1::SystemResumed() {
  if (closed_) return;
  Timer1->SetEnabled(false);  // the countdown starts again
  Timer1->SetEnabled(true);
  resume_attempts_left_ = ResumeAttempts;
  ResumeTimer->SetInterval(static_cast<unsigned>(ResumeRetryIntervalMs));
  ResumeTimer->SetEnabled(true);
  UpdateKeepAwake();
}

void TForm1::UpdateKeepAwake() {
  const TDateTime now = Time();
  const bool inside = now >= OpeningTime && now <= ClosingTime;
  const bool wanted = KeepAwake && !closed_ && inside;
  if (KeepAwake && !closed_) {
    // The next check comes just past the next edge: the opening, the
    // closing, or tomorrow's opening.
    constexpr double kMsPerDay = 86400000.0;
    const double edge = now < OpeningTime ? OpeningTime : inside ? ClosingTime : 1.0 + OpeningTime;
    const double ms = std::min<double>(std::ceil((edge - now) * kMsPerDay) + 1, KeepAwakeCheckInterval);
    KeepAwakeTimer->SetInterval(static_cast<unsigned>(ms));
  } else {
    KeepAwakeTimer->SetEnabled(false);
  }
  if (wanted == keeping_awake_) return;
  const bool held = KeepAwakeRequest ? KeepAwakeRequest(wanted) : false;
  keeping_awake_ = wanted && held;
}

void TForm1::FormClose(TObject* /*Sender*/) {
  closed_ = true;
  Timer1->SetEnabled(false);
  ResumeTimer->SetEnabled(false);
  KeepAwakeTimer->SetEnabled(false);
  UpdateKeepAwake();  // withdrawn
  RetryTimer->SetEnabled(false);
  // A Get waiting in the message loop below us ends with its "aborted"
  // failure, and that cycle then ends silently.
  FetchLimitTimer->SetEnabled(false);
  NMHTTP1->Abort();
}

void TForm1::Label4Click(TObject* /*Sender*/) { ShellExecute(this, "open", LinkAddress, "", "", SW_SHOWMAXIMIZED); }

std::filesystem::path TForm1::SettingsPath() const {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(SettingsFileName, error);
  return error ? std::filesystem::path(SettingsFileName) : path;
}

std::string TForm1::SettingsToFillIn(bool example) const {
  return (example ? "data.dat still holds the example's values, and nothing is mailed to them: fill in "
                  : "there is no data.dat: write one with ") +
         std::string(LinesToFillIn) + " of " + SettingsPath().string() + ", then start Tervolin again";
}

void TForm1::ShowSettingsToFillIn(bool example) {
  settings_to_fill_in_ = true;
  settings_example_ = example;
  RichEdit1->SetText("Tervolin is not set up yet: " + SettingsToFillIn(example) +
                     ".\r\n\r\nClick the line at the bottom to open the folder.");
  SetStatusText("Settings to fill in: " + SettingsPath().string() + " (click here to open the folder)");
  TFont font = StateLabel->Font();
  font.Style = fsUnderline;
  StateLabel->SetFont(font);
  StateLabel->SetCursor(crHandPoint);
  StateLabel->SetTabOrder(5);  // a link too: Tab reaches it, Enter or Space opens the folder
}

void TForm1::StateLabelClick(TObject* /*Sender*/) {
  if (settings_to_fill_in_) ShellExecute(this, "open", SettingsPath().parent_path().string(), "", "", SW_SHOWNORMAL);
}

void TForm1::RunCycle(TObject* Sender) {
  if (dropping_input_) return;  // a click that queued up during the cycle
  if (mailing_) return;         // one mailing at a time: the SMTP client is busy
  if (cycling_) {
    Timer1Timer(Sender);
    return;
  }
  // Any cycle does what a pending retry would.
  RetryTimer->SetEnabled(false);
  auto dropQueuedInput = [this] {
    TFlagScope dropping(dropping_input_);
    Application->ProcessPendingInput();
  };
  try {
    TFlagScope cycling(cycling_);
    Timer1Timer(Sender);
  } catch (...) {
    dropQueuedInput();  // before the error box, whose loop would take them
    throw;
  }
  dropQueuedInput();
}

void TForm1::Timer1Timer(TObject* /*Sender*/) {
  if (closed_) return;
  if (!settings_refusal_.empty()) throw Exception(settings_refusal_);  // nothing is fetched or mailed
  RichEdit1->SetText("");
  if (CheckBox1->Checked()) {
    if (!FetchQuote()) {
      // A failed download ends the cycle without a box; the state line
      // shows why, and standard error keeps it.
      if (!fetch_reason_.empty())
        ReportFailure("no quote", DescribeFetchFailure(QuotePageUrl, fetch_reason_, FetchTimeLimitMs));
      return;
    }
    if (closed_) return;  // closed while the download ran: nothing is mailed
  }
  if (settings_to_fill_in_ && (CheckBox1->Checked() || CheckBox2->Checked())) {
    // Told at start-up; the state line keeps saying it, without a box.
    ReportFailure("not mailed", SettingsToFillIn(settings_example_) + " (click here to open the folder)");
  } else if (CheckBox1->Checked() || CheckBox2->Checked()) {
    MailQuote();
  } else {
    RichEdit1->SetText(NoSourceHint);
  }
}

bool TForm1::FetchQuote() {
  // The bound belongs to the outermost download. A cycle started by a tick
  // or click inside it (Get runs the message loop) leaves the bound alone,
  // also when the limit has fired in the same pass; its own Get ends at
  // once with "Already connected".
  std::optional<TFlagScope> outermost;
  if (!fetching_) outermost.emplace(fetching_);
  const bool bounded = outermost && FetchTimeLimitMs > 0;
  if (outermost) {
    FetchFailure.clear();
    fetch_reason_.clear();
  }
  if (bounded) {
    FetchLimitTimer->SetInterval(static_cast<unsigned>(FetchTimeLimitMs));
    FetchLimitTimer->SetEnabled(true);
  }
  const std::string what = "quote page " + QuotePageUrl + ": ";
  try {
    NMHTTP1->Get(QuotePageUrl);
  } catch (const std::exception& e) {
    if (bounded) FetchLimitTimer->SetEnabled(false);
    if (outermost) fetch_reason_ = e.what();
    if (outermost) FetchFailure = what + fetch_reason_;
    return false;  // no message, nothing mailed, the box stays empty
  } catch (...) {
    if (bounded) FetchLimitTimer->SetEnabled(false);
    if (outermost) fetch_reason_ = "the download failed";
    if (outermost) FetchFailure = what + fetch_reason_;
    return false;
  }
  if (bounded) FetchLimitTimer->SetEnabled(false);
  // Only a quote is shown and mailed: an error page, an empty answer or a
  // page without the marker ends the cycle as a failed download does.
  if (const std::string reason = NoQuoteReason(); !reason.empty()) {
    if (outermost) fetch_reason_ = reason;
    if (outermost) FetchFailure = what + reason;
    NMHTTP1->Disconnect();
    return false;
  }
  ShowQuote(NMHTTP1->Body());
  NMHTTP1->Disconnect();
  return true;
}

std::string TForm1::NoQuoteReason() const {
  // Only a whole page is a quote: not 204 (no content), 206 (a part of one)
  // or any other success.
  const int status = NMHTTP1->ReplyCode();
  if (status != 200) {
    std::string line = NMHTTP1->Header().substr(0, NMHTTP1->Header().find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return "the server closed the connection without an answer";
    const std::size_t blank = line.find(' ');  // after "HTTP/1.x"
    return "the server answered " + (blank == std::string::npos ? line : line.substr(blank + 1));
  }
  const std::string stripped = StripTags(NMHTTP1->Body());
  if (stripped.find(QuoteMarker) == std::string::npos) return "the page holds no quote marker";
  // A quote is digits and signs; control bytes would reach the message raw.
  const std::string quote = ExtractQuote(stripped);
  if (const int at = FirstControlByte(quote); at >= 0)
    return Format("the quote holds a control byte (0x%02X, character %d of the quote)",
                  static_cast<unsigned char>(quote[static_cast<size_t>(at)]), at + 1);
  return "";
}

void TForm1::ShowQuote(const std::string& page) {
  RichEdit1->SetText(ComposeQuoteText(RichEdit1->Text(), ExtractQuote(StripTags(page))));
}

void TForm1::MailQuote() {
  // Nothing goes out to a blank or broken address: refused before any
  // connection, naming the line.
  for (const auto& [line, name, address] :
       {std::tuple{4, "recipient", &RecipientAddress}, std::tuple{10, "sender", &SenderAddress}}) {
    if (const std::string problem = AddressProblem(*address); !problem.empty())
      FailMailing({Format("Line %d of data.dat (the %s's address) %s.", line, name, problem.c_str()), false});
  }
  // The server as the mailing uses it, once line 13 has been read.
  std::optional<SmtpServerSetting> server;
  TFlagScope mailing(mailing_);
  try {
    IdMessage1->From()->SetAddress(SenderAddress);
    IdMessage1->Sender()->SetAddress(SenderAddress);
    IdMessage1->Recipients()->Add()->SetAddress(RecipientAddress);
    IdMessage1->Body()->SetText(RichEdit1->Text());
    IdMessage1->SetSubject(QuoteSubject);
    // Receivers refuse, or later bounce, a message without one, and a
    // submission server need not add it.
    IdMessage1->ExtraHeaders()->PutValue("Message-ID", NewMessageId(SenderAddress));
    // "host:port" chooses the port; 465 is TLS from the first byte, any
    // other port starts in the clear and must switch to TLS before the
    // login (see SmtpTlsUse).
    server = ParseSmtpServer(SmtpServer);
    if (server->port != 0) IdSMTP1->SetPort(server->port);
    IdSMTP1->SetUseTLS(SmtpTlsUse(*server, IdSMTP1->Port()));
    IdSMTP1->SetHost(server->host);
    IdSMTP1->SetUsername(SmtpUserName);
    // The password, or an OAuth token renewed when due (app/oauth_account).
    PrepareLogin(IdSMTP1, server->host, SmtpUserName, SmtpPassword);
    // One bound on all of the mailing's waits.
    IdSMTP1->SetDeadline(MailingTimeLimitMs);
    if (!IdSMTP1->Connected()) {
      const int left = IdSMTP1->DeadlineLeft();
      try {
        IdSMTP1->Connect(left > 0 && left < SmtpConnectTimeoutMs ? left : SmtpConnectTimeoutMs);
      } catch (const EIdTLSError& e) {
        if (e.Reason() != platform::TlsFailure::NotOffered) throw;
        // The likely cause first: a relay that removes the offer wants the
        // login. The clear is a choice for a trusted network only.
        const std::string where = ServerText(server->host, IdSMTP1->Port());
        const std::string secret = IsOAuthSetting(SmtpPassword) ? "sign-in token" : "password";
        throw Exception("The SMTP server " + where + " should offer TLS (STARTTLS) and did not, so the " + secret +
                        " was not sent. A machine on the way to the server may have removed the offer to read "
                        "the " +
                        secret +
                        ": try again from another network, or ask the provider. Only for a "
                        "server on a network you trust, you may choose to send the " +
                        secret + " unprotected by writing line 13 of data.dat as " + ClearSmtpScheme + where + ".");
      }
    }
    StoredPasswordIfAsked(IdSMTP1, server->host, SmtpUserName, SmtpPassword);
    IdSMTP1->Send(IdMessage1);
    IdSMTP1->SetDeadline(0);
  } catch (...) {
    const std::exception_ptr error =
        TokenRefusalInWords(std::current_exception(), IdSMTP1->Host(), SmtpUserName, SmtpPassword);
    IdSMTP1->SetDeadline(0);
    // The clean-up of a sent message, then the failure goes to the error
    // box. A connection left open here could sit in the middle of the
    // message text, where the next cycle's RSET would be taken as text.
    IdMessage1->Recipients()->Clear();
    IdMessage1->Clear();
    try {
      IdSMTP1->Disconnect();
    } catch (...) {
      // the first failure is the one to report
    }
    if (closed_) std::rethrow_exception(error);  // the window is gone: nothing to tell
    FailMailing(server ? DescribeMailFailure(error, server->host, IdSMTP1->Port(), server->port != 0)
                       : MailFailure{OneLine(ExceptionMessage(error)), false});
  }
  IdMessage1->Recipients()->Clear();
  IdMessage1->Clear();
  IdSMTP1->Disconnect();
  const std::string sent = TimeToStr(Time());
  SetCaption(LastSmsCaption + sent);
  UpdateTrayHint();
  if (retrying_ && LogFailures) std::cerr << LogLine(Now(), "mailed on the second try") << std::endl;
  SetStatusText("");
  // A box of earlier failures, still open, says that mailing works again.
  Application->NoteInErrorBox("The quote was mailed again at " + sent + ".");
}

void TForm1::FailMailing(const MailFailure& failure) {
  const TDateTime now = Now();
  std::string retry;  // when the mailing is tried again
  if (failure.temporary && RetryMailing) {
    // One more try, and only when it comes before the next tick.
    if (!retrying_ && MailRetryDelayMs > 0 && static_cast<unsigned>(MailRetryDelayMs) < Timer1->Interval()) {
      RetryTimer->SetInterval(static_cast<unsigned>(MailRetryDelayMs));
      RetryTimer->SetEnabled(true);
      retry = ", another try at " + TimeToStr(now + MailRetryDelayMs / 86400000.0);
    } else {
      retry = ", the next cycle tries again";
    }
  }
  // The error box's handler writes the box's text to standard error, with
  // the date and time.
  SetStatusText(TimeToStr(now) + " not mailed" + retry + ": " + failure.words);
  TrayIcon1->ShowBalloonHint(Application->ErrorTitle(), "Not mailed at " + TimeToStr(now) + ": " + failure.words);
  throw Exception("The quote was not mailed at " + TimeToStr(now) + retry + ": " + failure.words);
}

void TForm1::SetStatusText(const std::string& text) {
  if (text == status_text_) return;
  status_text_ = text;
  StateLabel->SetCaption(ControlBytesEscaped(text));
  UpdateTrayHint();
  if (OnStateChanged) OnStateChanged(this);
}

void TForm1::UpdateTrayHint() {
  const std::string state = ControlBytesEscaped(status_text_);
  TrayIcon1->SetHint(state.empty() ? Caption() : Caption() + "\n" + state);
}

void TForm1::ReportFailure(const std::string& what, const std::string& words) {
  const TDateTime now = Now();
  SetStatusText(TimeToStr(now) + " " + what + ": " + words);
  if (LogFailures) std::cerr << ControlBytesEscaped(LogLine(now, what + ": " + words)) << std::endl;
}
