// The TCP client and connection against real sockets: a scripted dialogue
// server on 127.0.0.1 for replies, closes, silence, long lines and resets;
// refused and never-completing connects; local binding in a port range.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialogue.h"
#include "net/exceptions.h"
#include "net/tcp_client.h"

using testsupport::PeerProcess;
using Clock = std::chrono::steady_clock;

namespace {

// The cast truncates to whole milliseconds, so 299.9 ms reads as 299. Lower bounds such as 290 for
// a 300 ms limit leave room for that and for timer granularity.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Hands back a client that is set up but not yet connected, so a test can still attach events,
// filters or time-outs before it calls Connect. The caller owns the client; the peer is used here
// just for its port number.
std::unique_ptr<TIdTCPClient> ClientFor(const PeerProcess& peer) {
  auto client = std::make_unique<TIdTCPClient>(nullptr);
  client->SetHost("127.0.0.1");
  client->SetPort(peer.Port());
  return client;
}

// A port that nothing listens on (bound once and released).
int FreePort() {
  // No port is set before the bind, so the number is read back from the handle afterwards. The
  // handle is destroyed when the function returns, after its port has been copied into the result.
  TIdSocketHandle h;
  h.AllocateSocket();
  h.BindLocal();
  return h.Port();
}

}  // namespace

class NetTest : public ::testing::Test {
 protected:
  // Keeps the socket stack alive across the helpers used before a client exists.
  TIdComponent keep_stack_{nullptr};
};

TEST_F(NetTest, RepliesAndRecordedCommandsAcrossPacketShapes) {
  // Each recv_line holds back the next reply until a command has arrived. The second reply has a
  // blank line before it and another inside it, and neither may show up in the parsed text. The
  // last reply ends in a bare "250", which has to count as a final line with empty text.
  const std::string script = R"([
    {"send": "220-mail.test greets\r\n220 ready\r\n"},
    {"recv_line": 1},
    {"send": "\r\n250-first\r\n250-other\r\n\r\n250 last\r\n"},
    {"recv_line": 1},
    {"send": "550 No such user\r\n"},
    {"recv_line": 1},
    {"send": "250-only code follows\r\n250\r\n"}
  ])";
  // Two argument sets times two ways of splitting make four runs, and the expectations are the
  // same for all of them: neither line ends nor packet boundaries may change what the parser
  // returns.
  const std::vector<std::vector<std::string>> shapes = {{}, {"--lf-only"}};
  for (const auto& shape : shapes) {
    for (const char* split : {"", "chunk"}) {
      std::string s = script;
      // Each send step gets chunk settings by replacing its closing brace. The first '}' after the
      // match is the step's own because no reply text contains one, and adding 8, the length of
      // {"send":, keeps the search from finding the same step again.
      if (std::string(split) == "chunk") {
        // Every reply in 3-byte packets.
        for (std::size_t at = 0; (at = s.find("{\"send\":", at)) != std::string::npos; at += 8)
          s.replace(s.find('}', at), 1, ", \"chunk\": 3, \"gap_ms\": 1}");
      }
      PeerProcess peer(DialogueArgs(s, shape));
      auto client = ClientFor(peer);
      client->Connect();
      EXPECT_EQ(client->ReadReply({220}), 220);
      // The stored text has lost the code and the separator behind it: "220-mail.test greets"
      // becomes "mail.test greets", whether a '-' or a space followed the code.
      EXPECT_EQ(client->LastReply()->Text()->ToVector(), (std::vector<std::string>{"mail.test greets", "ready"}));
      EXPECT_EQ(client->SendCommand("EHLO me", 250), 250);
      EXPECT_EQ(client->LastReply()->Text()->ToVector(), (std::vector<std::string>{"first", "other", "last"}));
      try {
        // A reply with another code than the expected 250 is raised as an exception that carries
        // code and text. The reply has been consumed by then, so the NOOP below reads its own
        // answer and not the rest of this one.
        client->SendCommand("VRFY nobody", 250);
        ADD_FAILURE();
      } catch (const EIdProtocolReplyError& e) {
        EXPECT_EQ(e.ReplyCode(), 550);
        // The exception's message keeps a line end after the line, unlike the entries of
        // LastReply.
        EXPECT_EQ(e.Message(), "No such user\r\n");
      }
      EXPECT_EQ(client->SendCommand("NOOP"), 250);
      EXPECT_EQ(client->LastReply()->Text()->ToVector(), (std::vector<std::string>{"only code follows", ""}));
      // Disconnecting comes first because the peer records EOF once the client has closed. Waiting
      // for "EOF" rather than the default "DONE" also collects that last line.
      client->Disconnect();
      EXPECT_EQ(PeerLines(peer, "EOF"),
                (std::vector<std::string>{"RECV \"EHLO me\"", "RECV \"VRFY nobody\"", "RECV \"NOOP\"", "DONE", "EOF"}));
    }
  }
}

