// A TIdTCPClient reaching its server through real SOCKS proxies on loopback:
// dante (SOCKS 4 and 5), microsocks (SOCKS 5 with user name and password)
// and a scripted SOCKS server for refusals, bound-address forms and replies
// split into pieces; the far ends are an echo server and aiosmtpd. Also the
// intercept chain on a real connection, transforming what goes on the wire.
#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/exceptions.h"
#include "net/intercept.h"
#include "net/io_handler.h"
#include "net/socks_info.h"
#include "net/tcp_client.h"
#include "tests/support/peer_process.h"

using testsupport::PeerProcess;

namespace {

// Starts one of the Python peers: args[0] is the script's file name.
std::unique_ptr<PeerProcess> StartPeer(std::vector<std::string> args) {
  args[0] = PeerProcess::PeersDir() + "/" + args[0];
  args.insert(args.begin(), PeerProcess::Python());
  return std::make_unique<PeerProcess>(args);
}

// The peers the tests of this file share: each is started on first use and
// stopped when the suite ends (ctest runs every test in its own process, so
// a test starts only the peers it talks to).
class SocksProxy : public ::testing::Test {
 protected:
  static PeerProcess* Echo() { return Lazy(echo_, {"socks_echo.py", "--lifetime", "300"}); }
  static PeerProcess* Smtp() { return Lazy(smtp_, {"smtp_sink.py", "--lifetime", "300"}); }
  static PeerProcess* Dante() { return Lazy(dante_, {"socks_proxy.py", "--kind", "dante", "--lifetime", "300"}); }
  static PeerProcess* Microsocks() {
    return Lazy(microsocks_, {"socks_proxy.py", "--kind", "microsocks", "--user", "relay", "--password", "pa55 word",
                              "--lifetime", "300"});
  }
  static void TearDownTestSuite() {
    echo_.reset();
    smtp_.reset();
    dante_.reset();
    microsocks_.reset();
  }

  SocksProxy() {
    client.SetHost("127.0.0.1");
    client.SetReadTimeout(20000);  // hang guard
    handler = new TIdIOHandlerSocket(&client);
    client.SetIOHandler(handler);
    socks()->SetHost("127.0.0.1");
    socks()->SetReplyTimeout(20000);
  }
  TIdSocksInfo* socks() { return handler->SocksInfo(); }
  void Through(TSocksVersion version, int proxyPort) {
    socks()->SetVersion(version);
    socks()->SetPort(proxyPort);
  }

  TIdTCPClient client;
  TIdIOHandlerSocket* handler;

