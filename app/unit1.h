// The main window: the settings read from "data.dat" at start-up, the labels
// that show them, and the quote cycle that the timer and the "Start" button
// run.
#pragma once

#include <functional>
#include <filesystem>
#include <string>

#include "framework/timer.h"
#include "framework/ui/controls.h"
#include "framework/ui/form.h"
#include "http/nm_http.h"
#include "message/message.h"
#include "app/failure_words.h"
#include "net/anti_freeze.h"
#include "app/settings.h"
#include "smtp/smtp.h"

// The smallest cycle interval, and the timer's design interval.
inline constexpr int MinimumInterval = 600000;
// The part of the day in which CheckBox2 stays enabled, as fractions of a
// day: 09:30:14.4 and 16:59:57.12 local time.
inline constexpr double OpeningTime = 0.396;
inline constexpr double ClosingTime = 0.7083;
// Whether a new window keeps the machine awake in the trading window: the
// window program turns it on unless started with "--allow-sleep"; off for
// "--once" and the tests.
extern bool KeepAwakeInTradingHours;
// Build-time settings (TERVOLIN_QUOTE_SERVER_HOST, TERVOLIN_LINK_ADDRESS).
extern const char* const QuoteServerHost;
extern const char* const LinkAddress;
inline constexpr const char* QuotePagePath = "/notowania/ind_warset.shtml";
inline constexpr const char* QuoteSubject = "ZOZ20ID";
inline constexpr const char* NoSourceHint = "Moze bys tak zaznaczyl ponizsze opcje :)";
inline constexpr const char* LastSmsCaption = "Last SMS at ";
// The program's name, which the error boxes carry as their title.
inline constexpr const char* ProgramName = "Tervolin";
// The state line's height below the settings, which the window grows by.
inline constexpr int StateLineHeight = 16;
// The SMTP port (25; a build-time setting, TERVOLIN_SMTP_PORT, for test and
// demonstration builds that talk to a local server).
extern const int SmtpPort;
// The mailing holds the cycle while it waits (the window still answers:
// IdAntiFreeze1), so every wait has a bound:
// the connect (ms; run in the connect thread) and each wait for a reply or
// for the server to accept more data (ms; the connection's SilentPeerTimeout,
// since ReadTimeout stays 0). A server that accepts and then says nothing
// costs at most one SmtpReplyTimeout, and the error box then says
// "Read Timeout"; a slow but working server answers well within it.
inline constexpr int SmtpConnectTimeout = 30000;
inline constexpr int SmtpReplyTimeout = 60000;
// The bound on a whole mailing, connect, TLS, login, message and QUIT
// included, in ms: each reply has its own bound, but a server that answers
// every one of them just before it runs out must not hold the cycle (which
// runs no other cycle while it mails) for ten replies in a row, longer than the
// cycle's interval. A working server needs a second or two.
inline constexpr int MailingTimeLimit = 120000;

// A mailing that failed for now (a 4xx refusal, no connection, no address
// found, a bound that ran out) is tried once more this long after, in ms,
// when that comes before the next tick; a permanent refusal (5xx), a
// certificate or a setting is not retried. The retry runs the whole cycle,
// so it mails the quote of its own time.
inline constexpr int MailRetryDelay = 300000;

// A new Message-ID for a message from `senderAddress` (RFC 5322, 3.6.4):
// "<time.random.count@domain>", the sender's domain on the right, unique by
// the time, 64 random bits and a count within the process. A domain that is
// no dot-atom or domain literal gives way to "tervolin.invalid".
std::string NewMessageId(const std::string& senderAddress);

// The quote page's address for a quote host: "http://" + host +
// QuotePagePath, or, when the host is written as a whole address
// ("https://host[:port]", also "http://..."), that address + QuotePagePath.
std::string QuotePageAddressFor(const std::string& host);
// QuotePageAddressFor(QuoteServerHost).
std::string QuotePageAddress();
// The bound on one download of the quote page, from the call of Get to its
// end (redirections included), in ms. NMHTTP1 keeps its design TimeOut 0, so
// without it a server that accepts and never answers, or one that trickles
// its page for ever, would hold the cycle, and every later tick would end at
// once with "Already connected". The page is a few kilobytes; a working
// server delivers it well within this.
inline constexpr int FetchTimeLimit = 60000;

