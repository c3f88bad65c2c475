// The event-driven socket component against scripted peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "framework/application.h"
#include "http/powersock.h"
#include "http/thread_timer.h"
#include "platform/system.h"
#include "platform/winsock.h"
#include "tests/http/http_peers.h"
#include "tests/support/cpu_time.h"

using httptest::Raises;
using httptest::Reply;
using httptest::ScriptServer;

namespace {

// Drives one socket component through connecting, reading, writing, accepting and closing, and
// checks both its results and the exact texts of its exceptions. Its waits let the message queue
// run, so timers and event handlers act on the component from inside a blocking call on the same
// thread. Peers are mostly scripted servers that send, stall, flood or stay silent on request.
// Tests that reuse a component disconnect it before the next connect, because connecting twice
// raises an error. Objects captured by handlers are declared so that they are still alive when a
// handler can run.
void ConnectTo(TPowersock& s, int port) {
  s.SetHost("127.0.0.1");
  s.SetPort(port);
  s.Connect();
}

// Calls `action` once, `ms` from now, from the message queue.
class Later {
 public:
  Later(unsigned ms, std::function<void()> action) : timer_(nullptr) {
    timer_.SetInterval(ms);
    // The callback holds this object's address, so a Later must stay where it was built while its
    // timer can fire. The timer is switched off before the action runs, so an action that throws
    // or processes messages cannot be started a second time.
    timer_.SetOnTimer([this, action](TObject*) {
      timer_.SetEnabled(false);
      action();
    });
  }

 private:
  TThreadTimer timer_;
};

TEST(PowersockRead, LinesOneByOneFromOnePacket) {
  ScriptServer server({Reply{.raw = "abc\r\ndef\nab", .read = false, .wait = 0.2}});
  TPowersock s(nullptr);
  ConnectTo(s, server.Port());
  EXPECT_TRUE(s.Connected());
  // The line end stays in the result, and a bare "\n" ends a line just as "\r\n" does. The rest of
  // the packet must be kept for the next call.
  EXPECT_EQ(s.ReadLn(), "abc\r\n");
  EXPECT_EQ(s.ReadLn(), "def\n");
  EXPECT_EQ(s.ReadLn(), "");  // "ab" and then the close: no line
  s.Disconnect();
  EXPECT_FALSE(s.Connected());
}

TEST(PowersockRead, LineLongerThanTheBufferFailsClearly) {
  // 102400 characters come before the line end, so the first 65536 bytes hold no "\n" and the line
  // cannot be completed.
  ScriptServer server({Reply{.raw = std::string(100 * 1024, 'x') + "\r\n", .read = false}});
  TPowersock s(nullptr);
  ConnectTo(s, server.Port());
  EXPECT_EQ(Raises<ESockError>([&] { s.ReadLn(); }), "Line longer than 65536 bytes");
  // A line that just fits still comes whole.
  ScriptServer fits({Reply{.raw = std::string(65535, 'y') + "\n", .read = false}});
  TPowersock t(nullptr);
  ConnectTo(t, fits.Port());
  // 65535 characters and the "\n" make exactly 65536 bytes: the limit counts the line end and is
  // itself allowed.
  EXPECT_EQ(t.ReadLn().size(), 65536u);
}

TEST(PowersockRead, TimeOutEndsAWaitOnASilentPeerWithoutBurningTheProcessor) {
  ScriptServer server({Reply{.mode = "silent", .read = false}});
  TPowersock s(nullptr);
  ConnectTo(s, server.Port());
  // Milliseconds. The lower bound checked below is 100 ms shorter, which leaves room for timer
  // granularity.
  s.SetTimeOut(1500);
  // Not std::clock: on Windows it counts wall time.
  const double cpu = testsupport::ProcessCpuSeconds();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Raises<EAbortError>([&] { s.ReadLn(); }), "Socket readln aborted");
  const double cpuSeconds = testsupport::ProcessCpuSeconds() - cpu;
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(s.TimedOut());
  EXPECT_GE(waited, std::chrono::milliseconds(1400));
  // A polling wait would use about as much processor time as it waited.
  EXPECT_LT(cpuSeconds, 0.5) << "CPU time while waiting: " << cpuSeconds;
  // An aborted transfer leaves the connection as it was.
  EXPECT_TRUE(s.Connected());
  // A time-out sets TimedOut but does not count as a cancel, so the two causes can be told apart
  // although both raise EAbortError.
  EXPECT_FALSE(s.Canceled());
}

