/*
 * Turns a failed mailing or a failed download of the quote page into a single line of text for the
 * user. A mailing failure arrives as an exception pointer and is sorted by exception type; a plain
 * transport error is sorted further by the socket code found in its message. A download failure
 * arrives as text and is sorted by its wording. Both paths normally end in WithOwnText, which
 * appends the failure's own message, and for mailings the result also carries the flag that tells
 * whether a retry makes sense. The functions keep no state between calls.
 */
#include "app/failure_words.h"

#include <cstdio>
#include <string>

#include "app/settings.h"
#include "framework/application.h"
#include "framework/sysutils.h"
#include "net/exceptions.h"
#include "net/tls_io_handler.h"

std::string LogLine(TDateTime when, const std::string& text) { return DateTimeStamp(when) + " tervolin: " + text; }

// The loop at the end drops all trailing blanks, also those that were in the text before, so "a
// \r\n" gives "a" and a text of line breaks alone gives an empty string.
std::string OneLine(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // Skipping the LF of a CR LF pair makes the pair one blank: "a\r\nb" gives "a b", not two
      // blanks.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += ' ';
    } else {
      out += text[i];
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string ControlBytesEscaped(const std::string& text) { return EscapeControlBytesOnly(text); }

int SocketErrorCode(const std::string& text) {
  static const std::string prefix = "Socket Error # ";
  const std::size_t at = text.find(prefix);
  if (at == std::string::npos) return 0;
  int code = 0;
  // The bound is tested before each digit is added, so the largest result is 99999 * 10 + 9 =
  // 999999 and a long run of digits cannot overflow the int. "10061\r\n" stops at the CR with
  // 10061; no digit at all leaves 0, the same as no socket error.
  for (std::size_t i = at + prefix.size(); i < text.size() && text[i] >= '0' && text[i] <= '9' && code < 100000; ++i)
    code = code * 10 + (text[i] - '0');
  return code;
}

namespace {

// "words (the failure's own text)".
std::string WithOwnText(const std::string& words, const std::string& own) {
  const std::string line = OneLine(own);
  // An empty message adds nothing, so the user never sees a bare "()".
  return line.empty() ? words : words + " (" + line + ")";
}

bool TemporaryTls(platform::TlsFailure reason) {
  using platform::TlsFailure;
  // Any other reason counts as permanent, since trying again would meet the same fault.
  return reason == TlsFailure::TimedOut || reason == TlsFailure::Closed || reason == TlsFailure::Protocol;
}

// Replies to AUTH that refuse the user name or password.
bool LoginRefusal(int code) { return code == 535 || code == 534 || code == 530 || code == 454 || code == 538; }

// A failed socket call of the transport ("Socket Error # <code>").
MailFailure DescribeSocketFailure(int code, const std::string& own, const std::string& host, int port,
                                  bool portWritten) {
  const std::string server = "the SMTP server " + ServerText(host, port);
  // The code chooses only the words: each branch, the default included, reports the failure as
  // temporary.
  switch (code) {
    case 11001:
    case 11002:
    case 11003:
    case 11004:
      return {WithOwnText("cannot find the address of the SMTP server " + host +
                              " (data.dat line 13); check the name there, or the network",
                          own),
              true};
    case 10061:
      // The advice to write port 587 is given only when port 25 was not the user's own choice; a
      // port written in the settings gets the general advice below.
      if (!portWritten && port == 25)
        return {WithOwnText(server + " refused the connection; most providers take mail on port 587: write " +
                                ServerText(host, 587) + " in line 13 of data.dat",
                            own),
                true};
      return {WithOwnText(server + " refused the connection; check the port in line 13 of data.dat", own), true};
    case 10060: return {WithOwnText(server + " did not answer the connection in time; check the network", own), true};
    case 10050:
    case 10051:
    case 10064:
    case 10065: return {WithOwnText("cannot reach " + server + " over the network; check the network", own), true};
    case 10053:
    case 10054: return {WithOwnText(server + " broke off the connection", own), true};
    default: return {WithOwnText("the connection to " + server + " failed", own), true};
  }
}

}  // namespace

MailFailure DescribeMailFailure(std::exception_ptr error, const std::string& host, int port, bool portWritten) {
  const std::string server = "the SMTP server " + ServerText(host, port);
  // Taken before the rethrow so that all the handlers below can use it.
  const std::string own = ExceptionMessage(error);
  try {
    // Rethrowing is the way to sort an exception pointer by type; the pointer must not be null.
    // Handlers are tried from the top and the first match wins, so a general type such as
    // EIdException or Exception has to stay below the types derived from it.
    std::rethrow_exception(error);
  } catch (const EIdProtocolReplyError& e) {
    const int code = e.ReplyCode();
    // The server's reply as it said it, code first.
    const std::string reply = IntToStr(code) + " " + OneLine(e.Message());
    // Worked out before the login test because a login refusal can be of either kind: 454 lies in
    // 400 to 499 and may be retried, while 535 is final.
    const bool temporary = code >= 400 && code <= 499;
    if (LoginRefusal(code))
      return {server +
                  " refused the login: check the user name in line 16 and the password in line 19 of "
                  "data.dat (a trailing blank counts). The server said: " +
                  reply,
              temporary};
    if (temporary) return {server + " refused the mail for now. The server said: " + reply, true};
    return {server + " refused the mail. The server said: " + reply, false};
  } catch (const EIdTLSError& e) {
    return {WithOwnText("the secure connection (TLS) to " + server + " failed", own), TemporaryTls(e.Reason())};
  } catch (const EIdConnectTimeout&) {
    return {WithOwnText(server + " did not answer the connection in time; check the network", own), true};
  } catch (const EIdReadTimeout&) {
    return {WithOwnText(server + " stopped answering", own), true};
  } catch (const EIdWriteTimeout&) {
    return {WithOwnText(server + " stopped taking data", own), true};
  } catch (const EIdConnClosedGracefully&) {
    return {WithOwnText(server + " closed the connection", own), true};
  } catch (const EIdClosedSocket&) {
    return {WithOwnText(server + " closed the connection", own), true};
  } catch (const EIdNotConnected&) {
    return {WithOwnText(server + " closed the connection", own), true};
  } catch (const EIdException&) {
    // Without a code in the message, control leaves the handler and reaches the general words at
    // the end of the function, which count as permanent.
    if (const int code = SocketErrorCode(own); code != 0)
      return DescribeSocketFailure(code, own, host, port, portWritten);
  } catch (const Exception&) {
    return {OneLine(own), false};  // the application's own words (a setting of data.dat)
  } catch (...) {
  }
  return {WithOwnText("the mailing through " + server + " failed", own), false};
}

namespace {

// "host:port" of an http or https address.
std::string HostAndPort(const std::string& url) {
  // Without "://" the whole text is taken as host and path, and the port falls back to 80.
  std::size_t start = url.find("://");
  const bool secure = LowerCase(url.substr(0, start == std::string::npos ? 0 : start)) == "https";
  start = start == std::string::npos ? 0 : start + 3;
  // When no slash follows the host, the count passed to substr is huge and is cut to the end of
  // the string.
  std::string hostPort = url.substr(start, url.find('/', start) - start);
  const std::size_t close = hostPort.rfind(']');
  const std::size_t colon = hostPort.rfind(':');
  // A colon before the closing bracket belongs to an IPv6 address and is no port separator, so a
  // port is still added. A host "example" under https becomes "example:443"; "example:8443" stays
  // as it is.
  if (colon == std::string::npos || (close != std::string::npos && colon < close)) hostPort += secure ? ":443" : ":80";
  return hostPort;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string DescribeFetchFailure(const std::string& url, const std::string& reason, int limitMs) {
  const std::string page = "the quote page " + url;
  const std::string host = HostAndPort(url);
  std::string words;
  // The first match wins. The tests for a word anywhere in the text are looser than those for a
  // beginning, so moving one of them changes which words a reason gets; the TLS test stands last
  // so that a server's answer that mentions TLS is still reported as an answer.
  if (StartsWith(reason, "Host Lookup") || reason == "Null Remote Address") {
    // HostAndPort has made sure of a port, so the last colon is the one before it: "example:443"
    // is shown as "example".
    words = "cannot find the address of " + host.substr(0, host.rfind(':')) + "; check the network";
  } else if (reason == "Connection Failed") {
    words = "cannot connect to " + host + ": the server or the network is down";
  } else if (reason == "Connection Timed out") {
    words = host + " did not answer the connection in time; check the network";
  } else if (reason.find("aborted") != std::string::npos || reason.find("Canceled") != std::string::npos) {
    // Whole seconds, rounded down: a limit of 2500 ms reads as 2 s.
    words = page + " did not arrive within " + IntToStr(limitMs / 1000) + " s";
  } else if (StartsWith(reason, "the server answered ")) {
    words = "the quote server " + host + " answered with an error instead of the page";
  } else if (StartsWith(reason, "the page holds no quote")) {
    words = page + " came without the quote; the page may have changed";
  } else if (StartsWith(reason, "the server closed")) {
    words = "the quote server " + host + " closed the connection without the page";
  } else if (reason.find("TLS") != std::string::npos || reason.find("certificate") != std::string::npos) {
    words = "the secure connection (TLS) to " + host + " failed";
  } else {
    words = "the download of " + page + " failed";
  }
  return WithOwnText(words, reason);
}
