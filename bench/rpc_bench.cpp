// The servers and helpers that bench/rpc_bench.sh drives with wrk over loopback:
//
//   rpc_bench serve LOGFILE [SECONDS]     our JSON-RPC server with "debug.echo" (returns its
//                                         params) and "debug.sleep" (sleeps params[0] seconds, at
//                                         most 10), logging into a file backend
//   rpc_bench reference BODYFILE [SECONDS] the reference: a minimal thread-per-connection
//                                         Beast server answering every request with the bytes of
//                                         BODYFILE, without dispatch or logging
//   rpc_bench idle PORT COUNT SECONDS     opens COUNT connections that send nothing, holds them
//                                         for SECONDS, then reports how many are still open
//   rpc_bench freeport                    prints a loopback port that is free now
//
// The servers listen on 127.0.0.1 on a port the system picks, print "port N" once they accept
// calls, and stop by themselves after SECONDS (default 600) so none outlives a broken run.
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "foundation/advlogger.h"
#include "platform/streams.h"
#include "rpc/asvcdispatcher.h"
#include "rpc/asvcrpcsvr.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

constexpr const char* kServerSoftware = "Zemlo RPC bench";
constexpr int kDefaultLifetimeSeconds = 600;
constexpr int kMaxSleepSeconds = 10;

void AnnouncePort(std::uint16_t port) {
  std::cout << "port " << port << std::endl;  // flushed: the script waits for this line
}

// The remote methods of the benchmark, bound as a server module binds its handlers.
class TBenchMethods : public zemlo::TComponent {
 public:
  json DebugEcho(const zemlo::TAdvDispatcher*, const zemlo::TAdvDispatchedMethod*,
                 const json& AParams) const {
    return AParams;
  }
  json DebugSleep(const zemlo::TAdvDispatcher*, const zemlo::TAdvDispatchedMethod*,
                  const json& AParams) const {
    const int seconds = std::clamp(AParams.at(0).get<int>(), 0, kMaxSleepSeconds);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return true;
  }

  void Register(zemlo::TAdvDispatcher& methods) {
    using TEvent = zemlo::TAdvDispatchedMethodExecuteEvent;
    zemlo::TAdvDispatchedMethod* echo = methods.Add();
    echo->SetName("debug.echo");
    echo->SetOnExecute(TEvent::Bind<&TBenchMethods::DebugEcho>(this));
    zemlo::TAdvDispatchedMethod* sleep = methods.Add();
    sleep->SetName("debug.sleep");
    sleep->SetOnExecute(TEvent::Bind<&TBenchMethods::DebugSleep>(this));
  }
};

int ServeOurs(const std::string& logFile, int lifetimeSeconds) {
  zemlo::TFoundationRuntime runtime;
  zemlo::TAdvLoggerStreamBackend backend(
      std::make_unique<zemlo::TFileStream>(logFile, zemlo::platform::fmCreate));
  zemlo::Logger->SetOutput(backend.Channel().GetHandler());
  {
    TBenchMethods module;
    auto* server = module.Create<zemlo::TZAdvRPCServer>();
    module.Register(*server->Methods());
    server->SetServerSoftware(kServerSoftware);
    server->SetName("RpcServer");
    server->SetServerName("rpc_bench");
    server->Bindings().push_back({"127.0.0.1", 0});
    server->SetActive(true);
    AnnouncePort(server->BoundPort());
    std::this_thread::sleep_for(std::chrono::seconds(lifetimeSeconds));
    server->SetActive(false);
  }
  zemlo::Logger->SetOutput({});
  return 0;
}

// One connection of the reference server, on a thread of its own.
void AnswerConnection(tcp::socket socket, const std::string& body) {
  beast::error_code error;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::read(socket, buffer, request, error);
  if (error) return;
  http::response<http::string_body> response{http::status::ok, request.version()};
  response.set(http::field::server, kServerSoftware);
  response.set(http::field::content_type, "application/json");
  response.keep_alive(false);
  response.body() = body;
  response.prepare_payload();
  http::write(socket, response, error);
  socket.shutdown(tcp::socket::shutdown_send, error);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int ServeReference(const std::string& bodyFile, int lifetimeSeconds) {
  const std::string body = ReadFile(bodyFile);
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  acceptor.listen(asio::socket_base::max_listen_connections);
  // Accepting blocks, so the lifetime is kept by a thread that ends the process.
  std::thread([lifetimeSeconds] {
    std::this_thread::sleep_for(std::chrono::seconds(lifetimeSeconds));
    std::_Exit(0);
  }).detach();
  AnnouncePort(acceptor.local_endpoint().port());
  for (;;) {
    beast::error_code error;
    tcp::socket socket = acceptor.accept(error);
    if (!error) std::thread(AnswerConnection, std::move(socket), std::cref(body)).detach();
  }
}

// Idle clients: connected, sending nothing, as a crowd of stalled or abandoned connections.
int HoldIdleConnections(std::uint16_t port, int count, int holdSeconds) {
  asio::io_context io;
  const tcp::endpoint server{asio::ip::make_address("127.0.0.1"), port};
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  int connected = 0;
  for (int i = 0; i < count; ++i) {
    auto& socket = sockets.emplace_back(std::make_unique<tcp::socket>(io));
    socket->async_connect(server, [&connected](const beast::error_code& error) {
      if (!error) ++connected;
    });
  }
  io.run_for(std::chrono::seconds(10));
  std::cout << "open " << connected << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(holdSeconds));
  int stillOpen = 0;
  for (auto& socket : sockets) {
    if (!socket->is_open()) continue;
    beast::error_code error;
    socket->non_blocking(true, error);
    char byte;
    socket->read_some(asio::buffer(&byte, 1), error);
    if (error == asio::error::would_block) ++stillOpen;
  }
  std::cout << "still open " << stillOpen << std::endl;
  return 0;
}

int PrintFreePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::cout << acceptor.local_endpoint().port() << std::endl;
  return 0;
}

int Usage() {
  std::cerr << "usage: rpc_bench serve LOGFILE [SECONDS] | reference BODYFILE [SECONDS] |\n"
               "       idle PORT COUNT SECONDS | freeport\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto lifetime = [&args] {
    return args.size() > 2 ? std::stoi(args[2]) : kDefaultLifetimeSeconds;
  };
  try {
    if (args.size() >= 2 && args[0] == "serve") return ServeOurs(args[1], lifetime());
    if (args.size() >= 2 && args[0] == "reference") return ServeReference(args[1], lifetime());
    if (args.size() == 4 && args[0] == "idle")
      return HoldIdleConnections(static_cast<std::uint16_t>(std::stoi(args[1])), std::stoi(args[2]),
                                 std::stoi(args[3]));
    if (args.size() == 1 && args[0] == "freeport") return PrintFreePort();
  } catch (const std::exception& error) {
    std::cerr << "rpc_bench: " << error.what() << "\n";
    return 1;
  }
  return Usage();
}