TEST_F(NetTest, PeerClosingMidLineAndAfterCompleteLines) {
  {
    PeerProcess peer(DialogueArgs(R"([{"send": "250 OK"}, {"close": true}])"));
    auto client = ClientFor(peer);
    int disconnected = 0;
    std::vector<std::string> statuses;
    client->OnDisconnected = [&](TObject*) { ++disconnected; };
    client->OnStatus = [&](TObject*, TIdStatus, const std::string& t) { statuses.push_back(t); };
    client->Connect();
    // "250 OK" has no terminator, so it is not returned as a line when the peer closes. Its six
    // bytes stay in the input buffer, and a second read fails in the same way.
    EXPECT_THROW(client->ReadLine(), EIdConnClosedGracefully);
    EXPECT_EQ(std::string(client->InputBuffer()->Data(), client->InputBuffer()->Size()), "250 OK");
    EXPECT_THROW(client->ReadLine(), EIdConnClosedGracefully);
    EXPECT_FALSE(client->Connected());
    // Two reads failed, but the event fired once: the connection is torn down on the first failure
    // and not again on the second.
    EXPECT_EQ(disconnected, 1);
    // A close by the peer reports "Disconnected." without the "Disconnecting." that an explicit
    // Disconnect call sends first.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "Disconnected."}));
  }
  {
    PeerProcess peer(DialogueArgs(R"([{"send": "one\r\ntwo\r\n"}, {"close": true}])"));
    auto client = ClientFor(peer);
    client->Connect();
    PeerLines(peer);  // the peer has closed
    // Complete lines are still delivered although the peer has already gone. The close is raised
    // once no whole line is left to return.
    EXPECT_EQ(client->ReadLine(), "one");
    EXPECT_EQ(client->ReadLine(), "two");
    EXPECT_THROW(client->ReadLine(), EIdConnClosedGracefully);
  }
  {
    PeerProcess peer(DialogueArgs(R"([{"send": "abcd"}, {"close": true}])"));
    auto client = ClientFor(peer);
    client->Connect();
    char dest[10];
    // Ten bytes are asked for and four arrive before the close. The read fails as a whole and
    // leaves those four in the buffer, so a caller can still get at them.
    EXPECT_THROW(client->ReadBytes(dest, 10), EIdConnClosedGracefully);
    EXPECT_EQ(client->InputBuffer()->Size(), 4);
  }
}

