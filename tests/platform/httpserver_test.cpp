#include "platform/httpserver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/rpc/rpc_test_client.h"
#include "tests/support/test_gate.h"

#ifdef _WIN32
// After Asio, which wants winsock2.h before windows.h.
#include <windows.h>

#include <tlhelp32.h>
#endif

namespace zemlo {
namespace {

using rpc_test::Exchange;
using rpc_test::Request;
using rpc_test::ServerLimit;
using rpc_test::THTTPReply;
using rpc_test::TTestConnection;
using testing::Contains;
using testing::StartsWith;
using namespace std::chrono_literals;

// Answers by path: /block once the test opens the gate, /reserve a body of the size the request
// names when the response memory has room for it (else 503), anything else with the request's
// body. Records what the server reports.
class TTestHTTPServer : public TZCustomHTTPServer {
 public:
  // The hooks must not run once this part of the server is gone.
  ~TTestHTTPServer() override { SetActive(false); }

  test_support::TTestGate& Gate() noexcept { return FGate; }
  int Served() const noexcept { return FServed; }
  std::vector<std::string> Refusals() {
    std::lock_guard lock(FMutex);
    return FRefusals;
  }
  // Waits (up to ServerLimit) for a dropped connection; its timeout, or nothing.
  std::chrono::milliseconds WaitForDrop() {
    const auto deadline = std::chrono::steady_clock::now() + ServerLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(FMutex);
        if (!FDrops.empty()) return FDrops.front();
      }
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

 protected:
  void DoCommandGet(TZHTTPContext& AContext, const TZHTTPRequestInfo& ARequestInfo,
                    TZHTTPResponseInfo& AResponseInfo) override {
    ++FServed;
    if (ARequestInfo.Document == "/block") {
      FGate.Pass();
      AResponseInfo.ContentText = "released";
    } else if (ARequestInfo.Document == "/reserve") {
      const std::size_t size = std::stoul(ARequestInfo.Body);
      if (!AContext.ReserveResponseMemory(size)) {
        AResponseInfo.ResponseNo = 503;
        return;
      }
      AResponseInfo.ContentText.assign(size, 'x');
    } else {
      AResponseInfo.ContentText = ARequestInfo.Body;
    }
  }
  void DoCommandOther(TZHTTPContext& AContext, const TZHTTPRequestInfo& ARequestInfo,
                      TZHTTPResponseInfo& AResponseInfo) override {
    DoCommandGet(AContext, ARequestInfo, AResponseInfo);
  }
  void DoRequestRefused(const TZHTTPContext& AContext,
                        const std::string& AReason) noexcept override {
    std::lock_guard lock(FMutex);
    FRefusals.push_back(AContext.RemoteIP() + ": " + AReason);
  }
  void DoRequestDropped(const TZHTTPContext&,
                        std::chrono::milliseconds ATimeout) noexcept override {
    std::lock_guard lock(FMutex);
    FDrops.push_back(ATimeout);
  }

 private:
  test_support::TTestGate FGate;
  std::atomic<int> FServed = 0;
  std::mutex FMutex;
  std::vector<std::string> FRefusals;
  std::vector<std::chrono::milliseconds> FDrops;
};

// A running test server on 127.0.0.1 and a port the system picks.
class HTTPServerTest : public ::testing::Test, protected rpc_test::TServerCalls<TTestHTTPServer> {
 protected:
  HTTPServerTest() : TServerCalls(FServer) {
    FServer.SetServerSoftware("zemlo-test/1.0");
    FServer.Bindings().push_back({"127.0.0.1", 0});
    FServer.SetActive(true);
  }
  ~HTTPServerTest() override {
    FServer.Gate().Open();
    FServer.SetActive(false);
  }

