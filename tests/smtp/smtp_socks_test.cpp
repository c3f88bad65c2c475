// TIdSMTP sending a message through a SOCKS proxy to aiosmtpd, end to end:
// the proxy negotiation happens inside Connect, the mail dialogue runs
// through the tunnel, and the message the server stored parses back with
// Python's email package.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "message/message.h"
#include "net/io_handler.h"
#include "net/socks_info.h"
#include "smtp/smtp.h"
#include "tests/smtp/smtp_peers.h"

using namespace smtptest;
using testsupport::PeerProcess;

namespace {

// `args` holds only the proxy's own options; the interpreter and script path go in front of them
// and the lifetime option behind, so the order on the command line is fixed here.
std::unique_ptr<PeerProcess> Proxy(std::vector<std::string> args) {
  args.insert(args.begin(), {PeerProcess::Python(), PeerProcess::PeersDir() + "/socks_proxy.py"});
  args.insert(args.end(), {"--lifetime", "120"});
  return std::make_unique<PeerProcess>(args);
}

TEST(SmtpThroughSocks, SendReachesTheServerThroughEachProxy) {
  // One sink serves all the cases, so its message numbers run on from one case to the next.
  Sink sink("user", "secret");
  auto dante = Proxy({"--kind", "dante"});
  auto microsocks = Proxy({"--kind", "microsocks", "--user", "relay", "--password", "pa55"});
  struct Case {
    TSocksVersion version;
    // Not owned: the `unique_ptr`s above keep the processes, and the dante one is shared by two
    // cases.
    PeerProcess* proxy;
    bool password;
  } cases[] = {
      {svSocks5, dante.get(), false},
      {svSocks4, dante.get(), false},
      {svSocks5, microsocks.get(), true},
  };
  // Matches the sink's numbering from 1, which holds only while each case delivers exactly one
  // message.
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    TIdSMTP smtp(nullptr);
    // Host and port name the mail server, the tunnel's far end; the proxy's own address goes into
    // `socks` below.
    SetUpLogin(smtp, "127.0.0.1", sink.Port());
    smtp.SetHeloName("client.test");
    smtp.SetReadTimeout(20000);  // hang guard
    auto* handler = new TIdIOHandlerSocket(&smtp);
    TIdSocksInfo* socks = handler->SocksInfo();
    socks->SetVersion(c.version);
    socks->SetHost("127.0.0.1");
    socks->SetPort(c.proxy->Port());
    socks->SetReplyTimeout(20000);
    if (c.password) {
      socks->SetAuthentication(saUsernamePassword);
      socks->SetUsername("relay");
      socks->SetPassword("pa55");
    }
    // Must come before Connect, which does the proxy negotiation through this handler.
    smtp.SetIOHandler(handler);

    TIdMessage message(nullptr);
    message.From()->SetAddress("sender@example.com");
    message.Sender()->SetAddress("sender@example.com");
    message.Recipients()->Add()->SetAddress("phone@sms.example.com");
    // The number ties the text to its case: the second must read back as "via proxy 2", so a
    // message left from another case fails the payload check.
    message.Body()->SetText("_2345,67_+1,2% via proxy " + std::to_string(n));
    message.SetSubject("ZOZ20ID");

    smtp.Connect();
    // The TCP connection is the proxy's.
    EXPECT_EQ(handler->SocketHandle()->PeerPort(), c.proxy->Port());
    smtp.Send(&message);
    // Send performs the login and Disconnect clears the flag, so it can only be checked between
    // the two.
    EXPECT_TRUE(smtp.Authenticated());
    smtp.Disconnect();

    Parsed parsed = ParseWithPython(sink.Message(n));
    EXPECT_EQ(parsed.defects, 0);
    EXPECT_EQ(parsed.to, std::vector<std::string>{"phone@sms.example.com"});
    EXPECT_NE(std::find(parsed.headers.begin(), parsed.headers.end(), "Subject: ZOZ20ID"), parsed.headers.end());
    // Stops the test here if there is no part, since `parts[0]` is read next.
    ASSERT_EQ(parsed.parts.size(), 1u);
    // The body was set without a line end; sending it as a line adds the CR LF.
    EXPECT_EQ(parsed.parts[0].payload, "_2345,67_+1,2% via proxy " + std::to_string(n) + "\r\n");
    std::string envelope = sink.Envelope(n);
    // The SMTP login, not the proxy's "relay"; the quotes match it as a whole JSON string.
    EXPECT_NE(envelope.find("\"user\""), std::string::npos) << envelope;
    EXPECT_NE(envelope.find("phone@sms.example.com"), std::string::npos) << envelope;
  }
}

}  // namespace
