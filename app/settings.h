// The rules of the settings file "data.dat": how its lines are read and
// checked (the SMTP server line, the addresses, the bounds) and the TLS rule
// that follows from the server line. The window reads the file (unit1); the
// rules stay here so that every user of the settings applies the same ones.
#pragma once

#include <string>

#include "platform/file.h"
#include "smtp/smtp.h"

inline constexpr const char* SettingsFileName = "data.dat";

// The port of SMTP submission with TLS from the first byte.
inline constexpr int ImplicitTlsPort = 465;

// Line 13 as "host" or "host:port" (port 1 to 65535, digits only), either
// optionally written "smtp://host[:port]" to allow the login in the clear
// with a server that offers no STARTTLS. A plain host gives `port` 0: the
// SMTP client keeps its port. An IPv6 address stands in brackets before a
// port ("[2001:db8::1]:587", or "[2001:db8::1]"), or alone without them
// ("2001:db8::1"); `host` is the address without brackets. Raises Exception
// with a message naming the line for any other port text, for brackets
// that hold no IPv6 address, and for several colons that are not one.
inline constexpr const char* ClearSmtpScheme = "smtp://";
struct SmtpServerSetting {
  std::string host;
  int port;
  bool clearAllowed = false;
};
SmtpServerSetting ParseSmtpServer(const std::string& line);
// Whether `text` is written as an IPv6 address may be: hexadecimal groups,
// colons (at least one) and dots. The look-up checks the rest.
bool IsIPv6Text(const std::string& text);
// "host:port", an IPv6 address in brackets: "[::1]:25".
std::string ServerText(const std::string& host, int port);
// Whether `host` names this machine: "localhost", an IPv4 address 127.x.x.x,
// or "::1". Written as an address or "localhost", not looked up.
bool IsLoopbackHost(const std::string& host);
// How the mailing uses TLS on `port` with the server of line 13: TLS from
// the first byte on port 465; elsewhere STARTTLS, required (the password
// never travels in the clear) unless the server is on this machine or
// line 13 allows the clear ("smtp://"), where it is taken when offered.
TIdTLSUse SmtpTlsUse(const SmtpServerSetting& server, int port);
// Why an address of data.dat cannot be mailed to or from, empty when it can:
// it must be one local@domain without blanks, control characters or angle
// brackets, as it goes between the brackets of "MAIL FROM:<...>".
std::string AddressProblem(const std::string& address);
// data.dat is nineteen short lines. Its reading is bounded, so that a file
// that is not such a file (a huge one, one without line ends, a system file
// that never ends) is refused at once: bytes in a line, and bytes up to the
// end of line 19.
inline constexpr int SettingsLineLimit = 4096;
inline constexpr int SettingsFileLimit = 65536;
// The longest address SMTP carries: its path, the address between "<" and
// ">", is at most 256 octets (RFC 5321, 4.5.3.1.3), which also keeps the
// command lines "MAIL FROM:<...>" and "RCPT TO:<...>" within 512.
inline constexpr int MaxAddressLength = 254;

// The example settings name hosts under "example", the top-level name kept
// for examples (RFC 2606), where mail never arrives: whether `name` (a host,
// or the domain of an address) is one of them.
bool IsExampleName(const std::string& name);
// Whether the recipient (line 4), the sender (line 10) or the SMTP server
// (line 13) is still the example's.
bool HoldsExampleValues(const std::string& recipient, const std::string& sender, const std::string& server);
// The lines of data.dat that the user fills in.
inline constexpr const char* LinesToFillIn =
    "lines 4 (the recipient), 10 (the sender), 13 (the SMTP server), 16 (the user name) and 19 (the password)";

// `value` of data.dat's line `line`, refused (Exception naming the line)
// when it holds a NUL or, with `maxLength` > 0, is longer than that.
std::string CheckedSetting(const std::string& value, int line, int maxLength);

// What the permissions of data.dat say before it is read: it holds the SMTP
// password, and line 13 names the server that gets it. `refusal` when
// other users may change it (a group or world write bit on the file, or on
// its folder without the sticky bit, which lets them put a file of theirs
// in its place): it is not used. `warning` when they may read it. Empty
// when the file is the user's alone or its modes are not known (Windows).
struct SettingsFileModeCheck {
  std::string refusal;
  std::string warning;
};
SettingsFileModeCheck CheckSettingsFileModes(const platform::FileModes& modes);