TEST_F(NetTest, SilentPeerTimeOuts) {
  PeerProcess peer(DialogueArgs(R"([{"silent": true}])", {"--connections", "3"}));
  {
    auto client = ClientFor(peer);
    client->Connect();
    client->SetReadTimeout(300);
    auto start = Clock::now();
    try {
      // A read without a limit of its own falls under ReadTimeout, and running out raises an
      // exception.
      client->ReadLine();
      ADD_FAILURE();
    } catch (const EIdReadTimeout& e) {
      EXPECT_EQ(e.Message(), "Read Timeout");
    }
    EXPECT_GE(MsSince(start), 290);
    start = Clock::now();
    // A limit passed to the call itself ends differently: an empty string comes back and
    // LineTimedOut is set. The flag is what tells this apart from a blank line. The connection
    // stays open.
    EXPECT_EQ(client->ReadLine("\n", 200), "");
    EXPECT_TRUE(client->LineTimedOut());
    EXPECT_GE(MsSince(start), 190);
    EXPECT_TRUE(client->Connected());
  }
  {
    // No ReadTimeout: the silent-peer bound ends the wait.
    auto client = ClientFor(peer);
    client->Connect();
    EXPECT_EQ(client->ReadTimeout(), 0);
    EXPECT_EQ(client->SilentPeerTimeout(), 300000);
    // The default of 300000 ms is five minutes, so the test shortens it to see the bound take
    // effect.
    client->SetSilentPeerTimeout(250);
    auto start = Clock::now();
    EXPECT_THROW(client->ReadReply({220}), EIdReadTimeout);
    EXPECT_GE(MsSince(start), 240);
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_EQ(client->ReadLine("\n", -2), "");  // an explicit "no limit" is bounded as well
    EXPECT_TRUE(client->LineTimedOut());

    // An explicit 0 polls once instead of waiting out the silent-peer bound;
    // another negative time-out is the default, not an endless wait.
    client->SetSilentPeerTimeout(20000);
    start = Clock::now();
    EXPECT_EQ(client->ReadLine("\n", 0), "");
    EXPECT_TRUE(client->LineTimedOut());
    EXPECT_LT(MsSince(start), 1000);
    // With ReadTimeout at 300 and the silent-peer bound at 20000, the -7 read has to end near 300
    // ms. It also raises, as a read without an argument does, where 0 and -2 returned an empty
    // string.
    client->SetReadTimeout(300);
    start = Clock::now();
    EXPECT_THROW(client->ReadLine("\n", -7), EIdReadTimeout);
    EXPECT_GE(MsSince(start), 290);
    EXPECT_LT(MsSince(start), 5000);
  }
}

// A reply must arrive whole within the read bound: a server that trickles
// bytes or blank lines, never silent for long, used to hold the reader for
// as long as it kept going.
TEST_F(NetTest, TrickledReplyEndsWithinTheReadBound) {
  for (
      const char* script :
      {R"([{"send": "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n", "chunk": 2, "gap_ms": 100}, {"silent": true}])",
       R"([{"send": "250-a trickled reply line\r\n250 end\r\n", "chunk": 1, "gap_ms": 100}, {"silent": true}])"}) {
    PeerProcess peer(DialogueArgs(script));
    auto client = ClientFor(peer);
    client->Connect();
    client->SetReadTimeout(500);
    auto start = Clock::now();
    EXPECT_THROW(client->ReadReplyLines(), EIdReadTimeout) << script;
    EXPECT_GE(MsSince(start), 490);
    EXPECT_LT(MsSince(start), 1500) << script;
  }
}

TEST_F(NetTest, ATimedOutReadLeavesTheConnectionUsableAndEachReadHasItsOwnLimit) {
  PeerProcess peer(DialogueArgs(R"([{"sleep_ms": 600}, {"send": "late\r\n"}, {"sleep_ms": 300},
                                     {"send": "later\r\n"}, {"silent": true}])"));
  auto client = ClientFor(peer);
  client->Connect();
  // The peer sends nothing for 600 ms, so a 150 ms limit runs out first. "late" then arrives
  // during the next read, which must return it and clear LineTimedOut.
  EXPECT_EQ(client->ReadLine("\n", 150), "");
  EXPECT_TRUE(client->LineTimedOut());
  // A longer limit, then no limit at all: neither is cut short by the one before.
  EXPECT_EQ(client->ReadLine("\n", 5000), "late");
  EXPECT_FALSE(client->LineTimedOut());
  EXPECT_EQ(client->ReadLine("\n", -2), "later");
  client->SetReadTimeout(150);
  auto start = Clock::now();
  EXPECT_THROW(client->ReadLine(), EIdReadTimeout);
  EXPECT_GE(MsSince(start), 140);
  EXPECT_TRUE(client->Connected());
}