TEST(PowersockRead, AbortFromAnEventHandlerEndsTheWait) {
  ScriptServer server({Reply{.mode = "silent", .read = false}});
  TPowersock s(nullptr);
  ConnectTo(s, server.Port());  // TimeOut 0: only the handler can end it
  // The action comes from the message queue, so it can run only if ReadLn processes messages while
  // it waits. The local is declared after the socket and is therefore destroyed before it.
  Later abort(200, [&] { s.Abort(); });
  EXPECT_EQ(Raises<EAbortError>([&] { s.ReadLn(); }), "Socket readln aborted");
  EXPECT_FALSE(s.TimedOut());
  std::string text;
  // Cancel ends a capture with the same exception type as Abort; the text names the operation that
  // was stopped. The -1 sets no maximum, and the peer stays silent, so nothing else would end this
  // wait.
  Later cancel(200, [&] { s.Cancel(); });
  EXPECT_EQ(Raises<EAbortError>([&] { s.CaptureString(text, -1); }), "Socket capture aborted");
}

TEST(PowersockRead, HandlersRunWhileACaptureKeepsReceiving) {
  // An endless stream: the capture ends only through a handler run by the
  // message queue, which must run while the bytes keep coming.
  ScriptServer server({Reply{.mode = "flood", .read = false, .pad = 1 << 20}});
  TPowersock s(nullptr);
  ConnectTo(s, server.Port());
  s.SetTimeOut(5000);
  std::string text;
  auto start = std::chrono::steady_clock::now();
  Later cancel(100, [&] { s.Cancel(); });
  EXPECT_EQ(Raises<EAbortError>([&] { s.CaptureString(text, -1); }), "Socket capture aborted");
  // The 3 s bound lies below the 5 s time-out, so passing it shows that the cancel at 100 ms ended
  // the capture.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(s.TimedOut());
  // Bytes had already arrived, so the cancel interrupted a running stream and not an idle wait.
  EXPECT_GT(s.ReceivedCount(), 0);
}

TEST(PowersockRead, CaptureTimeOutMeasuresTheTimeSinceTheLastBytes) {
  // 25 bytes, one every 100 ms (2.5 s in all), under a 1 s time-out.
  ScriptServer server({Reply{.raw = std::string(25, 'z'), .mode = "trickle", .read = false, .delay = 0.1}});
  TPowersock s(nullptr);
  ConnectTo(s, server.Port());
  // Were the time-out measured from the start of the capture, it would strike after about 10 of
  // the 25 bytes. Gaps of 100 ms never reach it, because new bytes restart the count.
  s.SetTimeOut(1000);
  int packets = 0;
  s.OnPacketRecvd = [&](TObject*) { ++packets; };
  std::string text;
  s.CaptureString(text, -1);
  EXPECT_EQ(text, std::string(25, 'z'));
  EXPECT_EQ(s.ReceivedCount(), 25);
  // TCP may join bytes that were sent separately, so the number of packets is not fixed at 25; two
  // are enough to show that the text came in parts.
  EXPECT_GE(packets, 2);
  // A pause longer than the time-out ends it.
  ScriptServer pause({Reply{.raw = "ab", .mode = "trickle", .read = false, .delay = 3}});
  TPowersock t(nullptr);
  ConnectTo(t, pause.Port());
  t.SetTimeOut(800);
  // The first byte arrives and the 3 s gap after it exceeds 800 ms. The text received so far is
  // still delivered although the call raises, and it replaces the 25 characters left from the
  // first capture.
  EXPECT_EQ(Raises<EAbortError>([&] { t.CaptureString(text, -1); }), "Socket capture aborted");
  EXPECT_EQ(text, "a");
}