  TTestHTTPServer FServer;
};

TEST_F(HTTPServerTest, BodyWithoutDeclaredLengthIs411ForPostAndPut) {
  for (const std::string method : {"POST", "PUT"}) {
    SCOPED_TRACE(method);
    const THTTPReply reply =
        Exchange(Port(), method + " /echo HTTP/1.1\r\nHost: localhost\r\n\r\nbody");
    EXPECT_EQ(reply.Status, 411);
    EXPECT_THAT(FServer.Refusals(), Contains("127.0.0.1: " + method +
                                             " /echo HTTP/1.1: body without a declared length"));
  }
  EXPECT_EQ(FServer.Served(), 0);
  // Without data following there is simply no body.
  TTestConnection empty(Port());
  empty.Send("POST /echo HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(empty.ReadReply().Status, 200);
  EXPECT_EQ(FServer.Served(), 1);
}

TEST_F(HTTPServerTest, ReadsChunkedBodiesAndAnswersExpectContinue) {
  const std::string body = "a body of some length";
  const THTTPReply chunked = Exchange(
      Port(), "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" +
                  [&] {
                    std::ostringstream hex;
                    hex << std::hex << body.size();
                    return hex.str();
                  }() +
                  "\r\n" + body + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.Body, body);

  TTestConnection waiting(Port());
  waiting.Send(
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n");
  ASSERT_TRUE(waiting.StirsWithin(ServerLimit));
  EXPECT_THAT(waiting.Received(), StartsWith("HTTP/1.1 100 Continue\r\n"));
  waiting.Send(body);
  EXPECT_EQ(waiting.ReadReply().Body, body);
}

// ---------------------------------------------------------------------------------------------
// Requests from web pages

TEST_F(HTTPServerTest, RefusesHostsThatAreNotLoopbackNames) {
  const std::string port = std::to_string(Port());
  for (const std::string& host :
       std::vector<std::string>{"127.0.0.1", "127.0.0.1:" + port, "localhost", "LocalHost:80",
                                "[::1]", "[::1]:" + port, "localhost:"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(Exchange(Port(), "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n").Status, 200);
  }
  const int served = FServer.Served();
  for (const std::string& host :
       std::vector<std::string>{"evil.example", "127.0.0.1.evil.example", "127.0.0.2", "0.0.0.0",
                                "localhost:abc", "[::1", "[::2]:1", "", "localhost:1:2"}) {
    SCOPED_TRACE(host);
    const THTTPReply reply = Exchange(
        Port(), "POST /echo HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 4\r\n\r\nbody");
    EXPECT_EQ(reply.Status, 421);
    EXPECT_THAT(FServer.Refusals(), Contains("127.0.0.1: POST /echo HTTP/1.1: Host " + host +
                                             " is not a loopback name"));
  }
  EXPECT_EQ(FServer.Served(), served);
  // A request without Host (as HTTP/1.0 clients send) names no other host.
  EXPECT_EQ(Exchange(Port(), "GET / HTTP/1.0\r\n\r\n").Status, 200);
}

TEST_F(HTTPServerTest, RefusesOriginsOtherThanTheServersOwn) {
  const std::string port = std::to_string(Port());
  for (const std::string& origin :
       std::vector<std::string>{"http://127.0.0.1:" + port, "http://localhost:" + port,
                                "HTTP://LOCALHOST:" + port, "http://[::1]:" + port}) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(Send("POST", "/echo", "body", "Origin: " + origin + "\r\n").Status, 200);
  }
  const int served = FServer.Served();
  const std::string otherPort = std::to_string(Port() == 65535 ? 1 : Port() + 1);
  for (const std::string& origin : std::vector<std::string>{
           "http://evil.example", "null", "http://127.0.0.1", "http://127.0.0.1:" + otherPort,
           "https://127.0.0.1:" + port, "http://127.0.0.1:" + port + ".evil.example",
           "http://localhost.evil.example:" + port, ""}) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(Send("POST", "/echo", "body", "Origin: " + origin + "\r\n").Status, 403);
    EXPECT_THAT(FServer.Refusals(), Contains("127.0.0.1: POST /echo HTTP/1.1: Origin " + origin +
                                             " is not the server's own origin"));
  }
  EXPECT_EQ(FServer.Served(), served);
}

// ---------------------------------------------------------------------------------------------
// Limits and bad input

TEST_F(HTTPServerTest, AnswersBodiesOverTheCap413) {
  const std::string atCap(TZCustomHTTPServer::MaxRequestBodySize, 'x');
  const THTTPReply accepted = Send("POST", "/echo", atCap);
  EXPECT_EQ(accepted.Status, 200);
  EXPECT_EQ(accepted.Body.size(), atCap.size());

  EXPECT_EQ(Send("POST", "/echo", atCap + " ").Status, 413);
  // Declared larger than the cap and never sent.
  EXPECT_EQ(Exchange(Port(),
                     "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
                     "99999999999\r\n\r\n")
                .Status,
            413);
  // Chunks that add up to more than the cap.
  std::string chunked =
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 20; ++i) chunked += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  EXPECT_EQ(Exchange(Port(), chunked + "0\r\n\r\n").Status, 413);
  EXPECT_THAT(FServer.Refusals(),
              Contains("127.0.0.1: POST /echo HTTP/1.1: body larger than 1048576 bytes"));
}

TEST_F(HTTPServerTest, AnswersOrClosesMalformedRequestsAndKeepsServing) {
  const std::string huge(TZCustomHTTPServer::MaxRequestHeaderSize, 'h');
  struct TBadCase {
    std::string Request;
    int Status;  // 0: closed without an answer
  };
  const TBadCase cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {std::string("\x00\x01\x02\xFF\r\n\r\n", 8), 400},
      {"GET\r\n\r\n", 400},
      {"GET / HTTP/9.9\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n", 400},
      {"GET / HTTP/1.1\r\nX-Huge: " + huge + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\n" +
           [] {
             std::string fields;
             for (int i = 0; i < 10000; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
             return fields;
           }() +
           "\r\n",
       431},
      {"POST /echo HTTP/1.1\r\nHost: 127", 0},
      {"POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"id\"", 0},
      {"", 0},
  };
  for (const TBadCase& test : cases) {
    SCOPED_TRACE(test.Request.substr(0, 60));
    TTestConnection connection(Port());
    connection.Send(test.Request);
    connection.EndSending();
    const THTTPReply reply = connection.ReadReply();
    EXPECT_EQ(reply.Status, test.Status) << reply.Raw.substr(0, 200);
    EXPECT_EQ(Send("POST", "/echo", "still serving").Body, "still serving");
  }
}

TEST_F(HTTPServerTest, DropsRequestsThatDoNotArriveInTime) {
  Reconfigure([](TTestHTTPServer& server) { server.SetRequestTimeout(300ms); });
  TTestConnection idle(Port());
  TTestConnection slow(Port());
  const std::string request = Request(Port(), "POST", "/echo", "body");
  std::size_t sent = 0;
  bool closed = false;
  // A byte at a time, never the whole request within the time allowed.
  while (!closed && sent < request.size()) {
    slow.Send(request.substr(sent++, 1));
    closed = slow.ClosedWithin(50ms);
    if (sent == 2) {
      EXPECT_EQ(Send("POST", "/echo", "other").Body, "other");  // others are served meanwhile
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(slow.Received(), "");
  EXPECT_TRUE(idle.ClosedWithin(ServerLimit));
  EXPECT_EQ(idle.Received(), "");
  EXPECT_EQ(FServer.WaitForDrop(), 300ms);
}

// Clients that do not read keep their responses; the responses held at once stay within the
// budget, so a further large response finds no room until such a client goes.
TEST_F(HTTPServerTest, LargeResponsesFindNoRoomWhileOthersAreUnread) {
  // Far more than the system's socket buffers take from a client that does not read.
  constexpr std::size_t size = 15000000;
  const std::string sizeText = std::to_string(size);
  Reconfigure([&](TTestHTTPServer& server) { server.SetResponseMemoryBudget(size * 3 / 2); });
  auto unread = std::make_unique<TTestConnection>(Port());
  unread->Send(Request(Port(), "POST", "/reserve", sizeText));
  ASSERT_TRUE(unread->StirsWithin(ServerLimit));  // its response is under way and holds its room
  EXPECT_EQ(Send("POST", "/reserve", sizeText).Status, 503);
  EXPECT_EQ(Send("POST", "/reserve", "1000").Status, 200);
  unread.reset();
  // The room comes back once the server has seen the client go.
  const auto deadline = std::chrono::steady_clock::now() + ServerLimit;
  int status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < deadline)
    status = Send("POST", "/reserve", sizeText).Status;
  EXPECT_EQ(status, 200);
}

// ---------------------------------------------------------------------------------------------
// Connections and threads

TEST_F(HTTPServerTest, ConnectionsOverTheCapWaitForAFreeOne) {
  Reconfigure([](TTestHTTPServer& server) { server.SetMaxConnections(2); });
  auto first = std::make_unique<TTestConnection>(Port());
  TTestConnection second(Port());
  TTestConnection third(Port());
  third.Send(Request(Port(), "POST", "/echo", "third"));
  EXPECT_FALSE(third.StirsWithin(300ms)) << third.Received();
  first.reset();
  EXPECT_EQ(third.ReadReply().Body, "third");
}

TEST_F(HTTPServerTest, LongRunningCallsHoldUpNoOtherCall) {
  std::vector<std::thread> blocked;
  std::vector<THTTPReply> blockedReplies(3);
  for (THTTPReply& reply : blockedReplies)
    blocked.emplace_back([&] { reply = Send("POST", "/block"); });
  ASSERT_TRUE(FServer.Gate().WaitUntilReached(3, ServerLimit));
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Send("POST", "/echo", std::to_string(i)).Body, std::to_string(i));
  FServer.Gate().Open();
  for (std::thread& thread : blocked) thread.join();
  for (const THTTPReply& reply : blockedReplies) EXPECT_EQ(reply.Body, "released");
}

// The threads of this process.
std::size_t ThreadCount() {
#ifdef _WIN32
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  std::size_t count = 0;
  THREADENTRY32 thread{};
  thread.dwSize = sizeof thread;
  for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread)) {
    if (thread.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
#else
  const std::filesystem::path tasks = "/proc/self/task";
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tasks),
                                                std::filesystem::directory_iterator()));