TEST_F(NetTest, LongLinesOverTheWire) {
  const std::string script =
      R"([{"fill": 16384, "end": "\n"}, {"fill": 16385, "end": "\n"}, {"fill": 16385, "end": "\n"},
                                  {"fill": 20000, "byte": "b"}, {"silent": true}])";
  PeerProcess peer(DialogueArgs(script));
  auto client = ClientFor(peer);
  client->Connect();
  EXPECT_EQ(client->ReadLine().size(), 16384u);
  EXPECT_THROW(client->ReadLine(), EIdReadLnMaxLineLengthExceeded);
  client->SetMaxLineAction(maSplit);
  EXPECT_EQ(client->ReadLine(), std::string(16384, 'a'));
  EXPECT_TRUE(client->LineWasSplit());
  EXPECT_EQ(client->ReadLine(), "a");
  EXPECT_EQ(client->ReadLine().size(), 16384u);
  EXPECT_EQ(client->ReadLine(), "a");
  // 20000 bytes and no terminator: split as soon as more than the maximum is buffered.
  EXPECT_EQ(client->ReadLine(), std::string(16384, 'b'));
  EXPECT_TRUE(client->LineWasSplit());
  client->SetMaxLineAction(maException);
  client->SetReadTimeout(2000);
  EXPECT_THROW(client->ReadLine(), EIdReadTimeout);  // 3616 bytes wait for their terminator
}

TEST_F(NetTest, SendAfterThePeerResetRaisesAndDropsQuietly) {
  PeerProcess peer(DialogueArgs(R"([{"sleep_ms": 200}, {"reset": true}])"));
  auto client = ClientFor(peer);
  int disconnected = 0;
  client->OnDisconnected = [&](TObject*) { ++disconnected; };
  client->Connect();
  // Waits for the peer to finish its script, reset included. The short sleep after it gives the
  // reset time to reach the client's socket before the first write.
  PeerLines(peer);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  try {
    // A write can succeed locally before the reset is noticed, so the loop allows the error to
    // surface on a later one.
    for (int i = 0; i < 50; ++i) client->WriteLine("MAIL FROM:<a@b>");
    ADD_FAILURE() << "no error after the reset";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
    EXPECT_EQ(e.Message(), "Socket Error # 10054\r\nConnection reset by peer.");
  }
  EXPECT_FALSE(client->Connected());
  // A failed send closes the connection without firing OnDisconnected, whereas a read that meets
  // the peer's close fires it once.
  EXPECT_EQ(disconnected, 0);
}

// A peer that stops reading used to hold a write for ever once the socket
// buffers were full; now a write that makes no progress for the read bound
// fails with "Write Timeout" and drops the connection.
TEST_F(NetTest, PeerThatStopsReadingEndsTheWriteWithinTheBound) {
  PeerProcess peer(DialogueArgs(R"([{"sleep_ms": 30000}])"));
  auto client = ClientFor(peer);
  client->Connect();
  client->SetReadTimeout(500);
  // One block is 1 MiB, and up to 256 are written. That is far more than the socket buffers are
  // expected to hold, so some write has to stall while the peer sleeps for 30 s.
  const std::string block(1 << 20, 'x');
  auto start = Clock::now();
  try {
    for (int i = 0; i < 256; ++i) client->WriteBytes(block.data(), static_cast<long long>(block.size()));
    ADD_FAILURE() << "the peer took 256 MiB without reading";
  } catch (const EIdWriteTimeout& e) {
    EXPECT_EQ(e.Message(), "Write Timeout");
  }
  EXPECT_GE(MsSince(start), 490);
  // Well under the peer's 30 s sleep, so the write was ended by the client's own bound and not by
  // the peer going away.
  EXPECT_LT(MsSince(start), 5000);
  EXPECT_FALSE(client->Connected());
}