TEST(PowersockRead, CaptureMaximumIsTestedBeforeEachReceive) {
  ScriptServer server({Reply{.raw = std::string(100, 'q'), .read = false, .wait = 0.3, .delay = 0}});
  TPowersock s(nullptr);
  ConnectTo(s, server.Port());
  std::string text;
  // The total is 0 before the first receive, which is below 10, so the receive goes ahead and
  // takes the 100 bytes that are there. The maximum therefore stops further receives but does not
  // cut the text: a result can exceed it.
  s.CaptureString(text, 10);
  EXPECT_EQ(text, std::string(100, 'q'));
}

TEST(PowersockWrite, TextEndsAtItsFirstNulAndLongTextsFail) {
  ScriptServer server({Reply{.raw = "ok", .mode = "send"}});
  TPowersock s(nullptr);
  ConnectTo(s, server.Port());
  // One byte above the limit. The length is checked before sending, so the connection is still
  // usable for the next Write.
  EXPECT_EQ(Raises<ESockError>([&] { s.Write(std::string(65536, 'a')); }),
            "Text too long to send (65536 bytes, at most 65535)");
  // The explicit length 26 keeps the NUL and what follows in the string: 18 bytes of request, 1
  // NUL, 7 of "garbage". Just the first 18 reach the peer.
  s.Write(std::string("GET / HTTP/1.0\r\n\r\n\0garbage", 26));
  EXPECT_EQ(server.NextRequest(), "GET / HTTP/1.0\r\n\r\n");
}

TEST(PowersockWrite, PendingCancelStopsTheNextSendAndConnectDiscardsIt) {
  ScriptServer server({Reply{.mode = "sink"}});
  TPowersock s(nullptr);
  ConnectTo(s, server.Port());
  // No operation is running, so the cancel stays pending and meets the next send.
  s.Cancel();
  EXPECT_EQ(Raises<EAbortError>([&] { s.Write("x\r\n\r\n"); }), "Socket send aborted");
  EXPECT_EQ(server.NextRequest(std::chrono::milliseconds(500)), "");  // nothing was sent
  s.Disconnect();
  // Cancelled while disconnected: if Connect kept this request, the connect below would be stopped
  // by it.
  s.Cancel();
  ConnectTo(s, server.Port());
  EXPECT_TRUE(s.Connected());
}

TEST(PowersockWrite, SendToAPeerThatNeverReadsEndsAfterTheBound) {
  ScriptServer server({Reply{.mode = "noread", .read = false}});
  TPowersock s(nullptr);
  ConnectTo(s, server.Port());
  s.SetTimeOut(300);
  std::string chunk(65535, 'b');
  std::string message = "no exception";
  // Early writes succeed while the system's buffers on both sides take the data; once they are
  // full, a write waits and the 300 ms time-out ends it. Raises returns "no exception" when
  // nothing is thrown, which keeps the loop going. The cap of 5000 writes, about 328 MB, makes the
  // test end even if no write ever fails.
  for (int i = 0; i < 5000 && message == "no exception"; ++i) message = Raises<EAbortError>([&] { s.Write(chunk); });
  EXPECT_EQ(message, "Socket send aborted");
}

