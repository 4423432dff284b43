// The HTTP server component: listens on its bindings, reads and checks each request, hands it
// to a hook and writes the hook's response, closing the connection after every response. A
// subclass decides what each request gets.
//
// Threads: a few event loops (one per processor) each accept connections and serve every one of
// them from start to end on the loop's thread, the hooks included, as a call that does not block
// costs least that way. A hook that is still running after HookHandOverDelay leaves its loop to
// a new thread and ends its own thread once it returns, so a hook that runs for minutes holds
// up reading, writing and other hooks for that delay at most, and the threads of long hooks end
// with them.
//
// Requests are refused before any hook runs when they could only come from a web page (a Host
// header that is not a loopback name: 421; an Origin other than the server's own: 403), when
// they are too large (413 for the body, 431 for the header), malformed (400) or carry a POST or
// PUT body without a declared length (411); each refusal is reported to DoRequestRefused. A
// request that has not arrived in full within RequestTimeout is dropped without an answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"
#include "platform/sysutils.h"

namespace zemlo::platform {

namespace httpserver_detail {
class THTTPEngine;
class TResponseMemory;
}  // namespace httpserver_detail

// Listening failed: an address that is not an IP address, or a port that is taken. A plain
// error (it writes no record of its own), raised out of SetActive(true).
class EZHTTPBindError : public Exception {
  ZEMLO_CLASS(EZHTTPBindError, Exception)
 public:
  using Exception::Exception;
};

// An address and port to listen on. An empty IP means every IPv4 address; port 0 lets the
// system pick a free port (see BoundPort).
struct TZHTTPBinding {
  std::string IP;
  std::uint16_t Port = 0;
};

// One connection, as the hooks see it; the sender of the records about a failed call.
class TZHTTPContext : public TObject {
  ZEMLO_CLASS(TZHTTPContext, TObject)
 public:
  // `responseMemory` is the server's; without one the context always has room.
  TZHTTPContext(std::string remoteIP, std::uint16_t remotePort, std::uint16_t localPort,
                std::shared_ptr<httpserver_detail::TResponseMemory> responseMemory = nullptr);
  // Gives back the room reserved for the response.
  ~TZHTTPContext() override;
  TZHTTPContext(const TZHTTPContext&) = delete;
  TZHTTPContext& operator=(const TZHTTPContext&) = delete;

  const std::string& RemoteIP() const noexcept { return FRemoteIP; }
  std::uint16_t RemotePort() const noexcept { return FRemotePort; }
  // The server's port the client connected to.
  std::uint16_t LocalPort() const noexcept { return FLocalPort; }

  // Holds room for a response body of `size` bytes in the server's response memory until the
  // connection ends; a smaller size than reserved before gives room back. False, holding what
  // it held, when the responses of other connections leave no such room. A hook reserves
  // before it builds a large body. A context of no server always has room.
  bool ReserveResponseMemory(std::size_t size);

 private:
  std::string FRemoteIP;
  std::uint16_t FRemotePort;
  std::uint16_t FLocalPort;
  std::shared_ptr<httpserver_detail::TResponseMemory> FResponseMemory;
  std::size_t FReservedResponseMemory = 0;
};

// A parsed request.
struct TZHTTPRequestInfo {
  std::string RemoteIP;        // the client's IP address, "127.0.0.1" or "::1"
  std::string Command;         // the request method as sent: "POST"
  std::string RawHTTPCommand;  // the request line: "POST /rpc/?x=1 HTTP/1.1"
  std::string Document;        // the target's path, without query: "/rpc/"
  std::string Body;            // empty when the request has none
};

// What a hook answers. An empty content type with content text sends the default
// "text/html; charset=ISO-8859-1"; no content text sends an empty body.
struct TZHTTPResponseInfo {
  int ResponseNo = 200;
  std::string ContentType;
  std::string ContentText;
};

// The HTTP server component. Settings are made while inactive and take effect at the next
// activation.
class TZCustomHTTPServer : public TComponent {
  ZEMLO_CLASS(TZCustomHTTPServer, TComponent)
 public:
  // A request must arrive in full within this time after its connection was accepted.
  static constexpr std::chrono::milliseconds DefaultRequestTimeout{30000};
  // Larger bodies are answered 413, larger headers 431.
  static constexpr std::size_t MaxRequestBodySize = 1024 * 1024;
  static constexpr std::size_t MaxRequestHeaderSize = 64 * 1024;
  // Connections handled at once; further clients wait in the listening socket's queue.
  static constexpr int DefaultMaxConnections = 4096;
  // After a response the server reads and discards what the client still sends, for at most
  // this long, so a client whose request was refused early still receives the answer.
  static constexpr std::chrono::milliseconds LingerTimeout{1000};
  // Accepting is retried after this pause when the system runs out of descriptors.
  static constexpr std::chrono::milliseconds AcceptRetryDelay{100};
  // The event loops: one per processor, at most this many.
  static constexpr unsigned MaxIOThreads = 4;
  // A hook running this long leaves its loop's other connections to a new thread.
  static constexpr std::chrono::milliseconds HookHandOverDelay{5};
  // The response bodies that all connections hold at once (a client that does not read keeps
  // its response until the request timeout drops it) stay within this many bytes; a response
  // that does not fit is refused.
  static constexpr std::size_t DefaultResponseMemoryBudget = 64 * 1024 * 1024;

