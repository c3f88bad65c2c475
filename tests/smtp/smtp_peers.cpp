/*
 * Runs the mail servers of the SMTP tests as Python child processes and reads back what they saw.
 * A peer writes its results to files in a directory owned by its wrapper object, and the methods
 * poll those files until the awaited result is there or a deadline passes. Some waits throw at the
 * deadline and others return what has arrived, so a caller of the latter has to check the result.
 * The rest are helpers for files, bytes and lines, and a parser that has Python's reading of a
 * message as a second opinion.
 */
#include "tests/smtp/smtp_peers.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "smtp/smtp.h"

namespace smtptest {

using testsupport::PeerProcess;
using Clock = std::chrono::steady_clock;

// Changes settings only; connecting is left to the caller.
void SetUpLogin(TIdSMTP& smtp, const std::string& host, int port, const std::string& user,
                const std::string& password) {
  smtp.SetHost(host);
  smtp.SetPort(port);
  smtp.SetAuthenticationType(atLogin);
  smtp.SetUsername(user);
  smtp.SetPassword(password);
}

// Uses a new client for each message and sets no login. An exception from Connect or Send goes to
// the caller and skips Disconnect.
void MailThrough(int port, TIdMessage* message) {
  TIdSMTP smtp(nullptr);
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(port);
  smtp.Connect(-1);
  smtp.Send(message);
  smtp.Disconnect();
}

namespace {

namespace fs = std::filesystem;

// A directory that cannot be opened gives an empty list instead of an exception, which lets
// Delivered poll one that does not exist yet. The names are sorted because directory order is
// unspecified.
std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Numbered("msg", 7, ".json") gives "msg-0007.json". These names have to match the ones the peers
// write.
std::string Numbered(const std::string& stem, int n, const std::string& ext) {
  char buf[64];
  snprintf(buf, sizeof buf, "%s-%04d%s", stem.c_str(), n, ext.c_str());
  return buf;
}

// Two digits make one byte: "0d0a" becomes CR LF. An odd digit at the end is ignored, and a pair
// that does not start with a hex digit makes stoi throw.
std::string Unhex(const std::string& hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace

// A file that cannot be opened reads as an empty string, which the polling methods treat as
// "nothing yet".
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The same size and seed give the same bytes in every run, since unsigned arithmetic wraps in a
// defined way. Bits 16 to 23 are used because the low bits of such a generator repeat after a
// short period. With seed 0, x starts at 1, becomes 1103527590, and the first byte is 0xC6.
std::string BinaryBytes(size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>((x >> 16) & 0xFF);
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned: a negative char from 0x80 up would give a negative index into
  // the digits.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Accepts LF and CR LF. Empty lines are kept, but a final line break adds none: "a\r\n\r\nb\r\n"
// gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

Sink::Sink(const std::string& user, const std::string& password, const std::vector<std::string>& options) {
  std::vector<std::string> argv{PeerProcess::Python(),
                                PeerProcess::PeersDir() + "/smtp_sink.py",
                                "--user",
                                user,
                                "--password",
                                password,
                                "--dir",
                                dir_.Path(),
                                "--lifetime",
                                "300"};
  argv.insert(argv.end(), options.begin(), options.end());
  peer_ = std::make_unique<PeerProcess>(argv);
}

// The .json file is taken as the sign that message n is complete; the .eml is read only after it
// has appeared. The second check tells a message that came from a deadline that passed.
std::string Sink::Message(int n) {
  const std::string path = dir_.File(Numbered("msg", n, ".json"));
  auto deadline = Clock::now() + 10s;
  while (!FileExists(path) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  if (!FileExists(path)) throw std::runtime_error("the sink received no message " + std::to_string(n));
  return ReadFile(dir_.File(Numbered("msg", n, ".eml")));
}

// Does not wait: call Message(n) first if the file has to exist.
std::string Sink::MessagePath(int n) const { return dir_.File(Numbered("msg", n, ".eml")); }

std::string Sink::Envelope(int n) {
  // Called for its wait and its exception; the text is dropped.
  Message(n);
  return ReadFile(dir_.File(Numbered("msg", n, ".json")));
}

int Sink::MessageCount() const {
  int count = 0;
  // The size test keeps the subtraction from wrapping on short names. Each comparison adds 0 or 1.
  for (const auto& name : ListDir(dir_.Path())) count += name.size() > 5 && name.substr(name.size() - 5) == ".json";
  return count;
}

int Sink::SessionCount() const {
  int count = 0;
  for (const auto& name : ListDir(dir_.Path())) count += name.rfind("session-", 0) == 0;
  return count;
}

// A session counts as ended when "-- closed" is the last line of its log; that marker is removed
// from the result. A log that does not exist yet reads as empty and is tried again.
std::vector<std::string> Sink::Session(int n) {
  const std::string path = dir_.File(Numbered("session", n, ".log"));
  auto deadline = Clock::now() + 10s;
  std::vector<std::string> lines;
  while (Clock::now() < deadline) {
    lines = SplitLines(ReadFile(path));
    if (!lines.empty() && lines.back() == "-- closed") {
      lines.pop_back();
      return lines;
    }
    std::this_thread::sleep_for(10ms);
  }
  throw std::runtime_error("session " + std::to_string(n) + " did not end");
}

Scripted::Scripted(const std::string& script) {
  peer_ = std::make_unique<PeerProcess>(
      std::vector<std::string>{PeerProcess::Python(), PeerProcess::PeersDir() + "/smtp_scripted.py", "--script", script,
                               "--log", dir_.File("events.log"), "--lifetime", "120"});
}

// Looks for a whole line equal to the argument. At the deadline it does not throw but returns the
// lines so far. The reference is to the member that the next call overwrites and that Lines
// filters.
const std::vector<std::string>& Scripted::WaitFor(const std::string& last) {
  auto deadline = Clock::now() + 10s;
  for (;;) {
    // Only whole lines: the last one may still be on its way.
    std::string text = ReadFile(dir_.File("events.log"));
    // "A\nB" is cut to "A\n"; text without any line break is dropped completely.
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    lines_ = SplitLines(text);
    if (std::find(lines_.begin(), lines_.end(), last) != lines_.end() || Clock::now() >= deadline) return lines_;
    std::this_thread::sleep_for(10ms);
  }
}

// Filters the lines of the last WaitFor without reading the log again. The prefix is cut off: "C:
// RSET" gives "RSET" for "C: ".
std::vector<std::string> Scripted::Lines(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

Exim::Exim(const std::string& user, const std::string& password, const std::vector<std::string>& options) {
  std::vector<std::string> argv{PeerProcess::Python(),
                                PeerProcess::PeersDir() + "/exim_inetd.py",
                                "--dir",
                                dir_.Path(),
                                "--user",
                                user,
                                "--password",
                                password,
                                "--lifetime",
                                "120"};
  argv.insert(argv.end(), options.begin(), options.end());
  peer_ = std::make_unique<PeerProcess>(argv);
}

// Returns after 15 seconds even with fewer than count messages, and may return more. Their order
// is that of the file names.
std::vector<std::string> Exim::Delivered(size_t count) {
  const std::string dir = dir_.File("Maildir/new");
  auto deadline = Clock::now() + 15s;
  std::vector<std::string> names = ListDir(dir);
  while (names.size() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    names = ListDir(dir);
  }
  std::vector<std::string> messages;
  for (const auto& name : names) messages.push_back(ReadFile(dir + "/" + name));
  return messages;
}

Parsed ParseWithPython(const std::string& message) {
  const std::string script = ReadFile(std::string(TERVOLIN_SOURCE_DIR) + "/tests/smtp/email_dump.py");
  const std::string out = PeerProcess::RunPython(script, message);
  Parsed parsed;
  for (const auto& line : SplitLines(out)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    // Cut from the line and not read from the stream, so blanks inside a header value survive. A
    // tag with nothing after it gives an empty string.
    std::string rest = line.size() > tag.size() + 1 ? line.substr(tag.size() + 1) : std::string();
    if (tag == "H") {
      parsed.headers.push_back(rest);
    } else if (tag == "DATE") {
      parsed.date = std::stoll(rest);
    } else if (tag == "FROM") {
      parsed.from.push_back(rest);
    } else if (tag == "TO") {
      parsed.to.push_back(rest);
    } else if (tag == "SENDER") {
      parsed.sender.push_back(rest);
    } else if (tag == "MSGID") {
      // Splits at the first blank: "2 <a@b>" gives the number 2 and the id "<a@b>".
      const std::size_t blank = rest.find(' ');
      parsed.messageIds.push_back({std::stoi(rest.substr(0, blank)), rest.substr(blank + 1)});
    } else if (tag == "P") {
      Parsed::Part part;
      std::string hex;
      in >> part.index >> part.type >> part.transfer >> part.filename >> hex;
      // The payload travels as hex so that line breaks and binary bytes fit on one line. An empty
      // payload leaves hex empty and decodes to nothing.
      part.payload = Unhex(hex);
      parsed.parts.push_back(part);
    } else if (tag == "U") {
      std::string name, hex;
      in >> name >> hex;
      // Keyed by name: a second file of the same name replaces the first.
      parsed.uuencoded[name] = Unhex(hex);
    } else if (tag == "DEFECTS") {
      parsed.defects = std::stoi(rest);
    }
  }
  return parsed;
}

}  // namespace smtptest