TEST(PowersockWrite, SocketErrorIsAnnouncedThenRaisedWithItsText) {
  TPowersock s(nullptr);  // never connected: sending fails in the socket call
  int number = 0;
  std::string text;
  // The handler runs before the exception reaches the caller, and both carry the same text.
  s.OnSocketError = [&](TObject*, std::int16_t n, const std::string& t) {
    number = n;
    text = t;
  };
  std::string raised = Raises<ESockError>([&] { s.Write("x"); });
  // Winsock error numbers lie above 10000, so this tells a real socket error from an unset 0.
  EXPECT_GT(number, 10000);
  EXPECT_EQ(number, s.LastSocketError());
  EXPECT_EQ(raised, text);
  EXPECT_EQ(text, s.ErrorText(number));
  // The handler's own failure reaches the caller instead.
  s.OnSocketError = [](TObject*, std::int16_t, const std::string&) { throw Exception("from OnSocketError"); };
  EXPECT_EQ(Raises<Exception>([&] { s.Write("x"); }), "from OnSocketError");
}

TEST(PowersockTransaction, ReplyCodes) {
  // The three replies are used one per connection, in this order, which is why the test reconnects
  // between transactions.
  ScriptServer server({Reply{.raw = "250 fine\r\n", .read = false}, Reply{.raw = "99999 too big\r\n", .read = false},
                       Reply{.raw = "-5 odd\r\n", .read = false}});
  std::vector<std::string> reported;
  TPowersock s(nullptr);
  // At level 1 the reply line itself is reported as a status, line end included.
  s.SetReportLevel(1);
  s.OnStatus = [&](TObject*, const std::string& t) {
    reported.push_back(t);
    throw Exception("handler failure is swallowed");
  };
  ConnectTo(s, server.Port());
  EXPECT_EQ(s.Transaction("NOOP"), "250 fine\r\n");
  EXPECT_EQ(s.ReplyCode(), 250);
  EXPECT_EQ(reported, std::vector<std::string>{"250 fine\r\n"});
  s.Disconnect();
  ConnectTo(s, server.Port());
  EXPECT_EQ(Raises<ESockError>([&] { s.Transaction("NOOP"); }), "Reply code out of range: 99999");
  s.Disconnect();
  ConnectTo(s, server.Port());
  s.Transaction("NOOP");
  // "-5 odd" starts with a minus sign, so no digits are read and the code becomes 0. This is not
  // an error, whereas 99999 raises one.
  EXPECT_EQ(s.ReplyCode(), 0);  // no leading digit
}

TEST(PowersockConnect, RefusedAlreadyConnectedAndStatusTexts) {
  int closedPort;
  {
    // The inner scope destroys the server after its port is read, so nothing listens on that port
    // when the client connects to it.
    ScriptServer gone({Reply{}}, 1);
    closedPort = gone.Port();
  }
  ScriptServer server({Reply{.mode = "silent", .read = false}});
  TPowersock s(nullptr);
  bool failedEvent = false;
  s.OnConnectionFailed = [&](TObject*) { failedEvent = true; };
  s.SetHost("127.0.0.1");
  s.SetPort(closedPort);
  std::string refused = Raises<ESockError>([&] { s.Connect(); });
  // Refused at once by the call itself, or by the connect notice.
  EXPECT_TRUE(refused == "Connection Failed" || refused == "10061:Connection refused") << refused;
  // OnConnectionFailed is checked just for a refusal that arrives by notice; an error from the
  // connect call itself raises the numbered text.
  if (refused == "Connection Failed") {
    EXPECT_TRUE(failedEvent);
  }
  EXPECT_FALSE(s.Connected());
  s.Disconnect();

  std::vector<std::string> statuses;
  s.SetReportLevel(8);
  s.OnStatus = [&](TObject*, const std::string& t) { statuses.push_back(t); };
  bool connectEvent = false;
  s.OnConnect = [&](TObject*) {
    connectEvent = true;
    // An exception from a notice handler must not break the connect in progress: Connect still
    // returns normally and the remaining statuses follow.
    throw Exception("swallowed: raised from a notice");
  };
  ConnectTo(s, server.Port());
  EXPECT_TRUE(connectEvent);
  // "Resolve Host" is announced even for a dotted address. The timer texts enclose the wait for
  // the connect notice.
  EXPECT_EQ(statuses, (std::vector<std::string>{"Connecting", "Resolve Host", "Timer On", "Timer Off"}));
  // The second Connect raises before touching the open connection, which stays usable.
  EXPECT_EQ(Raises<ESockAlreadyConnected>([&] { s.Connect(); }), "Already connected");
  EXPECT_TRUE(s.Connected());
  EXPECT_EQ(s.StatusText(), "Connecting");
}

