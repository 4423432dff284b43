// Hands arbitrary bytes to the JSON-RPC server as the body of a call (the handler POST /rpc/
// runs, without sockets) and checks that every reply is one plain-ASCII JSON object with
// exactly "result", "id" and "error", an error object of the fixed shape, and "logs" only for
// the error that carries logs. The methods echo, fail with logs and return the raw body, so
// bytes that are not UTF-8 reach the reply both as a result and as logs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "foundation/advlogger.h"
#include "platform/httpserver.h"
#include "rpc/asvcdispatcher.h"
#include "rpc/asvcrpcsvr.h"

namespace {

using TJSON = nlohmann::json;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The body of the call being handled.
std::string_view CurrentBody;

class TFuzzMethods {
 public:
  TJSON Echo(const zemlo::TAdvDispatcher*, const zemlo::TAdvDispatchedMethod*,
             const TJSON& params) {
    return params;
  }
  TJSON RawBody(const zemlo::TAdvDispatcher*, const zemlo::TAdvDispatchedMethod*, const TJSON&) {
    return std::string(CurrentBody);
  }
  TJSON FailWithLogs(const zemlo::TAdvDispatcher*, const zemlo::TAdvDispatchedMethod*,
                     const TJSON&) {
    zemlo::EAdvDispatcherErrorWithLogs error("FuzzJob", std::string(CurrentBody));
    error.SetLogs(std::string(CurrentBody));
    throw error;
  }
};

// The logging family and a server with the fuzz methods, for the whole run. Records are
// dropped by level, so the run measures the handling, not the memory log.
class TFuzzServer {
 public:
  TFuzzServer() {
    zemlo::DefaultBackend->SetLevel(zemlo::LOG_CRITICAL + 1);
    FServer.SetVerboseLogging(true);
    Add("debug.echo", TEvent::Bind<&TFuzzMethods::Echo>(&FMethods));
    Add("fuzz.body", TEvent::Bind<&TFuzzMethods::RawBody>(&FMethods));
    Add("fuzz.logs", TEvent::Bind<&TFuzzMethods::FailWithLogs>(&FMethods));
    Add("fuzz.unimplemented", {});
  }

  TJSON Handle(std::string_view body) {
    CurrentBody = body;
    zemlo::TZHTTPContext context("127.0.0.1", 50000, 17001);
    const zemlo::TZHTTPRequestInfo request{"127.0.0.1", "POST", "POST /rpc/ HTTP/1.1", "/rpc/",
                                           std::string(body)};
    zemlo::TZHTTPResponseInfo response;
    FServer.HandleRPCRequest(context, request, response);
    Check(response.ResponseNo == 200);
    Check(response.ContentType == "application/json");
    for (const char c : response.ContentText) Check(static_cast<unsigned char>(c) < 0x80);
    return TJSON::parse(response.ContentText);
  }

 private:
  using TEvent = zemlo::TAdvDispatchedMethodExecuteEvent;

  void Add(const char* name, TEvent handler) {
    zemlo::TAdvDispatchedMethod* method = FServer.Methods()->Add();
    method->SetName(name);
    method->SetOnExecute(handler);
  }

  zemlo::TFoundationRuntime FRuntime;
  TFuzzMethods FMethods;
  zemlo::TZAdvRPCServer FServer;
};

void CheckReplyShape(const TJSON& reply) {
  Check(reply.is_object() && reply.size() == 3);
  Check(reply.contains("result") && reply.contains("id") && reply.contains("error"));
  Check(reply["id"].is_null() || reply["id"].is_number_integer());
  const TJSON& error = reply["error"];
  if (error.is_null()) return;
  Check(reply["result"].is_null());
  Check(error.is_object() && error.size() == 4);
  Check(error["traceback"].is_null() && error["kind"] == "error" && error["cls"].is_string());
  const TJSON& dict = error["dict"];
  Check(dict.is_object() && dict["message"].is_string());
  const bool withLogs = error["cls"] == "EAdvDispatcherErrorWithLogs";
  Check(dict.size() == (withLogs ? 2U : 1U));
  Check(!withLogs || dict["logs"].is_string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TFuzzServer server;
  CheckReplyShape(server.Handle(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