 private:
  static PeerProcess* Lazy(std::unique_ptr<PeerProcess>& peer, std::vector<std::string> args) {
    if (!peer) peer = StartPeer(std::move(args));
    return peer.get();
  }
  static inline std::unique_ptr<PeerProcess> echo_, smtp_, dante_, microsocks_;
};

TEST_F(SocksProxy, DanteRelaysToEchoServer) {
  struct Case {
    TSocksVersion version;
    std::string host;
    int timeout;  // -1: a plain connect; positive: the bounded connect in its own thread
  } cases[] = {
      {svSocks4, "127.0.0.1", -1},   {svSocks4, "localhost", -1},  // resolved here for SOCKS 4
      {svSocks5, "127.0.0.1", -1},   {svSocks5, "localhost", -1},  // resolved by the proxy for SOCKS 5
      {svSocks5, "127.0.0.1", 5000}, {svSocks4, "127.0.0.1", 5000},
  };
  for (const Case& c : cases) {
    Through(c.version, Dante()->Port());
    socks()->SetUsername("tervolin");
    client.SetHost(c.host);
    client.SetPort(Echo()->Port());
    std::vector<std::string> statuses;
    handler->OnStatus = [&](TObject*, TIdStatus, const std::string& text) { statuses.push_back(text); };
    client.Connect(c.timeout);
    // The TCP connection goes to the proxy, not to the server.
    EXPECT_EQ(handler->SocketHandle()->PeerPort(), Dante()->Port());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "Connecting to 127.0.0.1.");
    client.WriteLine("through dante " + c.host);
    EXPECT_EQ(client.ReadLine(), "through dante " + c.host);
    std::string big(100000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    client.WriteText(big);
    EXPECT_EQ(client.ReadString(static_cast<long long>(big.size())), big);
    client.Disconnect();
  }
}

TEST_F(SocksProxy, DanteRefusals) {
  struct Case {
    TSocksVersion version;
    int port;  // 1: nothing listens there
    std::string message;
  } cases[] = {
      {svSocks5, 1, "Connection refused."},
      {svSocks4, 1, "Request rejected or failed."},
      // dante serves SOCKS 4 but not its 4A extension and rejects it.
      {svSocks4A, 0, "Request rejected or failed."},
  };
  for (const Case& c : cases) {
    Through(c.version, Dante()->Port());
    client.SetPort(c.port == 0 ? Echo()->Port() : c.port);
    try {
      client.Connect();
      ADD_FAILURE() << "connected with version " << c.version;
    } catch (const EIdSocksError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // The connection to the proxy was dropped, and the client connects again.
    EXPECT_FALSE(client.Connected());
  }
  Through(svSocks5, Dante()->Port());
  client.SetPort(Echo()->Port());
  client.Connect();
  client.WriteLine("again");
  EXPECT_EQ(client.ReadLine(), "again");
}

TEST_F(SocksProxy, MicrosocksWithUserNameAndPassword) {
  Through(svSocks5, Microsocks()->Port());
  socks()->SetAuthentication(saUsernamePassword);
  socks()->SetUsername("relay");
  socks()->SetPassword("pa55 word");
  client.SetPort(Echo()->Port());
  client.Connect();
  client.WriteLine("through microsocks");
  EXPECT_EQ(client.ReadLine(), "through microsocks");
  client.Disconnect();

  socks()->SetPassword("wrong");
  EXPECT_THROW(client.Connect(), EIdSocksAuthError);
  EXPECT_FALSE(client.Connected());

  socks()->SetAuthentication(saNoAuthentication);
  try {
    client.Connect();
    ADD_FAILURE() << "connected without a password";
  } catch (const EIdSocksAuthMethodError& e) {
    EXPECT_EQ(e.Message(), "Invalid socks authentication method.");
  }
}

// An SMTP dialogue through each proxy: the greeting is the first thing the
// client reads after the negotiation, so a reply byte left unread would
// spoil it.
TEST_F(SocksProxy, SmtpDialogueThroughEachProxy) {
  struct Case {
    TSocksVersion version;
    bool microsocks;
  } cases[] = {{svSocks4, false}, {svSocks5, false}, {svSocks5, true}};
  for (const Case& c : cases) {
    Through(c.version, c.microsocks ? Microsocks()->Port() : Dante()->Port());
    socks()->SetAuthentication(c.microsocks ? saUsernamePassword : saNoAuthentication);
    socks()->SetUsername("relay");
    socks()->SetPassword("pa55 word");
    client.SetPort(Smtp()->Port());
    client.Connect();
    EXPECT_EQ(client.ReadReply({220}), 220);
    EXPECT_EQ(client.SendCommand("EHLO tervolin.test", 250), 250);
    EXPECT_EQ(client.SendCommand("QUIT", 221), 221);
    client.Disconnect();
  }
}

// A SOCKS settings component owned elsewhere is used by reference; one
// without an owner is copied.
TEST_F(SocksProxy, SettingsAssignedFromOutside) {
  TComponent form(nullptr);
  auto* shared = new TIdSocksInfo(&form);
  shared->SetHost("127.0.0.1");
  shared->SetPort(Dante()->Port());
  shared->SetVersion(svSocks5);
  handler->SetSocksInfo(shared);
  EXPECT_EQ(handler->SocksInfo(), shared);
  client.SetPort(Echo()->Port());
  client.Connect();
  client.WriteLine("shared settings");
  EXPECT_EQ(client.ReadLine(), "shared settings");
  client.Disconnect();

  TIdSocksInfo loose;
  loose.SetHost("127.0.0.1");
  loose.SetPort(Dante()->Port());
  loose.SetVersion(svSocks4);
  handler->SetSocksInfo(&loose);
  EXPECT_NE(handler->SocksInfo(), &loose);
  EXPECT_EQ(handler->SocksInfo()->Version(), svSocks4);
  client.Connect();
  client.WriteLine("copied settings");
  EXPECT_EQ(client.ReadLine(), "copied settings");
}

// Regression: one settings component shared by two clients' handlers must
// negotiate over the handler that is connecting, not over the one that
// adopted it last (which here is gone by the time the first one connects).
TEST_F(SocksProxy, SharedSettingsNegotiateOverTheConnectingHandler) {
  TComponent form(nullptr);
  auto* shared = new TIdSocksInfo(&form);
  shared->SetHost("127.0.0.1");
  shared->SetPort(Dante()->Port());
  shared->SetVersion(svSocks5);
  handler->SetSocksInfo(shared);
  {
    TIdTCPClient other;
    auto* otherHandler = new TIdIOHandlerSocket(&other);
    other.SetIOHandler(otherHandler);
    otherHandler->SetSocksInfo(shared);
  }
  client.SetPort(Echo()->Port());
  client.Connect();
  client.WriteLine("shared by two");
  EXPECT_EQ(client.ReadLine(), "shared by two");
}

// --- the scripted SOCKS server

class ScriptedSocks : public SocksProxy {
 protected:
  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), "socks_scripted.py");
    scripted = StartPeer(args);
    Through(svSocks5, scripted->Port());
    client.SetPort(25);
    client.SetHost("mailhost");
  }
  // The next "RECV <stage> <hex>" line of the server.
  std::string Received(const std::string& stage) {
    std::string line;
    while (scripted->ReadLine(line, std::chrono::seconds(10))) {
      if (line.rfind("RECV " + stage + " ", 0) == 0) return line.substr(6 + stage.size());
    }
    return "no " + stage + " in: " + scripted->Output();
  }
  std::unique_ptr<PeerProcess> scripted;
};