TEST(PowersockConnect, NameLookUpAndInvalidHostRetry) {
  ScriptServer server({Reply{.mode = "silent", .read = false}});
  TPowersock s(nullptr);
  int resolved = 0;
  s.OnHostResolved = [&](TObject*) { ++resolved; };
  // A dotted address needs no look-up.
  ConnectTo(s, server.Port());
  EXPECT_EQ(resolved, 0);
  s.Disconnect();
  // "localhost" comes from the hosts file, so no query leaves the machine.
  s.SetHost("localhost");
  s.Connect();
  // The count is still 0 after the dotted address, so this one event belongs to the look-up of the
  // name.
  EXPECT_EQ(resolved, 1);
  EXPECT_EQ(platform::inet_ntoa(s.RemoteAddress().sin_addr), "127.0.0.1");
  EXPECT_EQ(platform::ntohs(s.RemoteAddress().sin_port), server.Port());
  s.Disconnect();

  // An empty name fails its look-up; the handler may supply another host once.
  int calls = 0;
  // Setting handled asks for another look-up with whatever Host holds by then. Here that is
  // "localhost", so the retry succeeds and the handler has run once.
  s.OnInvalidHost = [&](TObject*, bool& handled) {
    ++calls;
    handled = true;
    s.SetHost("localhost");
  };
  s.SetHost("");
  s.Connect();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(s.Connected());
  s.Disconnect();
  calls = 0;
  s.OnInvalidHost = [&](TObject*, bool& handled) {
    ++calls;
    // Host is still empty, so the retry fails too. The handler is not asked again, which keeps a
    // handler that changes nothing from looping for ever.
    handled = true;  // without changing Host
  };
  s.SetHost("");
  EXPECT_EQ(Raises<ESockError>([&] { s.Connect(); }), "Null Remote Address");
  EXPECT_EQ(calls, 1);
}

TEST(PowersockConnect, LookUpThatCannotStartFailsAtOnce) {
  TPowersock s(nullptr);  // TimeOut 0: a look-up that never answers would wait for ever
  s.SetHost(std::string(300, 'h'));
  s.SetPort(80);
  EXPECT_EQ(Raises<ESockError>([&] { s.Connect(); }), "Null Remote Address");
  // The error number shows that the look-up was rejected when it was started, so there was no
  // answer to wait for.
  EXPECT_EQ(s.LastSocketError(), platform::WSAEINVAL);
}

TEST(PowersockConnect, ProxyIsTheNameAndPortConnectedTo) {
  ScriptServer server({Reply{.mode = "silent", .read = false}});
  TPowersock s(nullptr);
  s.SetHost("255.255.255.255");  // not an address here: it would be looked up
  s.SetPort(1);
  s.SetProxy("127.0.0.1");
  // For a server on port 5000 this would pass 70536, and 70536 mod 65536 is 5000 again. Port 1 set
  // above must play no part once a proxy is given.
  s.SetProxyPort(0x10000 + server.Port());  // only the low 16 bits count
  s.Connect();
  EXPECT_EQ(platform::ntohs(s.RemoteAddress().sin_port), server.Port());
}

