// A small HTTP client for the HTTP and RPC server tests, on Boost.Asio: it sends raw bytes (so
// tests can send malformed requests), reads until the server closes and splits the response. Every
// wait has a generous limit so a faulty server fails a test instead of hanging it.
#pragma once

#include <boost/asio.hpp>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zemlo::rpc_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// How long a test waits for the server at most before it calls the server stuck: long enough
// for the slowest honest answer under the sanitizers on a busy machine (a 34 MB installer log
// takes 15 s under ThreadSanitizer there).
inline constexpr std::chrono::milliseconds ServerLimit{60000};

// A response as received: nothing parsed when the server closed without answering.
struct THTTPReply {
  std::string Raw;
  int Status = 0;                              // 0: no status line arrived
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;

  bool Answered() const { return Status != 0; }
  std::string Header(const std::string& name) const {
    const auto found = Headers.find(name);
    return found == Headers.end() ? std::string() : found->second;
  }
};

inline std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits raw response bytes; a 100 Continue interim response before the final one is skipped.
inline THTTPReply ParseReply(std::string raw) {
  THTTPReply reply;
  reply.Raw = raw;
  for (;;) {
    const std::size_t headerEnd = raw.find("\r\n\r\n");
    if (!raw.starts_with("HTTP/") || headerEnd == std::string::npos) return reply;
    const std::string head = raw.substr(0, headerEnd);
    std::string rest = raw.substr(headerEnd + 4);
    const std::size_t statusStart = head.find(' ') + 1;
    const int status = std::stoi(head.substr(statusStart, 3));
    if (status == 100) {
      raw = rest;
      continue;
    }
    reply.Status = status;
    std::size_t lineStart = head.find("\r\n");
    while (lineStart != std::string::npos) {
      lineStart += 2;
      const std::size_t lineEnd = head.find("\r\n", lineStart);
      const std::string line = head.substr(lineStart, lineEnd - lineStart);
      const std::size_t colon = line.find(':');
      const std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
      reply.Headers[Lower(line.substr(0, colon))] =
          valueStart == std::string::npos ? std::string() : line.substr(valueStart);
      lineStart = lineEnd;
    }
    reply.Body = std::move(rest);
    return reply;
  }
}

// One connection to a server on the loopback address.
class TTestConnection {
 public:
  explicit TTestConnection(std::uint16_t port) : FSocket(FIO) {
    FSocket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  // False when the server has closed the connection already.
  bool Send(std::string_view bytes) {
    boost::system::error_code error;
    asio::write(FSocket, asio::buffer(bytes.data(), bytes.size()), error);
    return !error;
  }

  // Tells the server that nothing more will come.
  void EndSending() {
    boost::system::error_code ignored;
    FSocket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  // Everything the server sends until it closes the connection (or `limit` passes).
  std::string ReadToEnd(std::chrono::milliseconds limit = ServerLimit) {
    Read(limit, [this](auto handler) {
      asio::async_read(FSocket, asio::dynamic_buffer(FReceived), handler);
    });
    return FReceived;
  }

  THTTPReply ReadReply() { return ParseReply(ReadToEnd()); }

  // Waits up to `limit` for the server to send something or close: true when it did.
  bool StirsWithin(std::chrono::milliseconds limit) {
    bool stirred = false;
    Read(limit, [this, &stirred](auto handler) {
      FSocket.async_read_some(
          asio::buffer(FChunk),
          [this, &stirred, handler](boost::system::error_code error, std::size_t count) {
            stirred = error != asio::error::operation_aborted;
            FReceived.append(FChunk, count);
            handler(error, count);
          });
    });
    return stirred;
  }

  // True when the server closes the connection (without sending anything first) in time.
  bool ClosedWithin(std::chrono::milliseconds limit) { return StirsWithin(limit) && FClosed; }

  const std::string& Received() const { return FReceived; }

 private:
  // Runs one read started by `start`, cancelling it when `limit` passes first.
  template <class TStart>
  void Read(std::chrono::milliseconds limit, TStart start) {
    bool done = false;
    start([this, &done](boost::system::error_code error, std::size_t) {
      done = true;
      if (error && error != asio::error::operation_aborted) FClosed = true;
    });
    FIO.restart();
    FIO.run_for(limit);
    if (!done) {
      boost::system::error_code ignored;
      FSocket.cancel(ignored);
      FIO.restart();
      FIO.run();
    }
  }

  asio::io_context FIO;
  tcp::socket FSocket;
  std::string FReceived;
  char FChunk[4096];
  bool FClosed = false;
};

// Sends raw request bytes on a new connection and reads the whole response.
inline THTTPReply Exchange(std::uint16_t port, std::string_view request) {
  TTestConnection connection(port);
  connection.Send(request);
  return connection.ReadReply();
}

// A request with a declared body length and a loopback Host header, plus `headers` (each
// ending in CR LF).
inline std::string Request(std::uint16_t port, std::string_view method, std::string_view target,
                           std::string_view body, std::string_view headers = {}) {
  std::string request = std::string(method) + ' ' + std::string(target) + " HTTP/1.1\r\n";
  request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  request += headers;
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  return request;
}

// Calls a running server under test on its first binding, and restarts it with other settings.
template <class TServer>
class TServerCalls {
 public:
  explicit TServerCalls(TServer& server) : FServer(server) {}

  // Stops the server, lets `configure` change it and starts it again.
  void Reconfigure(const std::function<void(TServer&)>& configure) {
    FServer.SetActive(false);
    configure(FServer);
    FServer.SetActive(true);
  }

  std::uint16_t Port() const { return FServer.BoundPort(); }

  THTTPReply Send(std::string_view method, std::string_view target, std::string_view body = {},
                  std::string_view headers = {}) const {
    return Exchange(Port(), Request(Port(), method, target, body, headers));
  }

 private:
  TServer& FServer;
};

}  // namespace zemlo::rpc_test