  explicit TZCustomHTTPServer(TComponent* owner = nullptr);
  // Stops listening first (see SetActive).
  ~TZCustomHTTPServer() override;

  std::vector<TZHTTPBinding>& Bindings() noexcept { return FBindings; }
  const std::vector<TZHTTPBinding>& Bindings() const noexcept { return FBindings; }
  // The port binding `index` listens on while active (the picked one for port 0), else 0.
  std::uint16_t BoundPort(std::size_t index = 0) const;

  bool Active() const noexcept { return FEngine != nullptr; }
  // True: listens on every binding (raises EZHTTPBindError when one fails, listening on none).
  // False: closes the listening sockets and open connections, drops requests not yet handed
  // to a hook and waits until the running hooks have returned. Must not be called from a hook.
  void SetActive(bool active);

  // Sent as the HTTP Server header; empty sends none.
  const std::string& ServerSoftware() const noexcept { return FServerSoftware; }
  void SetServerSoftware(std::string software) { FServerSoftware = std::move(software); }

  std::chrono::milliseconds RequestTimeout() const noexcept { return FRequestTimeout; }
  void SetRequestTimeout(std::chrono::milliseconds timeout) noexcept { FRequestTimeout = timeout; }
  int MaxConnections() const noexcept { return FMaxConnections; }
  void SetMaxConnections(int count) noexcept { FMaxConnections = count; }
  std::size_t ResponseMemoryBudget() const noexcept { return FResponseMemoryBudget; }
  void SetResponseMemoryBudget(std::size_t bytes) noexcept { FResponseMemoryBudget = bytes; }

 protected:
  // The hook for HEAD, GET and POST requests.
  virtual void DoCommandGet(TZHTTPContext& AContext, const TZHTTPRequestInfo& ARequestInfo,
                            TZHTTPResponseInfo& AResponseInfo) = 0;
  // The hook for every other request method.
  virtual void DoCommandOther(TZHTTPContext& AContext, const TZHTTPRequestInfo& ARequestInfo,
                              TZHTTPResponseInfo& AResponseInfo) = 0;
  // The platform layer keeps no log, so the server reports to its subclass, like a hook, each
  // request it answered by itself (AReason says why) and each connection it dropped because its
  // request did not arrive within ATimeout.
  virtual void DoRequestRefused(const TZHTTPContext& /*AContext*/,
                                const std::string& /*AReason*/) noexcept {}
  virtual void DoRequestDropped(const TZHTTPContext& /*AContext*/,
                                std::chrono::milliseconds /*ATimeout*/) noexcept {}
  // Reports, on a loop thread that then goes on serving, a failure of connection handling:
  // only exhaustion (an allocation failing) gets here.
  virtual void DoConnectionError(const std::exception& /*AError*/) noexcept {}

 private:
  friend class httpserver_detail::THTTPEngine;

  // Runs the request's hook; an exception from the hook becomes status 500
  // with its message as content.
  void ServeRequest(TZHTTPContext& context, const TZHTTPRequestInfo& request,
                    TZHTTPResponseInfo& response) noexcept;

  std::vector<TZHTTPBinding> FBindings;
  std::string FServerSoftware;
  std::chrono::milliseconds FRequestTimeout = DefaultRequestTimeout;
  int FMaxConnections = DefaultMaxConnections;
  std::size_t FResponseMemoryBudget = DefaultResponseMemoryBudget;
  std::unique_ptr<httpserver_detail::THTTPEngine> FEngine;
};

}  // namespace zemlo::platform

namespace zemlo {
using platform::EZHTTPBindError;
using platform::TZCustomHTTPServer;
using platform::TZHTTPBinding;
using platform::TZHTTPContext;
using platform::TZHTTPRequestInfo;
using platform::TZHTTPResponseInfo;
}  // namespace zemlo
