#include "app/settings.h"

#include <string>

#include "framework/exception.h"
#include "framework/sysutils.h"

SmtpServerSetting ParseSmtpServer(const std::string& line) {
  std::string rest = line;
  bool clearAllowed = false;
  const std::size_t schemeLength = std::char_traits<char>::length(ClearSmtpScheme);
  // The scheme is matched without regard to case, but the rest is cut from the original line, so
  // the host keeps its spelling.
  if (LowerCase(line).rfind(ClearSmtpScheme, 0) == 0) {
    rest = line.substr(schemeLength);
    clearAllowed = true;
  }
  // An IPv6 address: in brackets when a port follows ("[2001:db8::1]:587");
  // without them it is the whole line, since its last group would pass for
  // a port.
  std::string host = rest;
  std::size_t colon = rest.rfind(':');
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || !IsIPv6Text(rest.substr(1, close - 1)) ||
        (close + 1 < rest.size() && rest[close + 1] != ':'))
      throw Exception("Zly adres IPv6 serwera SMTP w linii 13 pliku data.dat (zapisz go jako [adres]:port): \"" + line +
                      "\"");
    host = rest.substr(1, close - 1);
    // The last colon found above may lie inside the brackets, as in "[2001:db8::1]", so the port's
    // colon is set anew: the one right after "]", or none.
    colon = close + 1 < rest.size() ? close + 1 : std::string::npos;
  } else if (colon != std::string::npos && rest.find(':') != colon) {
    if (!IsIPv6Text(rest))
      throw Exception(
          "Zly adres serwera SMTP w linii 13 pliku data.dat (adres IPv6 z portem zapisz jako "
          "[adres]:port): \"" +
          line + "\"");
    return {rest, 0, clearAllowed};
  } else if (colon != std::string::npos) {
    host = rest.substr(0, colon);
  }
  if (colon == std::string::npos) return {host, 0, clearAllowed};
  const std::string digits = rest.substr(colon + 1);
  int port = 0;
  // Five digits at most keep port within 99999, so the sum below cannot overflow before the range
  // check; colon > 0 refuses ":587", which names no host.
  bool valid = !digits.empty() && digits.size() <= 5 && colon > 0;
  for (char c : digits) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) port = port * 10 + (c - '0');
  }
  if (!valid || port < 1 || port > 65535)
    throw Exception("Zly port serwera SMTP w linii 13 pliku data.dat: \"" + line + "\"");
  return {host, port, clearAllowed};
}

bool IsIPv6Text(const std::string& text) {
  if (text.find(':') == std::string::npos) return false;
  for (unsigned char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
      return false;
  }
  return true;
}

std::string ServerText(const std::string& host, int port) {
  return (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" + IntToStr(port);
}

bool IsLoopbackHost(const std::string& host) {
  if (SameText(host, "localhost") || host == "::1" || host == "[::1]") return true;
  // Four decimal numbers up to 255, the first 127.
  int parts = 0, value = -1;
  bool first127 = false;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    // A dot is imagined past the end so that the last number is closed like the others. value is
    // -1 until a digit comes, which refuses "127..0.1" and an empty host.
    const char c = i < host.size() ? host[i] : '.';
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      if (value > 255) return false;
    } else if (c == '.' && value >= 0) {
      if (parts == 0) first127 = value == 127;
      ++parts;
      value = -1;
    } else {
      return false;
    }
  }
  return parts == 4 && first127;
}

TIdTLSUse SmtpTlsUse(const SmtpServerSetting& server, int port) {
  if (port == ImplicitTlsPort) return tuImplicit;
  if (server.clearAllowed || IsLoopbackHost(server.host)) return tuWhenOffered;
  return tuRequired;
}

std::string AddressProblem(const std::string& address) {
  if (address.empty()) return "is empty";
  for (unsigned char c : address) {
    if (c <= ' ' || c == 0x7f || c == '<' || c == '>')
      return "\"" + address + "\" holds a blank, a control character or an angle bracket";
  }
  const std::size_t at = address.rfind('@');
  // A first "@" that differs from the last means there are two or more.
  if (at == std::string::npos || at == 0 || at + 1 == address.size() || address.find('@') != at)
    return "\"" + address + "\" is not an address of the form name@domain";
  return "";
}

// A value the mailing puts into a command line or uses as the server's name:
// a NUL would go on the wire inside "RCPT TO:<...>" and "To:", or cut the
// host name short, so it is refused like a line break. Addresses must fit
// SMTP's path.
std::string CheckedSetting(const std::string& value, int line, int maxLength) {
  if (value.find('\0') != std::string::npos) throw Exception(Format("Bajt NUL w linii %d pliku data.dat", line));
  if (maxLength > 0 && static_cast<int>(value.size()) > maxLength)
    throw Exception(Format("Za dlugi adres w linii %d pliku data.dat (%d bajtow, najwyzej %d)", line,
                           static_cast<int>(value.size()), maxLength));
  return value;
}

bool IsExampleName(const std::string& name) {
  std::string host = LowerCase(name);
  while (!host.empty() && host.back() == '.') host.pop_back();
  const std::string tld = "example";
  // The dot is part of the comparison, so "mail.example" matches from index 12 - 7 - 1 = 4, but
  // "myexample" does not.
  return host == tld ||
         (host.size() > tld.size() && host.compare(host.size() - tld.size() - 1, std::string::npos, "." + tld) == 0);
}

bool HoldsExampleValues(const std::string& recipient, const std::string& sender, const std::string& server) {
  for (const std::string* address : {&recipient, &sender}) {
    const std::size_t at = address->rfind('@');
    if (at != std::string::npos && IsExampleName(address->substr(at + 1))) return true;
  }
  try {
    return IsExampleName(ParseSmtpServer(server).host);
  } catch (const Exception&) {
    return false;  // a broken line 13 is the mailing's to tell
  }
}

namespace {
std::string ModeText(unsigned mode) { return Format("%04o", static_cast<int>(mode)); }
}  // namespace

SettingsFileModeCheck CheckSettingsFileModes(const platform::FileModes& modes) {
  SettingsFileModeCheck check;
  if (!modes.known) return check;
  // Octal masks for group and others together: 0022 the write bits, 0044 the read bits. A file of
  // mode 0644 in a folder of mode 0755 passes both write tests and gets the warning; a folder of
  // mode 01777 passes because of its sticky bit.
  constexpr unsigned kOthersWrite = 0022, kOthersRead = 0044, kSticky = 01000;
  if ((modes.file & kOthersWrite) != 0) {
    check.refusal = "data.dat may be changed by other users (mode " + ModeText(modes.file) +
                    "): one of them could point line 13 at a server of theirs and collect the password, so "
                    "it is not used. Make it yours alone: chmod 600 data.dat";
  } else if ((modes.folder & kOthersWrite) != 0 && (modes.folder & kSticky) == 0) {
    check.refusal = "data.dat is in a folder other users may change (mode " + ModeText(modes.folder) +
                    "): one of them could put a data.dat of theirs in its place, so it is not used. Keep it "
                    "in a folder only you may change (chmod go-w on the folder).";
  } else if ((modes.file & kOthersRead) != 0) {
    check.warning = "data.dat may be read by other users (mode " + ModeText(modes.file) +
                    "), and it may hold the SMTP password. Make it yours alone: chmod 600 data.dat";
  }
  return check;
}
