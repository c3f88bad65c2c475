// The main window: the settings read from "data.dat" at start-up, the labels
// that show them, and the quote cycle that the timer and the "Start" button
// run.
#pragma once

#include <string>

#include "framework/timer.h"
#include "framework/ui/controls.h"
#include "framework/ui/form.h"

// The smallest cycle interval, and the timer's design interval.
inline constexpr int MinimumInterval = 600000;
// The part of the day in which CheckBox2 stays enabled, as fractions of a
// day: 09:30:14.4 and 16:59:57.12 local time.
inline constexpr double OpeningTime = 0.396;
inline constexpr double ClosingTime = 0.7083;
// Build-time settings (TERVOLIN_QUOTE_SERVER_HOST, TERVOLIN_LINK_ADDRESS).
extern const char* const QuoteServerHost;
extern const char* const LinkAddress;
inline constexpr const char* QuotePagePath = "/notowania/ind_warset.shtml";
inline constexpr const char* SettingsFileName = "data.dat";
inline constexpr const char* QuoteSubject = "ZOZ20ID";
inline constexpr const char* NoSourceHint = "Moze bys tak zaznaczyl ponizsze opcje :)";

// "http://" + QuoteServerHost + QuotePagePath.
std::string QuotePageAddress();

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
  TTimer* Timer1;

  // Reads "data.dat" from the working directory into the settings and the
  // labels, sets the timer's interval, and applies the time-of-day rule. A
  // failure (no file, line 7 not a number) leaves what was not read yet
  // untouched and goes to the application's exception handler.
  void FormCreate(TObject* Sender);
  // Opens LinkAddress with the desktop's web browser.
  void Label4Click(TObject* Sender);
  // One quote cycle: fetch and show the quote, then mail it. Bound to
  // Timer1 and Button1.
  void Timer1Timer(TObject* Sender);

  // The settings, exactly as read (empty until read). The interval text is
  // needed only at start-up.
  std::string RecipientAddress;
  std::string IntervalMs;
  std::string SenderAddress;
  std::string SmtpServer;
  std::string SmtpUserName;
  std::string SmtpPassword;

 protected:
  // The retrieval half of the cycle: downloads the quote page and shows the
  // quote in RichEdit1 (ShowQuote). Returns false when the download failed;
  // the cycle then ends silently.
  bool FetchQuote();
  // Shows the quote cut out of a downloaded page: the box's text, a blank
  // and the quote, blanks then turned into "_".
  void ShowQuote(const std::string& page);
  // The mailing half: mails RichEdit1's text to RecipientAddress and puts
  // the time of sending in the caption. Failures are left to the caller.
  void MailQuote();
};

extern TForm1* Form1;
