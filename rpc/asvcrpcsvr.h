// The JSON-RPC HTTP server: an HTTP server component that carries one JSON-RPC call per
// request to POST /rpc/, looks the method up in its dispatcher and answers with one JSON reply
// object, and serves a welcome page at / and the current log text at /logs/.
//
// Two layers. TZCustomHTTPServer owns the sockets: it listens on its bindings, reads and checks
// each request, hands it to a hook and writes the hook's response, closing the connection
// after every response. TZAdvRPCServer decides what each request gets.
//
// Threads: a small pool of I/O threads does all socket work asynchronously; the hooks (and so
// the remote methods) run on a separate pool of call threads that grows while every call thread
// is busy, up to one thread per connection, so a method that runs for minutes never holds up
// reading, writing or other calls; threads added for a burst end again once idle. The I/O
// threads never take the logging lock.
//
// Requests are refused before any hook runs when they could only come from a web page (a Host
// header that is not a loopback name: 421; an Origin other than the server's own: 403), when
// they are too large (413 for the body, 431 for the header), malformed (400) or carry a POST or
// PUT body without a declared length (411); each refusal writes one ERROR record. A request that
// has not arrived in full within RequestTimeout is dropped without an answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/adverrors.h"
#include "platform/object.h"
#include "platform/sysutils.h"
#include "rpc/asvcdispatcher.h"

namespace zemlo {

namespace asvcrpcsvr_detail {
class THTTPEngine;
class TResponseMemory;
}  // namespace asvcrpcsvr_detail

class ERPCServerError : public ELoggedError {
  ZEMLO_LOGGED_ERROR(ERPCServerError, ELoggedError)
};

// The request body is empty, cannot be read as JSON, or is not a request object.
class ERPCRequestError : public ERPCServerError {
  ZEMLO_LOGGED_ERROR(ERPCRequestError, ERPCServerError)
};

// The reply would be larger than TZAdvRPCServer::MaxReplySize.
class ERPCReplyTooLarge : public ERPCServerError {
  ZEMLO_LOGGED_ERROR(ERPCReplyTooLarge, ERPCServerError)
};

// The server's response memory has no room for the reply (see
// TZHTTPContext::ReserveResponseMemory).
class ERPCServerBusy : public ERPCServerError {
  ZEMLO_LOGGED_ERROR(ERPCServerBusy, ERPCServerError)
};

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
                std::shared_ptr<asvcrpcsvr_detail::TResponseMemory> responseMemory = nullptr);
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
  std::shared_ptr<asvcrpcsvr_detail::TResponseMemory> FResponseMemory;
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

// The HTTP server the RPC server is built on. Settings are made while inactive and take effect
// at the next activation.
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
  // The I/O threads: one per processor, at most this many.
  static constexpr unsigned MaxIOThreads = 4;
  // Call threads added for a burst of calls end after this long without a call.
  static constexpr std::chrono::milliseconds DefaultCallThreadIdleLifetime{30000};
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
  // A call thread beyond the first few ends after waiting this long for a call.
  std::chrono::milliseconds CallThreadIdleLifetime() const noexcept {
    return FCallThreadIdleLifetime;
  }
  void SetCallThreadIdleLifetime(std::chrono::milliseconds lifetime) noexcept {
    FCallThreadIdleLifetime = lifetime;
  }
  std::size_t ResponseMemoryBudget() const noexcept { return FResponseMemoryBudget; }
  void SetResponseMemoryBudget(std::size_t bytes) noexcept { FResponseMemoryBudget = bytes; }

 protected:
  // The hook for HEAD, GET and POST requests.
  virtual void DoCommandGet(TZHTTPContext& AContext, const TZHTTPRequestInfo& ARequestInfo,
                            TZHTTPResponseInfo& AResponseInfo) = 0;
  // The hook for every other request method.
  virtual void DoCommandOther(TZHTTPContext& AContext, const TZHTTPRequestInfo& ARequestInfo,
                              TZHTTPResponseInfo& AResponseInfo) = 0;

 private:
  friend class asvcrpcsvr_detail::THTTPEngine;

  // On a call thread: runs the request's hook; an exception from the hook becomes status 500
  // with its message as content.
  void ServeRequest(TZHTTPContext& context, const TZHTTPRequestInfo& request,
                    TZHTTPResponseInfo& response) noexcept;
  // The ERROR records of the requests the server answers or drops by itself.
  void LogRefusal(const TZHTTPContext& context, const std::string& reason) noexcept;
  void LogDrop(const TZHTTPContext& context, std::chrono::milliseconds timeout) noexcept;

  std::vector<TZHTTPBinding> FBindings;
  std::string FServerSoftware;
  std::chrono::milliseconds FRequestTimeout = DefaultRequestTimeout;
  int FMaxConnections = DefaultMaxConnections;
  std::chrono::milliseconds FCallThreadIdleLifetime = DefaultCallThreadIdleLifetime;
  std::size_t FResponseMemoryBudget = DefaultResponseMemoryBudget;
  std::unique_ptr<asvcrpcsvr_detail::THTTPEngine> FEngine;
};