TEST(PowersockConnect, TimeOutAndCancelOfALookUpAndOfAConnect) {
  TPowersock s(nullptr);
  s.SetHost("localhost");
  s.SetPort(9);
  // The handler runs inside the look-up wait; an Abort there ends it.
  s.SetReportLevel(8);
  s.OnStatus = [&](TObject*, const std::string& t) {
    // A name is needed for this step: a dotted address skips the look-up, and with it the wait
    // that reports this "Timer On".
    if (t == "Timer On") s.Abort();
  };
  EXPECT_EQ(Raises<ESockLookupStopped>([&] { s.Connect(); }), "Host Lookup Canceled");
  // Left in place, this handler would also abort the next connect.
  s.OnStatus = nullptr;
  s.Disconnect();
  // Connect ends on the connect notice, the time-out or a cancel.
  ScriptServer server({Reply{.mode = "silent", .read = false}});
  s.SetHost("127.0.0.1");
  s.SetPort(server.Port());
  bool failed = false;
  s.OnConnectionFailed = [&](TObject*) { failed = true; };
  s.OnStatus = [&](TObject*, const std::string& t) {
    // With a dotted address there is no look-up, so this "Timer On" comes from the wait for the
    // connection. Cancelling there raises ESockError and also fires OnConnectionFailed.
    if (t == "Timer On") s.Cancel();
  };
  EXPECT_EQ(Raises<ESockError>([&] { s.Connect(); }), "Connection Canceled");
  EXPECT_TRUE(failed);
}

TEST(PowersockLifecycle, StackInfoOfTheFirstComponentAndTheUserCount) {
  // The counts below are absolute, so this must hold first: a component left alive by an earlier
  // test would shift them.
  ASSERT_EQ(TPowersock::UserCount(), 0);
  {
    TPowersock a(nullptr);
    TPowersock b(nullptr);
    EXPECT_EQ(TPowersock::UserCount(), 2);
    ASSERT_EQ(a.StackInfo()->Count(), 6);
    EXPECT_EQ(a.StackInfo()->Strings(0), "Version= 1.1");
    EXPECT_EQ(a.StackInfo()->Strings(1), "High Version= 2.2");
    EXPECT_EQ(a.StackInfo()->Strings(2).rfind("Description= ", 0), 0u);
    EXPECT_EQ(a.StackInfo()->Strings(3).rfind("System= ", 0), 0u);
    EXPECT_EQ(a.StackInfo()->Strings(4).rfind("Max Sockets= ", 0), 0u);
    EXPECT_EQ(a.StackInfo()->Strings(5).rfind("Max Udp pack size= ", 0), 0u);
    // The second component finds the stack already started and leaves its own list empty.
    EXPECT_EQ(b.StackInfo()->Count(), 0);
  }
  EXPECT_EQ(TPowersock::UserCount(), 0);
  // Owned components go with their owner.
  TComponent owner(nullptr);
  // Not deleted here: the owner frees it when the test ends, which brings the count back to 0.
  new TPowersock(&owner);
  EXPECT_EQ(TPowersock::UserCount(), 1);
}

TEST(PowersockLifecycle, PeerCloseClosesOnlyWhenNothingIsLeftToRead) {
  ScriptServer server({Reply{.raw = "last\r\n", .read = false, .wait = 0.2}});
  TPowersock s(nullptr);
  int disconnects = 0, arrivals = 0;
  s.OnDisconnect = [&](TObject*) { ++disconnects; };
  s.OnDataArrival = [&](TObject*) { ++arrivals; };
  ConnectTo(s, server.Port());
  // The close comes while the line is unread: the socket stays open.
  ASSERT_TRUE(httptest::PumpUntil([&] { return arrivals > 0; }));
  // Gives the peer's close time to arrive; the call after it then dispatches the notice while
  // "last" is still unread.
  platform::Sleep(300);
  Application->ProcessMessages();
  EXPECT_TRUE(s.Connected());
  EXPECT_EQ(s.ReadLn(), "last\r\n");
  // With the line taken and the peer gone, a read returns empty text at once and raises nothing.
  EXPECT_EQ(s.ReadLn(), "");
  s.Disconnect();
  // The close notice that came earlier fired no event, so the explicit Disconnect accounts for the
  // single one.
  EXPECT_EQ(disconnects, 1);

  // All read when the close comes: the notice closes the socket.
  ScriptServer quick({Reply{.raw = "", .read = false, .wait = 0.2}});
  disconnects = 0;
  s.OnDisconnect = [&](TObject*) {
    ++disconnects;
    // Thrown while a message is dispatched, with no caller of Disconnect to receive it. The socket
    // must still end up closed.
    throw Exception("swallowed: raised from the close notice");
  };
  ConnectTo(s, quick.Port());
  ASSERT_TRUE(httptest::PumpUntil([&] { return !s.Connected(); }));
  EXPECT_EQ(disconnects, 1);
  // The fresh socket is ready for the next connect.
  s.OnDisconnect = nullptr;
  ConnectTo(s, server.Port());
  EXPECT_TRUE(s.Connected());
}