TEST_F(ScriptedSocks, Socks4AOverTheWireWithReplyInSingleBytes) {
  Start({"--chunk", "1", "--delay", "20", "--after", "220 ready\\r\\n"});
  socks()->SetVersion(svSocks4A);
  socks()->SetUsername("bob");
  client.Connect();
  EXPECT_EQ(Received("request4"),
            "04010019"
            "00000001"
            "626f6200"
            "6d61696c686f737400");
  EXPECT_EQ(client.ReadLine(), "220 ready");
  client.WriteLine("echo");
  EXPECT_EQ(client.ReadLine(), "echo");
}

TEST_F(ScriptedSocks, Socks5BoundAddressFormsSplitIntoPieces) {
  const std::string forms[] = {
      "050000017f0000010019",
      "050000030a72656c61792e746573740019",  // "relay.test"
      "0500000420010db80000000000000000000000010019",
  };
  for (const std::string& form : forms) {
    for (const char* chunk : {"0", "1", "4"}) {
      Start({"--reply5", form, "--chunk", chunk, "--delay", "5", "--method", "0502", "--after", "220 ready\\r\\n"});
      socks()->SetAuthentication(saUsernamePassword);
      socks()->SetUsername("bob");
      socks()->SetPassword("secret");
      client.Connect();
      EXPECT_EQ(Received("methods"), "050102");
      EXPECT_EQ(Received("auth"), "0103626f6206736563726574");
      EXPECT_EQ(Received("request5"), "05010003086d61696c686f73740019");
      EXPECT_EQ(client.ReadLine(), "220 ready") << form << " chunk " << chunk;
      client.Disconnect();
    }
  }
}

