// The SMTP servers the tests talk to, started on 127.0.0.1 with a port the OS
// chooses, and the independent reader (Python's email package) that parses
// what they received. Every wait here is bounded.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/test_files.h"

class TIdMessage;
class TIdSMTP;

namespace smtptest {

// The client set up to log in to a test server (AUTH LOGIN).
void SetUpLogin(TIdSMTP& smtp, const std::string& host, int port, const std::string& user = "user",
                const std::string& password = "secret");
// Mails `message` to the server on 127.0.0.1:`port` without a login:
// connect, send, disconnect.
void MailThrough(int port, TIdMessage* message);

using namespace std::chrono_literals;

using testsupport::TempDir;
using testsupport::TestCertificates;

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
// Bytes 0..255 repeated and mixed, `size` of them, the same for every call.
std::string BinaryBytes(size_t size, unsigned seed = 1);
std::string Hex(const std::string& bytes);
std::vector<std::string> SplitLines(const std::string& text);  // at LF, CR before it dropped

// python3-aiosmtpd with AUTH LOGIN (tests/peers/smtp_sink.py): keeps every
// message and every connection's dialogue in its directory. `options` are
// further command-line options (TLS: "--tls-cert", ..., "--starttls").
class Sink {
 public:
  explicit Sink(const std::string& user = "user", const std::string& password = "secret",
                const std::vector<std::string>& options = {});
  int Port() const { return peer_->Port(); }
  // The n-th message (from 1) as received, dots unstuffed; waits up to 10 s.
  std::string Message(int n);
  // Where the n-th message is kept.
  std::string MessagePath(int n) const;
  // Its envelope: "mail_from", "rcpt_tos", "login" as JSON text.
  std::string Envelope(int n);
  // The n-th connection's dialogue ("C: ", "S: " lines), once it has ended.
  std::vector<std::string> Session(int n);
  int MessageCount() const;
  // How many connections it has taken so far.
  int SessionCount() const;

 private:
  TempDir dir_;
  std::unique_ptr<testsupport::PeerProcess> peer_;
};

// The scripted server (tests/peers/smtp_scripted.py) with a JSON script.
class Scripted {
 public:
  explicit Scripted(const std::string& script = "{}");
  int Port() const { return peer_->Port(); }
  // Reads the server's event lines (from its log file) until one equals
  // `last` (e.g. "CLOSED 1") or 10 s pass; returns every line so far.
  const std::vector<std::string>& WaitFor(const std::string& last);
  // The lines read so far that start with `prefix` ("C: ", "D: "), prefix removed.
  std::vector<std::string> Lines(const std::string& prefix) const;

 private:
  TempDir dir_;
  std::unique_ptr<testsupport::PeerProcess> peer_;
  std::vector<std::string> lines_;
};

// Exim started over inetd-style sockets (tests/peers/exim_inetd.py),
// delivering into a Maildir.
class Exim {
 public:
  Exim(const std::string& user, const std::string& password, const std::vector<std::string>& options = {});
  int Port() const { return peer_->Port(); }
  // The delivered messages (Exim's trace headers on top), waiting up to 15 s
  // for `count` of them.
  std::vector<std::string> Delivered(size_t count);

 private:
  TempDir dir_;
  std::unique_ptr<testsupport::PeerProcess> peer_;
};

// What Python's email package makes of a message (tests/smtp/email_dump.py).
struct Parsed {
  std::vector<std::string> headers;  // "Name: value", in order
  long long date = 0;                // the Date header as a Unix time
  std::vector<std::string> from, to, sender;
  // Every Message-ID as the email package reads it: the defects it found, the id.
  std::vector<std::pair<int, std::string>> messageIds;
  struct Part {
    int index;
    std::string type, transfer, filename, payload;  // payload decoded
  };
  std::vector<Part> parts;
  std::map<std::string, std::string> uuencoded;  // name -> decoded bytes
  int defects = -1;
};
Parsed ParseWithPython(const std::string& message);

}  // namespace smtptest