TEST(PowersockLifecycle, DisconnectHandlerFailureReachesTheCallerAndLeavesAFreshSocket) {
  ScriptServer server({Reply{.mode = "silent", .read = false}});
  TPowersock s(nullptr);
  ConnectTo(s, server.Port());
  s.OnDisconnect = [](TObject*) { throw Exception("from OnDisconnect"); };
  // Here the caller asked for the disconnect, so the handler's exception is passed on to it. The
  // reconnect below shows that the old socket was replaced all the same.
  EXPECT_EQ(Raises<Exception>([&] { s.Disconnect(); }), "from OnDisconnect");
  s.OnDisconnect = nullptr;
  ConnectTo(s, server.Port());
  EXPECT_TRUE(s.Connected());
}

TEST(PowersockAccept, AcceptsANoticedConnectionAndHonoursCancel) {
  TPowersock s(nullptr);
  platform::sockaddr_in local{};
  local.sin_family = platform::AF_INET;
  local.sin_addr = platform::inet_addr("127.0.0.1");
  // The port in local is still 0, so the system picks a free one; getsockname reads it back for
  // the client to connect to.
  ASSERT_EQ(platform::bind(s.Handle(), &local, sizeof local), 0);
  int len = sizeof local;
  ASSERT_EQ(platform::getsockname(s.Handle(), &local, &len), 0);
  ASSERT_EQ(platform::listen(s.Handle(), 4), 0);

  int notices = 0;
  s.OnAcceptNotice = [&](TObject*) { ++notices; };
  platform::SOCKET client = platform::socket(platform::AF_INET, platform::SOCK_STREAM, 0);
  // The listening socket's queue completes this connection, so the call can return before Accept
  // runs on the same thread.
  ASSERT_EQ(platform::connect(client, &local, sizeof local), 0);
  platform::sockaddr_in mine{};
  len = sizeof mine;
  // The client's own port identifies it: Accept must report that same port as the remote address.
  platform::getsockname(client, &mine, &len);
  platform::SOCKET accepted = s.Accept();
  ASSERT_NE(accepted, platform::INVALID_SOCKET);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(platform::ntohs(s.RemoteAddress().sin_port), platform::ntohs(mine.sin_port));
  EXPECT_EQ(platform::send(client, "hi", 2, 0), 2);
  char buf[2];
  // The accepted socket may be non-blocking like the listening one, so recv can fail until the
  // bytes arrive and is repeated while messages are processed.
  ASSERT_TRUE(httptest::PumpUntil([&] { return platform::recv(accepted, buf, 2, 0) == 2; }));
  // The socket returned by Accept belongs to the caller, who has to close it.
  platform::closesocket(accepted);
  platform::closesocket(client);

  // A cancel pending before the wait ends it.
  s.Cancel();
  EXPECT_EQ(Raises<ESockError>([&] { s.Accept(); }), "Accepting Canceled");
}

}  // namespace
