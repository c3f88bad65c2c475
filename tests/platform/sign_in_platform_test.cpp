// The platform's part of a sign-in on every system: the one-shot listener on
// 127.0.0.1 (what it answers, what it refuses, its bound) and the random
// source. The secret stores: secret_store_win32_test.cpp, and on Linux
// tests/smtp/app_oauth_test.cpp with gnome-keyring.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/loopback_listener.h"
#include "platform/system.h"
#include "platform/winsock.h"

using namespace platform;

namespace {

// Connects to the listener, sends `request` and returns what came back
// before the listener closed (empty: closed unanswered).
std::string Ask(int port, const std::string& request) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr = htonl(0x7f000001);
  std::string answer;
  if (connect(s, &a, sizeof a) == 0) {
    if (!request.empty()) send(s, request.data(), static_cast<int>(request.size()), 0);
    char buffer[4096];
    int got;
    while ((got = recv(s, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  }
  closesocket(s);
  return answer;
}

}  // namespace

// Only the request the caller accepts gets the page; the others (another
// state, another method, a silent client, garbage) are closed unanswered,
// and the listener is gone afterwards.
TEST(LoopbackListener, AnswersOnlyTheAcceptedRequest) {
  WSAData data{};
  ASSERT_EQ(WSAStartup(0x0202, &data), 0);
  LoopbackListener listener;
  const int port = listener.Port();
  ASSERT_GT(port, 0);
  std::vector<std::string> answers;
  std::thread client([&] {
    answers.push_back(Ask(port, "GET /?state=other&code=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    answers.push_back(Ask(port, "POST /?state=right&code=x HTTP/1.1\r\n\r\n"));
    answers.push_back(Ask(port, "\x16\x03\x01 not http\r\n\r\n"));
    answers.push_back(Ask(port, "GET /?state=right&code=the-code HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  });
  std::string target;
  const bool got = listener.Await([](const std::string& t) { return t.find("state=right") != std::string::npos; },
                                  "<p>done</p>", 20000, &target);
  client.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(target, "/?state=right&code=the-code");
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], "");
  EXPECT_EQ(answers[1], "");
  EXPECT_EQ(answers[2], "");
  EXPECT_EQ(answers[3].substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_NE(answers[3].find("\r\n\r\n<p>done</p>"), std::string::npos);
  EXPECT_EQ(Ask(port, "GET /?state=right HTTP/1.1\r\n\r\n"), "");  // closed: nothing answers any more
  WSACleanup();
}

// Nobody answers: the wait ends at its bound, also with a client that
// connects and never sends a request.
TEST(LoopbackListener, TheBoundEndsTheWait) {
  WSAData data{};
  ASSERT_EQ(WSAStartup(0x0202, &data), 0);
  LoopbackListener listener;
  SOCKET silent = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(listener.Port()));
  a.sin_addr = htonl(0x7f000001);
  ASSERT_EQ(connect(silent, &a, sizeof a), 0);
  const std::uint64_t start = GetTickCount64();
  std::string target;
  EXPECT_FALSE(listener.Await([](const std::string&) { return true; }, "", 1500, &target));
  EXPECT_LT(GetTickCount64() - start, 10000u);  // bounded, not a measurement
  closesocket(silent);
  WSACleanup();
}

TEST(RandomBytes, DifferEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(RandomBytes(32));
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(RandomBytes(0), "");
}
