// Drives TIdSMTP against a local sink for the comparison scripts in bench/:
//
//   smtp_client_bench --port P one <n>         n messages over one connection
//   smtp_client_bench --port P each <n>        n connections, one message each
//   smtp_client_bench --port P attach <file>   one message with the file attached
//
// Options: --tls implicit|starttls with --ca FILE (TLS to "localhost",
// trusting that CA), --nagle (leave Nagle's algorithm on, as a plain TCP client
// would), --line-by-line (hand every line of the message to the socket on
// its own, then "." as a command of its own, instead of the client's
// buffered writing; same bytes), --login (AUTH LOGIN as user/secret).
// Prints one line "<mode> <count> <seconds> s" on standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "message/message.h"
#include "smtp/smtp.h"

namespace {

// The mail transaction written the plain way: each line of the message
// handed to the connection as it is produced, then SendCommand(".").
class LineByLineSMTP : public TIdSMTP {
 public:
  using TIdSMTP::TIdSMTP;
  void Send(TIdMessage* m) override {
    SendCommand("RSET");
    if (AuthenticationType() != atNone && AuthTypeOffered(AuthenticationType()) && !Authenticated()) {
      Authenticate();
    }
    SendCommand("MAIL FROM:<" + m->From()->Address() + ">", {250});
    for (int i = 0; i < m->Recipients()->Count(); ++i) {
      SendCommand("RCPT TO:<" + m->Recipients()->Items(i)->Address() + ">", {250, 251});
    }
    SendCommand("DATA", {354});
    TransmitMessage(m, false);
    SendCommand(".", {250});
  }
};

void Fill(TIdMessage& m) {
  m.From()->SetAddress("sender@example.com");
  m.Sender()->SetAddress("sender@example.com");
  m.Recipients()->Add()->SetAddress("phone@sms.example.com");
  m.Body()->SetText("_2345,67_+1,2%_12:00");
  m.SetSubject("ZOZ20ID");
}

int Usage() {
  std::fprintf(stderr,
               "usage: smtp_client_bench --port P [--tls implicit|starttls --ca FILE] [--nagle] [--line-by-line] "
               "[--login] one|each <n> | attach <file>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool nagle = false, login = false, lineByLine = false;
  std::string mode, arg, tls, caFile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--nagle") {
      nagle = true;
    } else if (a == "--line-by-line") {
      lineByLine = true;
    } else if (a == "--login") {
      login = true;
    } else if (a == "--tls" && i + 1 < argc) {
      tls = argv[++i];
    } else if (a == "--ca" && i + 1 < argc) {
      caFile = argv[++i];
    } else if (mode.empty()) {
      mode = a;
    } else {
      arg = a;
    }
  }
  if (port == 0 || arg.empty()) return Usage();

  std::unique_ptr<TIdSMTP> client =
      lineByLine ? std::make_unique<LineByLineSMTP>(nullptr) : std::make_unique<TIdSMTP>(nullptr);
  TIdSMTP& smtp = *client;
  smtp.SetHost("127.0.0.1");
  if (!tls.empty()) {  // the test certificate is made for "localhost"
    smtp.SetHost("localhost");
    smtp.SetUseTLS(tls == "implicit" ? tuImplicit : tuRequired);
    smtp.SetCAFile(caFile);
  }
  smtp.SetPort(port);
  smtp.SetUseNagle(nagle);
  if (login) {
    smtp.SetAuthenticationType(atLogin);
    smtp.SetUsername("user");
    smtp.SetPassword("secret");
  }
  TIdMessage m(nullptr);
  auto start = std::chrono::steady_clock::now();
  long count = 0;
  try {
    if (mode == "one") {
      count = std::atol(arg.c_str());
      smtp.Connect(-1);
      for (long i = 0; i < count; ++i) {
        Fill(m);
        smtp.Send(&m);
        m.Recipients()->Clear();
        m.Clear();
      }
      smtp.Disconnect();
    } else if (mode == "each") {
      count = std::atol(arg.c_str());
      for (long i = 0; i < count; ++i) {
        Fill(m);
        smtp.Connect(-1);
        smtp.Send(&m);
        smtp.Disconnect();
        m.Recipients()->Clear();
        m.Clear();
      }
    } else if (mode == "attach") {
      count = 1;
      Fill(m);
      // A fixed date, so the bytes on the wire are the same on every run.
      m.SetDate(EncodeDate(2026, 12, 14) + EncodeTime(9, 11, 23, 0));
      TIdAttachment::Create(m.PartList(), arg);
      smtp.Connect(-1);
      smtp.Send(&m);
      smtp.Disconnect();
    } else {
      return Usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "smtp_client_bench: %s\n", e.what());
    return 1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s %ld %.4f s\n", mode.c_str(), count, seconds);
  return 0;
}
