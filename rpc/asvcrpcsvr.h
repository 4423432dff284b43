// The JSON-RPC server: an HTTP server component (platform/httpserver.h) that carries one
// JSON-RPC call per request to POST /rpc/, looks the method up in its dispatcher and answers
// with one JSON reply object, and serves a welcome page at / and the current log text at /logs/.
//
// The remote methods run as the component's hooks: a quick one on the thread that serves its
// connection, while one that runs for minutes leaves that thread's other connections to a new
// thread (see platform/httpserver.h), so it holds up no other call for long. The requests the
// component refuses or drops each write one ERROR record.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <semaphore>
#include <string>

#include "foundation/adverrors.h"
#include "platform/httpserver.h"
#include "platform/object.h"
#include "rpc/asvcdispatcher.h"

namespace zemlo {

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
  // Each writes one ERROR record.
  void DoRequestRefused(const TZHTTPContext& AContext,
                        const std::string& AReason) noexcept override;
  void DoRequestDropped(const TZHTTPContext& AContext,
                        std::chrono::milliseconds ATimeout) noexcept override;
  void DoConnectionError(const std::exception& AError) noexcept override;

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