TEST_F(ScriptedSocks, RefusalsOverTheWire) {
  struct Case {
    std::vector<std::string> args;
    TSocksVersion version;
    std::string message;
  } cases[] = {
      {{"--reply5", "0505000100000000"}, svSocks5, "Connection refused."},
      {{"--reply5", "0502000100000000"}, svSocks5, "Connection not allowed by ruleset."},
      {{"--reply5", "0501", "--then-close"}, svSocks5, "Socks server did not respond."},  // short, then closed
      {{"--reply5", "050000030a72656c6179", "--then-close"}, svSocks5, "Socks server did not respond."},
      {{"--method", "05ff"}, svSocks5, "Invalid socks authentication method."},
      {{"--close-at", "methods"}, svSocks5, "Socks server did not respond."},
      {{"--close-at", "request5"}, svSocks5, "Socks server did not respond."},
      {{"--reply4", "005c000000000000"}, svSocks4A, "Request rejected because SOCKS server cannot connect."},
      {{"--reply4", "005d000000000000", "--chunk", "3"},
       svSocks4A,
       "Request rejected because the client program and identd report different user-ids."},
      {{"--close-at", "request4"}, svSocks4A, "Socks server did not respond."},
      {{"--method", "0400"}, svSocks5, "Socks server replied with version 4 instead of 5."},
      {{"--reply4", "045a000000000000"}, svSocks4A, "Socks server replied with version 4 instead of 0."},
  };
  for (const Case& c : cases) {
    Start(c.args);
    socks()->SetVersion(c.version);
    try {
      client.Connect();
      ADD_FAILURE() << "connected: " << c.message;
    } catch (const EIdSocksError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_FALSE(client.Connected());
  }
}

// A proxy that stays silent, or that sends its reply a byte every 150 ms
// (so that no single wait runs out, while the whole reply takes 1.35 s):
// either is ended by the 500 ms bound on the whole reply.
struct SlowProxy {
  const char* name;
  std::vector<std::string> args;
  std::chrono::milliseconds atMost;
};
void PrintTo(const SlowProxy& proxy, std::ostream* out) { *out << proxy.name; }

class SlowSocks : public ScriptedSocks, public ::testing::WithParamInterface<SlowProxy> {};

TEST_P(SlowSocks, ReplyIsBoundedByReplyTimeout) {
  Start(GetParam().args);
  socks()->SetReplyTimeout(500);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.Connect(), EIdSocksServerRespondError);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(450));
  EXPECT_LT(elapsed, GetParam().atMost);
  EXPECT_FALSE(client.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    ScriptedSocks, SlowSocks,
    ::testing::Values(SlowProxy{"Silent", {"--silent-at", "request5"}, std::chrono::seconds(10)},
                      SlowProxy{"Trickling", {"--chunk", "1", "--delay", "150"}, std::chrono::milliseconds(1400)}),
    [](const ::testing::TestParamInfo<SlowProxy>& info) { return info.param.name; });

TEST_F(ScriptedSocks, NoSocksGoesStraightToTheServer) {
  Start({"--after", "unused"});
  socks()->SetVersion(svNoSocks);
  client.SetHost("127.0.0.1");
  client.SetPort(Echo()->Port());
  client.Connect();
  EXPECT_EQ(handler->SocketHandle()->PeerPort(), Echo()->Port());
  client.WriteLine("direct");
  EXPECT_EQ(client.ReadLine(), "direct");
}

// --- intercepts on a real connection

std::string StreamText(TStream* s) {
  std::string data(static_cast<size_t>(s->Size()), '\0');
  s->SetPosition(0);
  s->ReadBuffer(data.data(), static_cast<long long>(data.size()));
  return data;
}

void SetStreamText(TStream* s, const std::string& data) {
  s->SetSize(0);
  s->SetPosition(0);
  s->WriteBuffer(data.data(), static_cast<long long>(data.size()));
}

// XORs each direction's stream with a repeating key, counting from the start
// of the connection in that direction, as the echo peer's --xor mode does.
class XorIntercept : public TIdConnectionIntercept {
 public:
  XorIntercept(TComponent* owner, std::string key) : TIdConnectionIntercept(owner), key_(std::move(key)) {}
  void OpenHook(TIdTCPConnection* connection) override {
    sent_ = received_ = 0;
    TIdConnectionIntercept::OpenHook(connection);
  }
  void SendHook(TStream* stream) override {
    Apply(stream, sent_);
    TIdConnectionIntercept::SendHook(stream);
  }
  void ReceiveHook(TStream* stream) override {
    TIdConnectionIntercept::ReceiveHook(stream);
    Apply(stream, received_);
  }