TEST_F(NetTest, AsciiFilterMasksTheHighBit) {
  PeerProcess peer(DialogueArgs(R"([{"send": "caf\u00e9\r\n"}])"));
  auto client = ClientFor(peer);
  client->SetASCIIFilter(true);
  client->Connect();
  // The last letter travels as the single byte 0xE9. Clearing its top bit gives 0x69, which is
  // 'i'.
  EXPECT_EQ(client->ReadLine(), "cafi");
}

TEST_F(NetTest, RefusedConnectWithAndWithoutTimeOut) {
  TIdTCPClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(FreePort());
  std::vector<std::string> statuses;
  int connected = 0;
  client.OnStatus = [&](TObject*, TIdStatus, const std::string& t) { statuses.push_back(t); };
  client.OnConnected = [&](TObject*) { ++connected; };
  try {
    client.Connect();
    FAIL();
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
    EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_FALSE(client.Connected());
  // The handler created for the failed attempt stays with the client. Its address is kept to check
  // that the second attempt does not replace it.
  TIdIOHandler* handler = client.IOHandler();
  ASSERT_NE(handler, nullptr);
  try {
    // With a time-out the same refusal arrives as EIdConnectException, with the same text as the
    // EIdSocketError from the unbounded call.
    client.Connect(1000);
    FAIL();
  } catch (const EIdConnectException& e) {
    EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_EQ(client.IOHandler(), handler);  // the retry reused the handler
  EXPECT_EQ(connected, 0);
  for (const auto& s : statuses) EXPECT_NE(s, "Connected.");
}

TEST_F(NetTest, BoundedConnectToAPeerThatNeverCompletes) {
  PeerProcess peer(DialogueArgs("[]", {"--never-accept"}));
  TIdTCPClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  auto start = Clock::now();
  try {
    client.Connect(1000);
    FAIL() << "connected to a full backlog";
  } catch (const EIdConnectTimeout& e) {
    EXPECT_EQ(e.Message(), "Connect timed out.");
  }
  long long ms = MsSince(start);
  EXPECT_GE(ms, 1000);
  EXPECT_LT(ms, 4000);
  EXPECT_FALSE(client.Connected());
  auto* socket = dynamic_cast<TIdIOHandlerSocket*>(client.IOHandler());
  ASSERT_NE(socket, nullptr);
  // The handler outlives the timed-out attempt but its socket must not, or the retry below would
  // start from a half-open one.
  EXPECT_FALSE(socket->SocketHandle()->HasSocket());
  // A successful bounded connect against a live peer.
  PeerProcess live(DialogueArgs(R"([{"send": "220 hi\r\n"}])"));
  // The same client is pointed at a working peer, which shows that a time-out leaves nothing
  // behind to block a later Connect.
  client.SetPort(live.Port());
  client.Connect(2000);
  EXPECT_EQ(client.ReadLine(), "220 hi");
}

TEST_F(NetTest, BindingToAPortAndInAPortRange) {
  // Three consecutive free ports, held busy by sockets bound to them.
  int base = 0;
  std::vector<std::unique_ptr<TIdSocketHandle>> held;
  for (int candidate = 42000; candidate < 60000 && base == 0; candidate += 7) {
    held.clear();
    bool ok = true;
    for (int p = candidate; p < candidate + 3 && ok; ++p) {
      auto h = std::make_unique<TIdSocketHandle>();
      h->AllocateSocket();
      h->SetPort(p);
      try {
        h->BindLocal();
        held.push_back(std::move(h));
      } catch (const EIdCouldNotBindSocket&) {
        ok = false;
      }
    }
    if (ok) base = candidate;
  }
  ASSERT_NE(base, 0);
  PeerProcess peer(DialogueArgs(R"([{"send": "hi\r\n"}])", {"--connections", "2"}));
  TIdTCPClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetBoundPortMin(base);
  client.SetBoundPortMax(base + 2);
  try {
    client.Connect();
    FAIL();
  } catch (const EIdCanNotBindPortInRange& e) {
    EXPECT_EQ(e.Message(),
              "Can not bind in port range (" + std::to_string(base) + " - " + std::to_string(base + 2) + ")");
  }
  held[0].reset();
  held[1].reset();  // base + 2 stays busy: the highest free one is base + 1
  client.Connect();
  auto* socket = dynamic_cast<TIdIOHandlerSocket*>(client.IOHandler());
  EXPECT_EQ(socket->SocketHandle()->Port(), base + 1);
  EXPECT_EQ(client.ReadLine(), "hi");
  client.Disconnect();

  TIdTCPClient fixed(nullptr);
  fixed.SetHost("127.0.0.1");
  fixed.SetPort(peer.Port());
  fixed.SetBoundPort(base + 2);
  try {
    fixed.Connect();
    FAIL();
  } catch (const EIdCouldNotBindSocket& e) {
    EXPECT_EQ(e.Message(), "Could not bind socket. Address and port are already in use.");
  }
  fixed.SetBoundPort(0);
  fixed.SetBoundPortMin(6000);
  fixed.SetBoundPortMax(5000);
  try {
    fixed.Connect();
    FAIL();
  } catch (const EIdInvalidPortRange& e) {
    EXPECT_EQ(e.Message(), "Invalid Port Range (6000 - 5000)");
  }
  fixed.SetBoundPortMin(0);
  fixed.SetBoundPortMax(0);
  fixed.SetBoundIP("192.0.2.1");  // not an address of this machine: another bind error
  EXPECT_THROW(fixed.Connect(), EIdSocketError);
}

TEST_F(NetTest, StatusSequencesByNameAndByAddress) {
  PeerProcess peer(DialogueArgs(R"([{"send": "220 hi\r\n"}])", {"--connections", "2"}));
  for (const char* host : {"localhost", "127.0.0.1"}) {
    TIdTCPClient client(nullptr);
    client.SetHost(host);
    client.SetPort(peer.Port());
    std::vector<std::string> statuses;
    std::vector<TObject*> senders;
    client.OnStatus = [&](TObject* sender, TIdStatus, const std::string& t) {
      statuses.push_back(t);
      senders.push_back(sender);
    };
    int connected = 0;
    client.OnConnected = [&](TObject*) { ++connected; };
    client.Connect();
    std::vector<std::string> expected;
    // An address text needs no lookup, so the resolving status is expected for the name alone.
    if (std::string(host) == "localhost") expected.push_back("Resolving hostname localhost.");
    expected.push_back("Connecting to 127.0.0.1.");
    expected.push_back("Connected.");
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(senders.back(), &client);
    // The first status comes from the I/O handler and the last from the client itself. This has to
    // be compared before Disconnect, which frees the handler.
    EXPECT_EQ(senders.front(), client.IOHandler());
    EXPECT_EQ(connected, 1);
    // A second Connect is refused without harming the open connection: the greeting can still be
    // read afterwards.
    EXPECT_THROW(client.Connect(), EIdAlreadyConnected);
    EXPECT_EQ(client.ReadLine(), "220 hi");
    statuses.clear();
    client.Disconnect();
    EXPECT_EQ(statuses, (std::vector<std::string>{"Disconnecting.", "Disconnected."}));
    EXPECT_EQ(client.IOHandler(), nullptr);  // the own handler is freed
  }
}

TEST_F(NetTest, ConnectAndReadAllAndWriteFile) {
  {
    PeerProcess peer(
        DialogueArgs(R"([{"send": "first part, "}, {"sleep_ms": 50}, {"send": "second part"}, {"close": true}])"));
    auto client = ClientFor(peer);
    EXPECT_EQ(client->ConnectAndReadAll(), "first part, second part");
    EXPECT_FALSE(client->Connected());
  }
  std::string path = testing::TempDir() + "/tervolin_writefile.bin";
  std::string content;
  for (int i = 0; i < 100000; ++i) content += static_cast<char>('A' + i % 23);
  std::ofstream(path, std::ios::binary) << content;
  for (bool fast : {true, false}) {
    PeerProcess peer(DialogueArgs(R"([{"recv_all": true}])"));
    auto client = ClientFor(peer);
    client->Connect();
    EXPECT_EQ(client->WriteFile(path, fast), 100000);
    client->Disconnect();
    auto lines = PeerLines(peer);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "DATA \"" + content + "\"") << "fast " << fast;
  }
  auto client = std::make_unique<TIdTCPClient>(nullptr);
  try {
    client->WriteFile(path + ".missing");
    FAIL();
  } catch (const EIdFileNotFound& e) {
    EXPECT_EQ(e.Message(), "File \"" + path + ".missing\" not found");
  }
  std::remove(path.c_str());
}

TEST_F(NetTest, UseNagleReachesTheSocket) {
  PeerProcess peer(DialogueArgs(R"([{"send": "hi\r\n"}])", {"--connections", "2"}));
  for (bool nagle : {true, false}) {
    auto client = ClientFor(peer);
    client->SetUseNagle(nagle);
    client->Connect();
    auto* socket = dynamic_cast<TIdIOHandlerSocket*>(client->IOHandler());
    int noDelay = -1, len = sizeof noDelay;
    ASSERT_EQ(GlobalStack->SockGetOption(socket->SocketHandle()->Handle(), platform::IPPROTO_TCP, platform::TCP_NODELAY,
                                         &noDelay, &len),
              0);
    EXPECT_EQ(noDelay != 0, !nagle);
    client->WriteLine("same bytes");
    EXPECT_EQ(client->ReadLine(), "hi");
    client->Disconnect();
    EXPECT_EQ(PeerLines(peer, "EOF"), (std::vector<std::string>{"DONE", "EOF"}));
  }
}

TEST_F(NetTest, RecvAndSendOnAClosedHandlerSayDisconnected) {
  TIdIOHandlerSocket handler(nullptr);
  // Open marks the handler as usable, but no connection is made, so the calls below meet a handler
  // without a connected socket.
  handler.Open();
  char c;
  try {
    handler.Recv(&c, 1);
    FAIL();
  } catch (const EIdClosedSocket& e) {
    EXPECT_EQ(e.Message(), "Disconnected.");
  }
  EXPECT_THROW(handler.Send(&c, 1), EIdClosedSocket);
  // Waiting on the socket handle directly reports the same state with a different exception type
  // than Recv and Send on the handler.
  EXPECT_THROW(handler.SocketHandle()->WaitReadable(10), EIdConnClosedGracefully);
}

namespace {

// A user-interface hook that only counts its calls.
class CountingHook : public TIdAntiFreezeBase {
 public:
  CountingHook() : TIdAntiFreezeBase(nullptr) {}
  void HookProcess() override { ++calls; }
  // Atomic because a hook that wrongly ran on the second thread would count from there.
  std::atomic<int> calls{0};
};

}  // namespace

TEST_F(NetTest, AntiFreezeHookRunsBetweenPiecesOfAWaitOnTheMainThreadOnly) {
  PeerProcess peer(DialogueArgs(R"([{"silent": true}])", {"--connections", "2"}));
  CountingHook hook;
  // The hook is not handed to the client. Creating it is enough for the static HookShouldRun to
  // answer true, and waits are then cut into pieces of 50 ms.
  hook.SetIdleTimeOut(50);
  ASSERT_TRUE(TIdAntiFreezeBase::HookShouldRun());
  auto client = ClientFor(peer);
  client->Connect();
  client->SetReadTimeout(400);
  EXPECT_THROW(client->ReadLine(), EIdReadTimeout);
  // 400 / 50 gives eight pieces; asking for six leaves slack for pieces that run long.
  EXPECT_GE(hook.calls.load(), 6);  // a 400 ms wait in 50 ms pieces
  int before = hook.calls.load();
  // The join keeps this thread within the lifetime of the peer and the hook it uses by reference,
  // and makes the count final before it is compared.
  std::thread([&] {
    auto other = ClientFor(peer);
    other->Connect();
    other->SetReadTimeout(200);
    EXPECT_THROW(other->ReadLine(), EIdReadTimeout);
  }).join();
  EXPECT_EQ(hook.calls.load(), before);  // not on another thread
  // Switching the hook off is enough to make the static check false, even though the object still
  // exists.
  hook.SetActive(false);
  EXPECT_FALSE(TIdAntiFreezeBase::HookShouldRun());
}

// The look-up of a name within the connect's bound, against a name server
// the test starts itself: ctest runs these under
// tests/support/in-own-resolver.sh, where the resolver asks 127.0.0.1:53
// (waiting 30 s for an answer) and the hosts file knows mail.tervolin.test.
class NameLookUpTest : public NetTest {
 protected:
  void SetUp() override {
    if (std::getenv("TERVOLIN_OWN_RESOLVER") == nullptr)
      GTEST_SKIP() << "needs a resolver of its own (ctest runs this under in-own-resolver.sh)";
  }
  static std::vector<std::string> NameServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{PeerProcess::Python(), PeerProcess::PeersDir() + "/dns_server.py"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
};

// A name server that never answers: the connect gives up when its bound
// ends, look-up included, and says so. Before, the caller waited the
// resolver's own 30 s and then got "host not found". The look-up left
// behind does not hold up the program's exit (ctest gives it 20 s).
TEST_F(NameLookUpTest, SilentNameServerEndsWithTheConnectsBound) {
  PeerProcess dns(NameServer());
  TIdTCPClient client(nullptr);
  client.SetHost("smtp.tervolin.test");
  client.SetPort(25);
  std::vector<std::string> statuses;
  client.OnStatus = [&](TObject*, TIdStatus, const std::string& t) { statuses.push_back(t); };
  const auto start = Clock::now();
  try {
    client.Connect(2000);
    FAIL() << "connected through a name server that never answers";
  } catch (const EIdConnectTimeout& e) {
    EXPECT_EQ(e.Message(), "Connect timed out.");
  }
  const long long ms = MsSince(start);
  EXPECT_GE(ms, 2000);
  EXPECT_LT(ms, 3000);
  EXPECT_FALSE(client.Connected());
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "Resolving hostname smtp.tervolin.test.");
  std::string line;
  ASSERT_TRUE(dns.ReadLine(line, std::chrono::seconds(5))) << dns.Output();
  EXPECT_EQ(line, "QUERY smtp.tervolin.test");

  // A name the hosts file knows is found at once through the same path.
  PeerProcess live(DialogueArgs(R"([{"send": "220 hi\r\n"}])"));
  client.SetHost("mail.tervolin.test");
  client.SetPort(live.Port());
  client.Connect(2000);
  EXPECT_EQ(client.ReadLine(), "220 hi");
}

// A name server that answers late: an answer within the bound leaves the
// rest of the bound to the connect; one after it comes to a look-up that
// was given up, whose thread then ends and lets the stack go with it.
TEST_F(NameLookUpTest, SlowNameServerWithinAndBeyondTheBound) {
  PeerProcess live(DialogueArgs(R"([{"send": "220 hi\r\n"}])"));
  {
    PeerProcess dns(NameServer({"--answer-after", "0.5"}));
    TIdTCPClient client(nullptr);
    client.SetHost("smtp.tervolin.test");
    client.SetPort(live.Port());
    const auto start = Clock::now();
    client.Connect(2000);
    EXPECT_GE(MsSince(start), 500);
    EXPECT_EQ(client.ReadLine(), "220 hi");
  }

  PeerProcess dns(NameServer({"--answer-after", "2"}));
  const int before = NetworkComponentCount();
  {
    TIdTCPClient client(nullptr);
    client.SetHost("smtp.tervolin.test");
    client.SetPort(live.Port());
    const auto start = Clock::now();
    EXPECT_THROW(client.Connect(700), EIdConnectTimeout);
    const long long ms = MsSince(start);
    EXPECT_GE(ms, 700);
    EXPECT_LT(ms, 1700);
  }
  // The given-up look-up still holds its component, until the late answer.
  EXPECT_EQ(NetworkComponentCount(), before + 1);
  const auto start = Clock::now();
  while (NetworkComponentCount() != before && MsSince(start) < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(NetworkComponentCount(), before);
}