// The JSON-RPC server component.
//
// Wire format: POST /rpc/ (query ignored) with one JSON object {"id", "method", "params"} in
// strict JSON syntax, read from the body's first byte as UTF-16LE when it starts with FF FE, as
// UTF-8 when it is well-formed UTF-8, and otherwise one character (U+0000 to U+00FF) per byte;
// text after the first value is ignored.
// The reply, always status 200 and "application/json", is {"result", "id", "error"} written
// with indentation and every character outside ASCII as a \u escape. A reply that would pass
// MaxReplySize, or find no room in the response memory, is answered with the error
// ERPCReplyTooLarge or ERPCServerBusy instead (the id kept). The logs page shows the newest
// MaxLogsPageText bytes of the log.
class TZAdvRPCServer : public TZCustomHTTPServer {
  ZEMLO_CLASS(TZAdvRPCServer, TZCustomHTTPServer)
 public:
  // Request bodies nested deeper than this (objects and arrays) are not read as JSON, so no
  // value the server handles is deep enough to exhaust a thread's stack.
  static constexpr int MaxJSONDepth = 512;
  // The largest reply text. Four such replies fill the default response memory budget,
  // whatever number of connections asks for them; a remote method whose result may grow (a job
  // log) keeps it well below.
  static constexpr std::size_t MaxReplySize = 16 * 1024 * 1024;
  // The logs page shows at most this much of the newest log text, from a line start.
  static constexpr std::size_t MaxLogsPageText = 1024 * 1024;
  // Calls with a body larger than LargeBodySize run at most MaxLargeCalls at once, the others
  // waiting their turn: the values parsed from a 1 MiB body, and the method's result made from
  // them, can take tens of MB.
  static constexpr std::size_t LargeBodySize = 64 * 1024;
  static constexpr std::ptrdiff_t MaxLargeCalls = 2;

  explicit TZAdvRPCServer(TComponent* owner = nullptr);
  ~TZAdvRPCServer() override;

  TAdvDispatcher* Methods() const noexcept { return FMethods.get(); }
  // Copies the source's items into the own dispatcher; the source stays the caller's.
  void SetMethods(const TAdvDispatcher* source);
  // When true, every call's params value and result are written to the log.
  bool VerboseLogging() const noexcept { return FVerboseLogging; }
  void SetVerboseLogging(bool verbose) noexcept { FVerboseLogging = verbose; }
  // Shown in the pages' headings.
  const std::string& ServerName() const noexcept { return FServerName; }
  void SetServerName(std::string name) { FServerName = std::move(name); }

  // Answers one JSON-RPC call: fills the response with the reply (status 200) whatever
  // happens; every failure becomes the reply's error object and two ERROR records.
  virtual void HandleRPCRequest(TZHTTPContext& AContext, const TZHTTPRequestInfo& ARequestInfo,
                                TZHTTPResponseInfo& AResponseInfo);

  // Everything the logger's output backend has written, read under the logging lock.
  std::string GetLogText() const;

 protected:
  // Writes the "Received request" record, then: POST /rpc/ is a call, /logs/ the logs page,
  // / the welcome page, any other path 404 with an empty body.
  void DoCommandGet(TZHTTPContext& AContext, const TZHTTPRequestInfo& ARequestInfo,
                    TZHTTPResponseInfo& AResponseInfo) override;
  // Every path is a call.
  void DoCommandOther(TZHTTPContext& AContext, const TZHTTPRequestInfo& ARequestInfo,
                      TZHTTPResponseInfo& AResponseInfo) override;

 private:
  // The request object of a body; raises ERPCRequestError.
  nlohmann::json ReadRequest(const TZHTTPContext& context, const std::string& body) const;
  // Calls the request's method; one that declares its reply size gets that room reserved first
  // and is refused with ERPCServerBusy, before it runs, when there is none.
  nlohmann::json CallRequestedMethod(TZHTTPContext& context, const nlohmann::json& request) const;
  void ReportFailure(const TZHTTPContext& context, const TZHTTPRequestInfo& request,
                     const std::exception* error, nlohmann::json& reply) const;
  // The reply's text within MaxReplySize and the response memory; else the text of the error
  // reply that takes its place.
  std::string ReplyText(TZHTTPContext& context, const TZHTTPRequestInfo& request,
                        nlohmann::json& reply) const;
  std::string PageStart() const;
  std::string LogsPage(TZHTTPContext& context) const;
  std::string WelcomePage() const;

  std::unique_ptr<TAdvDispatcher> FMethods;
  // One logs page is built at a time: each building holds a copy of the whole log.
  mutable std::mutex FLogsPageMutex;
  std::counting_semaphore<MaxLargeCalls> FLargeCalls{MaxLargeCalls};
  bool FVerboseLogging = false;
  std::string FServerName;
};

}  // namespace zemlo