 private:
  void Apply(TStream* stream, long long& offset) {
    std::string data = StreamText(stream);
    for (char& c : data) c = static_cast<char>(c ^ key_[static_cast<size_t>(offset++) % key_.size()]);
    SetStreamText(stream, data);
    stream->SetPosition(0);
  }
  std::string key_;
  long long sent_ = 0, received_ = 0;
};

struct Recorder {
  explicit Recorder(TIdConnectionIntercept& i) {
    i.OnSend = [this](TIdConnectionIntercept*, TStream* s) { sent += StreamText(s); };
    i.OnReceive = [this](TIdConnectionIntercept*, TStream* s) { received += StreamText(s); };
    i.OnConnect = [this](TIdConnectionIntercept* sender) { events.push_back(sender->Connection() ? "connect" : "?"); };
    i.OnDisconnect = [this](TIdConnectionIntercept*) { events.push_back("disconnect"); };
  }
  std::string sent, received;
  std::vector<std::string> events;
};

std::string Xor(const std::string& data, const std::string& key) {
  std::string out = data;
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

// Chain: plain recorder -> XOR -> wire recorder. The echo peer undoes the XOR,
// prints what it decoded, and answers in XOR; the plain recorder sees clear
// text both ways, the wire recorder only the transformed bytes.
TEST_F(SocksProxy, InterceptChainTransformsBothDirections) {
  const std::string key = "K3y!";
  auto xorPeer = StartPeer({"socks_echo.py", "--xor", key, "--lifetime", "60"});
  TIdConnectionIntercept plain(nullptr), wire(nullptr);
  XorIntercept xorer(nullptr, key);
  plain.SetNextIntercept(&xorer);
  xorer.SetNextIntercept(&wire);
  Recorder plainLog(plain), wireLog(wire);
  client.SetIntercept(&plain);

  // Through dante too: the negotiation itself is not intercepted.
  Through(svSocks5, Dante()->Port());
  client.SetPort(xorPeer->Port());
  client.Connect();
  EXPECT_EQ(plain.Connection(), &client);
  EXPECT_EQ(wire.Connection(), &client);
  client.WriteLine("first line");
  EXPECT_EQ(client.ReadLine(), "ECHO first line");
  client.WriteLine("second");
  EXPECT_EQ(client.ReadLine(), "ECHO second");

  std::string line;
  ASSERT_TRUE(xorPeer->ReadLine(line, std::chrono::seconds(10)));
  EXPECT_EQ(line, "LINE first line");
  ASSERT_TRUE(xorPeer->ReadLine(line, std::chrono::seconds(10)));
  EXPECT_EQ(line, "LINE second");

  const std::string sent = "first line\r\nsecond\r\n", received = "ECHO first line\r\nECHO second\r\n";
  EXPECT_EQ(plainLog.sent, sent);
  EXPECT_EQ(plainLog.received, received);
  EXPECT_EQ(wireLog.sent, Xor(sent, key));
  EXPECT_EQ(wireLog.received, Xor(received, key));

  client.Disconnect();
  EXPECT_EQ(plain.Connection(), nullptr);
  EXPECT_EQ(wire.Connection(), nullptr);
  EXPECT_EQ(plainLog.events, (std::vector<std::string>{"connect", "disconnect"}));
  EXPECT_EQ(wireLog.events, (std::vector<std::string>{"connect", "disconnect"}));
}

TEST_F(SocksProxy, ReceiveHookDecidesWhatIsBuffered) {
  TIdConnectionIntercept shrink(nullptr);
  int blocks = 0;
  shrink.OnReceive = [&](TIdConnectionIntercept*, TStream* s) {
    ++blocks;
    SetStreamText(s, "abcd");
  };
  client.SetIntercept(&shrink);
  socks()->SetVersion(svNoSocks);
  client.SetPort(Echo()->Port());
  client.Connect();
  client.WriteText("0123456789");
  client.FillInputBuffer();
  EXPECT_EQ(client.InputBuffer()->Size(), 4 * blocks);
  EXPECT_EQ(client.ReadString(4), "abcd");
}

}  // namespace