// After the system wakes from sleep the network often needs a while: a cycle
// is tried every ResumeRetryInterval ms until one reaches the quote page (or
// mails without it), at most ResumeAttempts times (two minutes).
inline constexpr int ResumeRetryInterval = 10000;
inline constexpr int ResumeAttempts = 12;
// The time of day is looked at for keeping the machine awake at the next
// edge of the trading window, and at least this often (ms), so that a
// changed clock is noticed within the hour; the window waiting between
// cycles is not woken every minute for it.
inline constexpr int KeepAwakeCheckInterval = 3600000;

class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* owner);

  TButton* Button1;
  TRichEdit* RichEdit1;
  TCheckBox* CheckBox2;
  TCheckBox* CheckBox1;
  TLabel* Label2;
  TLabel* Label6;
  TLabel* Label1;
  TLabel* Label3;
  TLabel* Label13;
  TLabel* Label14;
  TLabel* Label7;
  TLabel* Label10;
  TLabel* Label8;
  TLabel* Label11;
  TLabel* Label4;
  // The window's state line, below the settings: StatusText().
  TLabel* StateLabel;
  // The icon in the notification area (made visible by the program): its
  // tooltip is the caption (the last SMS) and the state line (the last
  // failure); a failed mailing is also the system's notification.
  TTrayIcon* TrayIcon1;
  TTimer* Timer1;
  TNMHTTP* NMHTTP1;
  TNMHTTP* NMHTTP2;  // as designed; never used
  // Ends a download that outlasts FetchTimeLimitMs (NMHTTP1's Abort).
  TTimer* FetchLimitTimer;
  TIdSMTP* IdSMTP1;
  TIdMessage* IdMessage1;
  // Tries the cycle again after a resume from sleep (SystemResumed).
  TTimer* ResumeTimer;
  // Looks at the time of day for keeping the machine awake (UpdateKeepAwake).
  TTimer* KeepAwakeTimer;
  // Runs the window's messages between the pieces of the mailing's waits,
  // so the window paints and answers while the SMTP server is slow.
  TIdAntiFreeze* IdAntiFreeze1;
  // Runs the one retry of a mailing that failed for now (MailRetryDelay).
  TTimer* RetryTimer;

  // Reads "data.dat" from the working directory into the settings and the
  // labels, sets the timer's interval, and applies the time-of-day rule. A
  // failure (no file, line 7 not a number, a file past its bounds, an
  // address longer than SMTP allows, a NUL in a line the mailing uses)
  // leaves that setting and the ones not read yet untouched and goes to the
  // application's exception handler.
  void FormCreate(TObject* Sender);
  // The window was closed: a download still waiting is aborted and the
  // cycle mails nothing.
  void FormClose(TObject* Sender);
  // Opens LinkAddress with the desktop's web browser.
  void Label4Click(TObject* Sender);
  // Opens the folder of data.dat when the state line says it is to be
  // filled in.
  void StateLabelClick(TObject* Sender);
  // One quote cycle: fetch and show the quote, then mail it. Bound to
  // Timer1 and Button1 through RunCycle.
  void Timer1Timer(TObject* Sender);
  // What a tick or a click runs: a cycle, and after it the clicks that
  // queued up while it ran are dropped, so a burst of clicks mails once; a
  // click after the cycle starts the next. A tick or click while the cycle
  // mails starts nothing. A cycle started inside another while the download
  // waits runs as it is and ends at the download.
  void RunCycle(TObject* Sender);

  // The window's state: the last failure's time and what failed, in words
  // ("14:15:09 no quote: the quote page ... did not answer"), or what
  // start-up found to be filled in; empty after a cycle that mailed.
  // StateLabel shows it; OnStateChanged follows each change.
  const std::string& StatusText() const { return status_text_; }
  TNotifyEvent OnStateChanged;

  // The system has woken from sleep: the interval counts again from now, and
  // a cycle is tried every ResumeRetryIntervalMs until the network answers
  // (the quote page was reached, or the cycle needs none), at most
  // ResumeAttempts times. A failed mailing ends the tries with its box.
  void SystemResumed();
  int ResumeRetryIntervalMs = ResumeRetryInterval;
  // Inside the day's trading window (OpeningTime..ClosingTime) the system is
  // asked not to sleep when idle, and outside it, or once the window is
  // closed, the request is withdrawn; never with KeepAwake off
  // ("--allow-sleep"). Runs at start-up, on resume and at the next edge of
  // the window (KeepAwakeTimer), at most KeepAwakeCheckInterval later.
  void UpdateKeepAwake();
  bool KeepAwake = true;
  // Whether the system holds the request now.
  bool KeepingAwake() const { return keeping_awake_; }
  // The request itself (KeepSystemAwake); tests record it instead.
  std::function<bool(bool)> KeepAwakeRequest;
  // data.dat with its full path (in the working directory).
  std::filesystem::path SettingsPath() const;
  // Whether start-up found no data.dat (or could not read it), or the
  // example's values in it; the cycle then mails nothing.
  bool NeedsSettings() const { return settings_to_fill_in_; }
  // What to do then: the lines to fill in, with the full path.
  std::string SettingsToFillIn() const { return SettingsToFillIn(settings_example_); }

  // The settings, exactly as read (empty until read). The interval text is
  // needed only at start-up.
  std::string RecipientAddress;
  std::string IntervalMs;
  std::string SenderAddress;
  std::string SmtpServer;
  std::string SmtpUserName;
  std::string SmtpPassword;

  // Where the cycle downloads the quote page (QuotePageAddress()), and the
  // bound on that download; tests point them at a local server.
  std::string QuotePageUrl = QuotePageAddress();
  int FetchTimeLimitMs = FetchTimeLimit;
  // Why the last download of the quote page failed (a certificate's
  // reason, a time-out, ...); empty after one that worked. The window shows
  // nothing of it (the cycle ends silently); "--once" prints it.
  std::string FetchFailure;
  // Whether a failure of the cycle also goes to standard error with the date
  // and time (a program started from the menu leaves it in the session's
  // log); "--once" reports it itself.
  bool LogFailures = true;
  // The bound on connecting to the SMTP server; tests shorten it.
  int SmtpConnectTimeoutMs = SmtpConnectTimeout;
  // The bound on a whole mailing; tests shorten it.
  int MailingTimeLimitMs = MailingTimeLimit;
  // The wait before the retry of a mailing that failed for now; tests
  // shorten it. "--once" runs one cycle and retries nothing.
  int MailRetryDelayMs = MailRetryDelay;
  bool RetryMailing = true;

 protected:
  // The retrieval half of the cycle: downloads the quote page and shows the
  // quote in RichEdit1 (ShowQuote). Returns false when the download failed;
  // the cycle then ends silently.
  bool FetchQuote();
  // Shows the quote cut out of a downloaded page: the box's text, a blank
  // and the quote, blanks then turned into "_".
  void ShowQuote(const std::string& page);
  // Why NMHTTP1's finished response is no quote (not a 200 answer, or
  // a page without the quote marker); empty for a quote.
  std::string NoQuoteReason() const;
  // The mailing half: mails RichEdit1's text to RecipientAddress and puts
  // the time of sending in the caption. Failures are left to the caller,
  // after the message has been emptied and the connection closed, as after
  // a success: a failed cycle leaves no recipient and no half-used
  // connection (or login) behind for the next one.
  void MailQuote();
  std::string SettingsToFillIn(bool example) const;
  // Says it once at start-up: in RichEdit1 and the state line (which then
  // opens the folder on a click). The cycle then mails nothing, and says so
  // in the state line and on standard error.
  void ShowSettingsToFillIn(bool example);
  // Puts `text` in the state line (and tells OnStateChanged when it changed).
  void SetStatusText(const std::string& text);
  // TrayIcon1's tooltip from the caption and the state line.
  void UpdateTrayHint();
  // A failed mailing: reported (ReportFailure), then raised for the error
  // box, with the time.
  [[noreturn]] void FailMailing(const MailFailure& failure);
  // A failure of the cycle at the clock's time: the state line shows it, and
  // standard error gets it with the date and time.
  void ReportFailure(const std::string& what, const std::string& words);

 private:
  std::string status_text_;
  bool settings_to_fill_in_ = false;  // no data.dat, or the example's values
  bool settings_example_ = false;     // ... the example's values
  std::string settings_refusal_;      // why data.dat is not used, when it is not
  std::string fetch_reason_;          // the last download's own failure text
  bool fetching_ = false;             // a FetchQuote is waiting in Get
  bool closed_ = false;               // the window has been closed
  bool cycling_ = false;              // a RunCycle is running
  bool dropping_input_ = false;       // its queued clicks are being dropped
  int resume_attempts_left_ = 0;
  bool keeping_awake_ = false;
  bool mailing_ = false;   // MailQuote is talking to the SMTP server
  bool retrying_ = false;  // the cycle is the retry of a failed mailing
};

extern TForm1* Form1;