#endif
}

// Waits (up to ServerLimit) until the process has a count of threads that `wanted` accepts.
template <class TWanted>
bool WaitForThreads(TWanted wanted) {
  const auto deadline = std::chrono::steady_clock::now() + ServerLimit;
  while (!wanted(ThreadCount())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(HTTPServerTest, ThreadsOfLongHooksEndWithThem) {
  const std::size_t before = ThreadCount();
  constexpr int Burst = 12;
  std::vector<std::thread> clients;
  for (int i = 0; i < Burst; ++i) clients.emplace_back([this] { Send("POST", "/block"); });
  ASSERT_TRUE(FServer.Gate().WaitUntilReached(Burst, ServerLimit));
  // A client thread and a hook's thread each, once every loop has a new thread.
  EXPECT_TRUE(WaitForThreads([&](std::size_t count) { return count >= before + 2 * Burst; }));
  FServer.Gate().Open();
  for (std::thread& client : clients) client.join();
  // The threads that handed their loops over end; calls are answered as before.
  EXPECT_TRUE(WaitForThreads([&](std::size_t count) { return count <= before; }));
  EXPECT_EQ(Send("POST", "/echo", "5").Body, "5");
}

// ---------------------------------------------------------------------------------------------
// Activation

TEST_F(HTTPServerTest, RestartsAndStopsAfterTheRunningCalls) {
  FServer.SetActive(false);
  EXPECT_FALSE(FServer.Active());
  EXPECT_EQ(FServer.BoundPort(), 0);
  FServer.SetActive(true);
  EXPECT_EQ(Send("POST", "/echo", "4").Body, "4");

  const std::uint16_t port = Port();
  std::thread caller([port] { Exchange(port, Request(port, "POST", "/block", "")); });
  ASSERT_TRUE(FServer.Gate().WaitUntilReached(1, ServerLimit));
  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    FServer.SetActive(false);
    stopped = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(stopped);
  FServer.Gate().Open();
  stopper.join();
  caller.join();
  EXPECT_FALSE(FServer.Active());
}

TEST_F(HTTPServerTest, RefusesBindingsItCannotListenOn) {
  TTestHTTPServer taken;
  taken.Bindings().push_back({"127.0.0.1", Port()});
  EXPECT_THROW(taken.SetActive(true), EZHTTPBindError);
  EXPECT_FALSE(taken.Active());

  TTestHTTPServer bad;
  bad.Bindings().push_back({"not-an-address", 0});
  EXPECT_THROW(bad.SetActive(true), EZHTTPBindError);

  TTestHTTPServer none;
  EXPECT_THROW(none.SetActive(true), EZHTTPBindError);
}

TEST_F(HTTPServerTest, ListensOnEveryBinding) {
  Reconfigure([](TTestHTTPServer& server) { server.Bindings().push_back({"127.0.0.1", 0}); });
  ASSERT_NE(FServer.BoundPort(1), 0);
  EXPECT_NE(FServer.BoundPort(0), FServer.BoundPort(1));
  EXPECT_EQ(Exchange(FServer.BoundPort(1), Request(FServer.BoundPort(1), "POST", "/", "one")).Body,
            "one");
}

}  // namespace
}  // namespace zemlo
