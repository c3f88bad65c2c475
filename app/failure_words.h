// What the user reads of a failure: what failed and where (the quote page,
// the SMTP server host:port, the line of data.dat), what happened in plain
// words with advice where there is one, and the failure's own text kept
// after it in parentheses, on one line.
#pragma once

#include <exception>
#include <string>

#include "framework/sysutils.h"

// "2027-01-04 14:15:09 tervolin: " + text: a line for standard error, which
// for a program started from the menu ends in the session's log.
std::string LogLine(TDateTime when, const std::string& text);

// The text on one line: each line break (CR LF, LF or CR) becomes a blank,
// and those at the end are dropped.
std::string OneLine(const std::string& text);

// `text` with each control byte (a server's words may hold them; the C1
// controls too, as EscapeControlBytes counts them) written as "\xNN", for
// the state line and standard error; other bytes, backslashes included (a
// Windows path), stay as they are.
std::string ControlBytesEscaped(const std::string& text);

// The code of a transport text "Socket Error # 10061\r\n..."; 0 when the
// text names no socket error.
int SocketErrorCode(const std::string& text);

// A failed mailing in words, and whether another try in a few minutes may
// work: a refusal for now (4xx), no connection, no address, a bound that ran
// out. A permanent refusal (5xx), a TLS certificate's or a setting's fault
// would only fail again.
struct MailFailure {
  std::string words;
  bool temporary = false;
};
// `host` and `port`: the SMTP server as the mailing used it; `portWritten`:
// line 13 of data.dat chose the port (the advice about port 587 is for a
// line that did not).
MailFailure DescribeMailFailure(std::exception_ptr error, const std::string& host, int port, bool portWritten);

// A failed download of the quote page at `url` in words; `reason` is the
// download's own text ("Connection Failed", "the server answered 500 ..."),
// `limitMs` the bound on the download (an aborted one ran out of it).
std::string DescribeFetchFailure(const std::string& url, const std::string& reason, int limitMs);
