// TIdConnectionIntercept on its own: the order of the hooks along a chain in
// each direction, the chain surviving the destruction of its next link, and
// a chain that would loop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/streams.h"
#include "net/exceptions.h"
#include "net/intercept.h"
#include "net/tcp_connection.h"

namespace {

std::string ReadAllOf(TStream* stream) {
  std::string s(static_cast<size_t>(stream->Size()), '\0');
  stream->SetPosition(0);
  stream->ReadBuffer(s.data(), static_cast<long long>(s.size()));
  return s;
}

void Replace(TStream* stream, const std::string& s) {
  stream->SetSize(0);
  stream->SetPosition(0);
  stream->WriteBuffer(s.data(), static_cast<long long>(s.size()));
}

// Records every event of an intercept under a name, and wraps (send) or
// unwraps (receive) the data in its name so the order of the layers shows.
struct Layer {
  Layer(const std::string& n, std::vector<std::string>& log) : name(n) {
    intercept.OnConnect = [this, &log](TIdConnectionIntercept*) { log.push_back(name + " connect"); };
    intercept.OnDisconnect = [this, &log](TIdConnectionIntercept*) { log.push_back(name + " disconnect"); };
    intercept.OnSend = [this, &log](TIdConnectionIntercept*, TStream* s) {
      std::string data = ReadAllOf(s);
      log.push_back(name + " send " + data);
      Replace(s, name + "(" + data + ")");  // leaves the position at the end
    };
    intercept.OnReceive = [this, &log](TIdConnectionIntercept*, TStream* s) {
      EXPECT_EQ(s->Position(), 0);
      std::string data = ReadAllOf(s);
      log.push_back(name + " receive " + data);
      std::string prefix = name + "(";
      if (data.rfind(prefix, 0) == 0 && data.back() == ')')
        Replace(s, data.substr(prefix.size(), data.size() - prefix.size() - 1));
    };
  }
  std::string name;
  TIdConnectionIntercept intercept;
};

TEST(ConnectionIntercept, ChainOrderInBothDirections) {
  std::vector<std::string> log;
  Layer a("A", log), b("B", log);
  a.intercept.SetNextIntercept(&b.intercept);
  TIdTCPConnection served(nullptr);
  TIdTCPConnection* connection = &served;

  a.intercept.OpenHook(connection);
  EXPECT_EQ(a.intercept.Connection(), connection);
  EXPECT_EQ(b.intercept.Connection(), connection);

  // Outgoing data passes A before B; the stream is rewound for the connection.
  TMemoryStream out;
  out.WriteString("data");
  out.SetPosition(0);
  a.intercept.SendHook(&out);
  EXPECT_EQ(out.Position(), 0);
  EXPECT_EQ(out.DataString(), "B(A(data))");

  // Incoming data passes B before A: the chain unwraps what it wrapped.
  TMemoryStream in;
  in.WriteString("B(A(data))");
  in.SetPosition(0);
  a.intercept.ReceiveHook(&in);
  EXPECT_EQ(in.Position(), 0);
  EXPECT_EQ(in.DataString(), "data");

  a.intercept.CloseHook();
  EXPECT_EQ(a.intercept.Connection(), nullptr);
  EXPECT_EQ(b.intercept.Connection(), nullptr);

  const std::vector<std::string> expected = {
      "A connect",         "B connect",    "A send data",  "B send A(data)", "B receive B(A(data))",
      "A receive A(data)", "B disconnect", "A disconnect",
  };
  EXPECT_EQ(log, expected);
}

TEST(ConnectionIntercept, UnsetEventsPassDataUnchanged) {
  TIdConnectionIntercept plain;
  TMemoryStream s;
  s.WriteString("abc");
  s.SetPosition(0);
  plain.SendHook(&s);
  plain.ReceiveHook(&s);
  EXPECT_EQ(s.DataString(), "abc");
  EXPECT_EQ(s.Position(), 0);
}

TEST(ConnectionIntercept, DestroyingTheNextLeavesTheFirstWorkingAlone) {
  std::vector<std::string> log;
  Layer a("A", log);
  auto b = std::make_unique<Layer>("B", log);
  a.intercept.SetNextIntercept(&b->intercept);
  b.reset();
  EXPECT_EQ(a.intercept.NextIntercept(), nullptr);

  TMemoryStream s;
  s.WriteString("x");
  s.SetPosition(0);
  a.intercept.SendHook(&s);
  EXPECT_EQ(s.DataString(), "A(x)");
  a.intercept.ReceiveHook(&s);
  EXPECT_EQ(s.DataString(), "x");
}

TEST(ConnectionIntercept, OwnedChainIsFreedWithItsOwner) {
  TIdConnectionIntercept a;
  auto* owner = new TComponent(nullptr);
  auto* b = new TIdConnectionIntercept(owner);
  a.SetNextIntercept(b);
  owner->Free();
  EXPECT_EQ(a.NextIntercept(), nullptr);
}

TEST(ConnectionIntercept, ReplacingTheNextStopsWatchingTheOldOne) {
  TIdConnectionIntercept a, c;
  auto b = std::make_unique<TIdConnectionIntercept>();
  a.SetNextIntercept(b.get());
  a.SetNextIntercept(&c);
  b.reset();  // must not touch a's link to c
  EXPECT_EQ(a.NextIntercept(), &c);
}

TEST(ConnectionIntercept, ChainThatWouldLoopIsRefused) {
  TIdConnectionIntercept a, b, c;
  a.SetNextIntercept(&b);
  b.SetNextIntercept(&c);
  EXPECT_THROW(c.SetNextIntercept(&a), EIdException);
  EXPECT_THROW(a.SetNextIntercept(&a), EIdException);
  EXPECT_EQ(c.NextIntercept(), nullptr);
  EXPECT_EQ(a.NextIntercept(), &b);
}

}  // namespace
