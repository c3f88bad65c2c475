// Fixtures for the HTTP client's tests: the scripted server, nginx and
// tinyproxy (tests/peers/http_*.py), a little JSON writer for the scripted
// server's plan, and a pump-until helper with a hang guard.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/application.h"
#include "platform/message_queue.h"
#include "tests/support/peer_process.h"

namespace httptest {

// The message of the E that `fn` raises; a text saying what went wrong
// instead when it raises something else or nothing.
template <class E, class F>
std::string Raises(F fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return std::string("wrong exception: ") + e.what();
  }
  return "no exception";
}

inline std::string JsonText(const std::string& s) {
  std::string out = "\"";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One scripted response of http_script_server.py.
struct Reply {
  std::string raw;
  std::string mode = "send";
  bool read = true;
  double wait = 0;
  double delay = 0.01;
  int piece = 1;  // bytes a send of mode "trickle"
  int longHeaderKib = 0;
  int pad = 0;          // that many more 'x' bytes after raw (argv cannot carry large replies)
  std::string padChar;  // what is repeated instead of 'x' (several bytes allowed)
  std::string fill;     // what mode "endless" repeats (the server's default when empty)

  std::string Json() const {
    std::string j = "{\"raw\":" + JsonText(raw) + ",\"mode\":" + JsonText(mode) +
                    ",\"read\":" + (read ? "true" : "false") + ",\"wait\":" + std::to_string(wait) +
                    ",\"delay\":" + std::to_string(delay);
    if (pad) j += ",\"pad\":" + std::to_string(pad);
    if (piece != 1) j += ",\"piece\":" + std::to_string(piece);
    if (!padChar.empty()) j += ",\"pad_char\":" + JsonText(padChar);
    if (longHeaderKib) j += ",\"long_header_kib\":" + std::to_string(longHeaderKib);
    if (!fill.empty()) j += ",\"fill\":" + JsonText(fill);
    return j + "}";
  }
};

inline std::string Base64Decode(const std::string& in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : in) {
    int v = val(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// The scripted server, with the requests it read.
class ScriptServer {
 public:
  // `planExtra`: further members of the plan, each followed by a comma.
  explicit ScriptServer(const std::vector<Reply>& replies, int lifetimeSeconds = 60,
                        const std::string& planExtra = "") {
    std::string plan = "{" + planExtra + "\"lifetime\":" + std::to_string(lifetimeSeconds) + ",\"responses\":[";
    for (size_t i = 0; i < replies.size(); ++i) plan += (i ? "," : "") + replies[i].Json();
    plan += "]}";
    peer_ = std::make_unique<testsupport::PeerProcess>(std::vector<std::string>{
        testsupport::PeerProcess::Python(), testsupport::PeerProcess::PeersDir() + "/http_script_server.py", plan});
  }
  int Port() const { return peer_->Port(); }
  std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(Port()) + path; }
  // The next request the server read (waits up to `timeout`); "" when none came.
  std::string NextRequest(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const std::string line = NextLine("REQUEST ", timeout);
    return line.empty() ? line : Base64Decode(line.substr(line.find(' ', 8) + 1));
  }
  // Over TLS: the server name the next handshake carried (SNI), "-" when it
  // carried none, "" when no handshake came within `timeout`.
  std::string NextServerName(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const std::string line = NextLine("SNI ", timeout);
    return line.empty() ? line : line.substr(4);
  }

 private:
  // The next line of the server's that starts with `prefix`; lines of other
  // kinds are kept for their own readers.
  std::string NextLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    for (auto it = unread_.begin(); it != unread_.end(); ++it) {
      if (it->rfind(prefix, 0) == 0) {
        std::string line = *it;
        unread_.erase(it);
        return line;
      }
    }
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!peer_->ReadLine(line, left)) return std::string();
      if (line.rfind(prefix, 0) == 0) return line;
      unread_.push_back(line);
    }
    return std::string();
  }

  std::unique_ptr<testsupport::PeerProcess> peer_;
  std::vector<std::string> unread_;
};

// nginx serving tests/peers/http_site (and /big.bin of `bigMib` MiB).
class Nginx {
 public:
  explicit Nginx(int bigMib = 0) : Nginx(bigMib, {}) {}
  int Port() const { return peer_->Port(); }
  const std::string& Root() const { return root_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port()) + path; }

 protected:
  // `options`: further options of http_nginx.py.
  Nginx(int bigMib, const std::vector<std::string>& options) {
    std::vector<std::string> argv{testsupport::PeerProcess::Python(),
                                  testsupport::PeerProcess::PeersDir() + "/http_nginx.py"};
    if (bigMib) {
      argv.push_back("--big-mib");
      argv.push_back(std::to_string(bigMib));
    }
    argv.insert(argv.end(), options.begin(), options.end());
    peer_ = std::make_unique<testsupport::PeerProcess>(argv);
    std::string line;
    while (peer_->ReadLine(line, std::chrono::seconds(10))) {
      if (line.rfind("PLAIN ", 0) == 0) plain_port_ = std::stoi(line.substr(6));
      if (line.rfind("ROOT ", 0) == 0) {
        root_ = line.substr(5);
        break;
      }
    }
  }
  int plain_port_ = 0;  // the plain port of an HTTPS nginx with --redirect

 private:
  std::unique_ptr<testsupport::PeerProcess> peer_;
  std::string root_;
};

class Tinyproxy {
 public:
  Tinyproxy()
      : peer_(std::make_unique<testsupport::PeerProcess>(std::vector<std::string>{
            testsupport::PeerProcess::Python(), testsupport::PeerProcess::PeersDir() + "/http_tinyproxy.py"})) {}
  int Port() const { return peer_->Port(); }

 private:
  std::unique_ptr<testsupport::PeerProcess> peer_;
};

// Runs the message queue until `done` holds; fails the test after `limit`.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    platform::WaitMessage(50);
    Application->ProcessMessages();
  }
  return true;
}

inline std::string ReadFile(const std::string& path);

// The sample quote page (tests/peers/http_site), as nginx serves it.
inline std::string SamplePage() {
  return ReadFile(testsupport::PeerProcess::PeersDir() + "/http_site/notowania/ind_warset.shtml");
}

inline std::string ReadFile(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

}  // namespace httptest
