/*
 * Runs a real RPC server on a loopback port and checks its answers from the client's side. The
 * fixture registers test methods, starts the server and stops it again; the tests send HTTP
 * requests and compare the replies and the log lines that the requests add. Tables cover the forms
 * of a call and the routing of methods and paths. The rest covers the pages, escaping, the limits
 * on size and memory, and calls running at once, where a gate holds methods inside the server
 * until the test releases them.
 */
#include "rpc/asvcrpcsvr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/advlogger.h"
#include "rpc/asvcdispatcher.h"
#include "rpc_test_client.h"
#include "tests/support/test_gate.h"

namespace zemlo {
namespace {

using rpc_test::Exchange;
using rpc_test::Request;
using rpc_test::ServerLimit;
using rpc_test::THTTPReply;
using rpc_test::TTestConnection;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using TJSON = nlohmann::json;
using namespace std::chrono_literals;

// The class and the component name, which the fixture sets with SetName; the two must agree.
constexpr std::string_view ServerSender = "TZAdvRPCServer [\"RpcServer\"]";
// The title is the server software and the heading the server name, both set by the fixture.
constexpr std::string_view WelcomePage =
    "<html><title>zemlo-test/1.0</title><body><h1>Welcome to Test Server</h1><div></div>"
    "</body></html>";
// The log text stands between this start and LogsPageEnd, so tests can strip both and look at the
// text alone.
constexpr std::string_view LogsPageStart =
    "<html><title>zemlo-test/1.0</title><body><h1>Logs of Test Server</h1><div><pre>";
constexpr std::string_view LogsPageEnd = "</pre></div></body></html>";
constexpr std::string_view HTMLContentType = "text/html; charset=ISO-8859-1";

// The remote methods of the test server.
class TTestMethods {
 public:
  TJSON Echo(const TAdvDispatcher*, const TAdvDispatchedMethod*, const TJSON& params) {
    return params;
  }
  TJSON Unicode(const TAdvDispatcher*, const TAdvDispatchedMethod*, const TJSON&) {
    // Two-, three- and four-byte UTF-8 characters and then a byte that UTF-8 does not allow, so
    // one reply shows plain escapes, a surrogate pair and the replacement character.
    return "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 bad\xFF";
  }
  TJSON Fail(const TAdvDispatcher*, const TAdvDispatchedMethod*, const TJSON&) {
    throw EConvertError("'x' is not a valid integer value");
  }
  TJSON FailPlain(const TAdvDispatcher*, const TAdvDispatchedMethod*, const TJSON&) {
    throw std::runtime_error("plain failure");
  }
  // Fails with a message that quotes the params text, as job errors quote a package path.
  TJSON FailQuoting(const TAdvDispatcher*, const TAdvDispatchedMethod*, const TJSON& params) {
    // The params must be a JSON string; other types make get throw an error of its own. The text
    // passes through a C string in what(), so it ends at its first NUL there.
    throw std::runtime_error("Cannot open " + params.get<std::string>());
  }
  TJSON FailWithLogs(const TAdvDispatcher*, const TAdvDispatchedMethod*, const TJSON&) {
    // The logs are attached before the first throw, so the error arrives complete.
    EAdvDispatcherErrorWithLogs error("TestJob", "Installation failed");
    error.SetLogs("MSI Log: step 1\r\nbad byte \xFF");
    throw error;
  }
  // Returns only once the test releases it.
  TJSON Block(const TAdvDispatcher*, const TAdvDispatchedMethod*, const TJSON&) {
    // Holds the server's thread inside the handler, which makes a call last as long as a test
    // needs.
    FGate.Pass();
    return "released";
  }

  // True once `count` calls of Block are waiting (false after ServerLimit).
  bool WaitUntilBlocked(int count) { return FGate.WaitUntilReached(count, ServerLimit); }
  // Read after a refused call, it tells whether the method was entered at all.
  int Blocked() { return FGate.Reached(); }
  void Release() { FGate.Open(); }

 private:
  test_support::TTestGate FGate;
};

void AddMethod(TAdvDispatcher& methods, const std::string& name,
               TAdvDispatchedMethodExecuteEvent handler = {}) {
  TAdvDispatchedMethod* method = methods.Add();
  method->SetName(name);
  method->SetOnExecute(handler);
}

using TEvent = TAdvDispatchedMethodExecuteEvent;

// The events keep the address of `handlers`, which must therefore outlive the server that may call
// them. The last item has no handler on purpose, for the error that such a call gives.
void AddTestMethods(TAdvDispatcher& methods, TTestMethods& handlers) {
  AddMethod(methods, "debug.echo", TEvent::Bind<&TTestMethods::Echo>(&handlers));
  AddMethod(methods, "test.unicode", TEvent::Bind<&TTestMethods::Unicode>(&handlers));
  AddMethod(methods, "test.fail", TEvent::Bind<&TTestMethods::Fail>(&handlers));
  AddMethod(methods, "test.plain", TEvent::Bind<&TTestMethods::FailPlain>(&handlers));
  AddMethod(methods, "test.quote", TEvent::Bind<&TTestMethods::FailQuoting>(&handlers));
  AddMethod(methods, "test.logs", TEvent::Bind<&TTestMethods::FailWithLogs>(&handlers));
  AddMethod(methods, "test.block", TEvent::Bind<&TTestMethods::Block>(&handlers));
  AddMethod(methods, "test.unimplemented");
}

// The params are pasted in as JSON text without a check, so the caller must pass valid JSON.
// EchoBody(9) gives {"id": 9, "method": "debug.echo", "params": [1, "a"]}.
std::string EchoBody(std::int64_t id, const std::string& params = R"([1, "a"])") {
  return R"({"id": )" + std::to_string(id) + R"(, "method": "debug.echo", "params": )" + params +
         "}";
}

// "\xFF\xFE" and the text in UTF-16LE.
std::string UTF16LE(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : text) {
    // The low byte goes first: 0x00E9 becomes E9 00. Lone surrogates pass unchanged, which the
    // table of calls uses.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string Repeat(std::string_view part, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += part;
  return text;
}

bool IsASCII(std::string_view text) {
  // The cast matters where char is signed: there \xE9 is negative and would count as less than
  // 0x80.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Counts without overlap, as the search goes on behind each match. The part must not be empty: the
// position would then stand still and the loop would not end.
int CountOf(std::string_view text, std::string_view part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// A log line's text after its time stamp and channel: "<LEVEL>: <sender>: <message>" CR LF.
std::string Record(std::string_view level, std::string_view sender, std::string_view message) {
  // The leading blank is the one that follows the channel, and the CR LF at the end makes a match
  // cover the whole message and not just its beginning.
  return " " + std::string(level) + ": " + std::string(sender) + ": " + std::string(message) +
         "\r\n";
}

// An output backend whose text the test sets, or whose text cannot be read.
class TScriptedBackend : public TAdvLoggerBackend {
 public:
  // The channel is released while the overrides of this class still exist; in the base class's
  // destructor they could no longer be called.
  ~TScriptedBackend() override { ReleaseChannel(); }

  // Records are thrown away, so the text stays what the test has set even while the server goes on
  // logging.
  void WriteRecord(const TAdvLogRecord&) override {}
  void WriteText(std::string_view) override {}
  void GetText(std::string& text) override {
    if (FFails) throw EConvertError("Log unavailable");
    text = FText;
  }
  std::int32_t GetLevel() override { return 0; }
  void SetLevel(std::int32_t) override {}
  std::int32_t GetCount(std::uint8_t) override { return 0; }
  void AddCount(std::uint8_t, std::int32_t) override {}

  std::string FText;
  bool FFails = false;
};

// Makes a backend the logger's output for its scope.
class TOutputSwap {
 public:
  // Changes the logger of the whole process. The backend must outlive the swap, so tests declare
  // it first; the default output is then back before the backend is destroyed.
  explicit TOutputSwap(TAdvLoggerBackend& backend) {
    Logger->SetOutput(backend.Channel().GetHandler());
  }
  ~TOutputSwap() { Logger->SetOutput(DefaultBackend->Channel().GetHandler()); }
};

// A running test server on 127.0.0.1 and a port the system picks.
class RPCServerTest : public ::testing::Test, protected rpc_test::TServerCalls<TZAdvRPCServer> {
 protected:
  // The base class is built before the members, so it receives a reference to a server that does
  // not exist yet. The server may be used only from the constructor's body on.
  RPCServerTest() : TServerCalls(FServer) {
    FServer.SetName("RpcServer");
    FServer.SetServerSoftware("zemlo-test/1.0");
    FServer.SetServerName("Test Server");
    // Port 0 lets the system choose a free port, so runs side by side do not collide; tests ask
    // Port() for the actual one.
    FServer.Bindings().push_back({"127.0.0.1", 0});
    AddTestMethods(*FServer.Methods(), FHandlers);
    // Comes last, so that no request can meet a server without its name or methods.
    FServer.SetActive(true);
  }
  ~RPCServerTest() override {
    // Opens the gate before the server stops. After a failed assertion calls may still be waiting
    // in Block, and stopping could wait for them without end.
    FHandlers.Release();
    FServer.SetActive(false);
  }

  // The reply of a call whose HTTP side must be a JSON-RPC answer.
  TJSON Call(std::string_view body, std::string_view method = "POST",
             std::string_view target = "/rpc/") {
    // Errors of a call come with status 200 as well; the caller finds them in the reply's "error"
    // member.
    const THTTPReply reply = Send(method, target, body);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("content-type"), "application/json");
    EXPECT_TRUE(IsASCII(reply.Body)) << reply.Body;
    return TJSON::parse(reply.Body);
  }

  std::string Log() const { return FServer.GetLogText(); }

  // Waits (up to ServerLimit) for a log text that contains `part`.
  bool WaitForLog(std::string_view part) const {
    const auto deadline = std::chrono::steady_clock::now() + ServerLimit;
    // Looks before it checks the time, so a text already in the log succeeds at once and a slow
    // machine gets at least one try.
    while (Log().find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // The order matters, as members are destroyed in reverse: the server goes first, then the
  // handlers it calls, and last the runtime.
  TFoundationRuntime FRuntime;
  TTestMethods FHandlers;
  TZAdvRPCServer FServer;
};

// ---------------------------------------------------------------------------------------------
// The calls

struct TCallCase {
  std::string Name;
  // Sent as it stands, so it may be broken JSON or carry any encoding.
  std::string Body;
  // Null where the request fails before its id has been read.
  TJSON Id;             // the reply's id
  TJSON Result;         // on success
  std::string Cls;      // the error's class; empty for success
  std::string Message;  // the error's message
  // How many ERROR records the call adds to the log, those of the exception itself and of the
  // server together.
  int ErrorRecords = 0;
};

std::vector<TCallCase> CallCases() {
  const std::string invalid = "Invalid request format.";
  const std::string echo = R"("method": "debug.echo", "params": [1, "a"])";
  const TJSON echoed = TJSON::array({1, "a"});
  // Pastes the id as JSON text, so withId("7") sends a number and withId(R"("12")") a string.
  const auto withId = [&](const std::string& id) { return R"({"id": )" + id + ", " + echo + "}"; };
  // For bodies that are refused as a whole. The reply's id is null, and there are 2 ERROR records:
  // an ERPCRequestError writes one of its own, and the server writes one about the request.
  const auto rejected = [&](std::string name, std::string body, std::string message) {
    return TCallCase{std::move(name),    std::move(body),    nullptr, nullptr,
                     "ERPCRequestError", std::move(message), 2};
  };
  // Ids are turned into 64-bit integers. A string that is such a number gives its value, other
  // strings, null, objects and arrays give 0, and true gives 1. Reals round to the nearest
  // integer, with ties going to the even one: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. A number
  // out of range is an error, whereas a string out of range gives 0.
  const auto idEchoing = [&](std::string name, std::string body, TJSON id) {
    return TCallCase{std::move(name), std::move(body), std::move(id), echoed, "", "", 0};
  };
  // These rows have id 1. The body's encoding is settled for the body as a whole: a UTF-16 or
  // UTF-8 mark at the start is honoured, valid UTF-8 is taken as such, and otherwise each byte is
  // a Latin-1 character. So C3 A9 followed by FC is read as three Latin-1 characters plus the
  // blank, and not as one UTF-8 character and a bad byte.
  const auto echoing = [&](std::string name, std::string body, TJSON result) {
    return TCallCase{std::move(name), std::move(body), 1, std::move(result), "", "", 0};
  };
  std::string deepest;  // params nested as deep as the server reads
  // The request object is a level itself, so the params may take one level less than the limit.
  // The row beyond the limit wraps the same text in one more array and so exceeds it by exactly
  // one.
  for (int i = 1; i < TZAdvRPCServer::MaxJSONDepth; ++i) deepest += '[';
  deepest += std::string(TZAdvRPCServer::MaxJSONDepth - 1, ']');
  // In the rows written out in full, errors of the dispatcher add 2 records, their own and the
  // server's, while EConvertError and standard exceptions write none themselves and leave only the
  // server's. Once the id has been read, an error reply carries it; an id out of range cannot be
  // returned, so it is null there. A method that is not a string is looked up as text: null as ""
  // and 5 as "5".
  return {
      idEchoing("echo", withId("7"), 7),
      idEchoing("string id", withId(R"("12")"), 12),
      idEchoing("negative string id", withId(R"("-12")"), -12),
      idEchoing("word id", withId(R"("x")"), 0),
      idEchoing("string id beyond 64 bits", withId(R"("99999999999999999999")"), 0),
      idEchoing("real id", withId("2.5"), 2),
      idEchoing("real id rounded to even", withId("3.5"), 4),
      idEchoing("negative real id", withId("-2.5"), -2),
      idEchoing("real id rounded up", withId("2.7"), 3),
      idEchoing("true id", withId("true"), 1),
      idEchoing("false id", withId("false"), 0),
      idEchoing("null id", withId("null"), 0),
      idEchoing("object id", withId("{}"), 0),
      idEchoing("array id", withId("[5]"), 0),
      idEchoing("largest id", withId("9223372036854775807"), 9223372036854775807),
      {"id beyond 64 bits", withId("9223372036854775808"), nullptr, nullptr, "EConvertError",
       "Request id 9223372036854775808 is outside the 64-bit integer range", 1},
      {"huge real id", withId("1e300"), nullptr, nullptr, "EConvertError",
       "Request id 1e+300 is outside the 64-bit integer range", 1},
      echoing("null params", R"({"id": 1, "method": "debug.echo", "params": null})", nullptr),
      echoing("other members ignored",
              R"({"jsonrpc": "2.0", "id": 1, "method": "debug.echo", "params": {"a": [1, 2]}})",
              TJSON{{"a", {1, 2}}}),
      echoing("text after the value",
              R"({"id": 1, "method": "debug.echo", "params": 3} trailing {")", 3),
      echoing("params nested to the limit",
              R"({"id": 1, "method": "debug.echo", "params": )" + deepest + "}",
              TJSON::parse(deepest)),
      echoing("Latin-1 body", "{\"id\": 1, \"method\": \"debug.echo\", \"params\": \"caf\xE9\"}",
              "caf\xC3\xA9"),
      echoing("UTF-8 body",
              "{\"id\": 1, \"method\": \"debug.echo\", \"params\": \"h\xC3\xA9llo \xE2\x82\xAC "
              "\xF0\x9F\x98\x80\"}",
              "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"),
      echoing("UTF-8 byte order mark",
              "\xEF\xBB\xBF{\"id\": 1, \"method\": \"debug.echo\", \"params\": \"\xC3\xBC\"}",
              "\xC3\xBC"),
      echoing("Latin-1 body that begins like UTF-8",
              "{\"id\": 1, \"method\": \"debug.echo\", \"params\": \"\xC3\xA9 \xFC\"}",
              "\xC3\x83\xC2\xA9 \xC3\xBC"),
      echoing(
          "UTF-16 body",
          UTF16LE(u"{\"id\": 1, \"method\": \"debug.echo\", \"params\": \"caf\u00E9 \U0001F600\"}"),
          "caf\xC3\xA9 \xF0\x9F\x98\x80"),
      echoing("UTF-16 lone surrogates",
              UTF16LE(std::u16string(u"{\"id\": 1, \"method\": \"debug.echo\", \"params\": \"") +
                      char16_t(0xD800) + u"x" + char16_t(0xDC00) + u"\"}"),
              "\xEF\xBF\xBDx\xEF\xBF\xBD"),
      echoing("UTF-16 odd length",
              UTF16LE(u"{\"id\": 1, \"method\": \"debug.echo\", \"params\": 3}") + "\x01", 3),
      rejected("no params", R"({"id": 1, "method": "debug.echo"})", invalid),
      rejected("no id", R"({"method": "debug.echo", "params": []})", invalid),
      rejected("no method", R"({"id": 1, "params": []})", invalid),
      rejected("unquoted member names", R"({id: 1, method: "debug.echo", params: []})", invalid),
      rejected("array body", "[1, 2]", invalid),
      rejected("string body", R"("debug.echo")", invalid),
      rejected("not JSON", "hello", invalid),
      rejected("blanks only", "  \r\n ", invalid),
      rejected("empty body", "", "Empty request body"),
      rejected("nesting beyond the limit",
               R"({"id": 1, "method": "debug.echo", "params": [)" + deepest + "]}", invalid),
      rejected("100,000 levels of nesting", std::string(100000, '[') + std::string(100000, ']'),
               invalid),
      rejected("100,000 open objects", Repeat("{\"a\":", 100000), invalid),
      rejected("number overflow", R"({"id": 1, "method": "debug.echo", "params": 1e999999})",
               invalid),
      rejected("400-digit integer",
               R"({"id": 1, "method": "debug.echo", "params": 1)" + std::string(400, '0') + "}",
               invalid),
      rejected("lone surrogate escape", R"({"id": 1, "method": "debug.echo", "params": "\ud800"})",
               invalid),
      rejected("UTF-16 mark only", "\xFF\xFE", invalid),
      rejected("UTF-16 garbage", "\xFF\xFE\x00\xD8\x41\x00\xFF", invalid),
      {"method differing in case", R"({"id": 3, "method": "Debug.Echo", "params": []})", 3, nullptr,
       "EAdvDispatcherUnknownMethod", "Debug.Echo", 2},
      {"method with a blank", R"({"id": 3, "method": " debug.echo", "params": []})", 3, nullptr,
       "EAdvDispatcherUnknownMethod", " debug.echo", 2},
      {"null method", R"({"id": 3, "method": null, "params": []})", 3, nullptr,
       "EAdvDispatcherUnknownMethod", "", 2},
      {"number method", R"({"id": 3, "method": 5, "params": []})", 3, nullptr,
       "EAdvDispatcherUnknownMethod", "5", 2},
      {"method without handler", R"({"id": 4, "method": "test.unimplemented", "params": []})", 4,
       nullptr, "EAdvDispatcherUnimplementedMethod", "test.unimplemented", 2},
      {"failing method", R"({"id": 5, "method": "test.fail", "params": []})", 5, nullptr,
       "EConvertError", "'x' is not a valid integer value", 1},
      {"foreign exception", R"({"id": 6, "method": "test.plain", "params": []})", 6, nullptr,
       "std::runtime_error", "plain failure", 1},
  };
}

TEST_F(RPCServerTest, AnswersEachCallWithResultOrError) {
  for (const TCallCase& test : CallCases()) {
    SCOPED_TRACE(test.Name);
    // The log is shared by all rows, so each one looks only at what was added after this mark.
    const std::size_t logBefore = Log().size();
    const TJSON reply = Call(test.Body);
    const std::string logged = Log().substr(logBefore);
    // The three members are present in each reply: result is null on failure and error is null on
    // success.
    EXPECT_EQ(reply.size(), 3U);
    EXPECT_EQ(reply["id"], test.Id);
    EXPECT_EQ(reply["result"], test.Result);
    EXPECT_EQ(CountOf(logged, " ERROR: "), test.ErrorRecords) << logged;
    if (test.Cls.empty()) {
      EXPECT_EQ(reply["error"], nullptr);
      continue;
    }
    // Compared as a whole, so a further member in "dict", such as logs, would fail the row too.
    const TJSON expectedError = {{"traceback", nullptr},
                                 {"kind", "error"},
                                 {"cls", test.Cls},
                                 {"dict", {{"message", test.Message}}}};
    EXPECT_EQ(reply["error"], expectedError);
    // The server's record puts the message before the class, the reverse of the exception's own
    // record.
    EXPECT_THAT(logged,
                HasSubstr(Record("ERROR", "TZHTTPContext",
                                 "Error while handling request from 127.0.0.1 to POST /rpc/: " +
                                     test.Message + ": " + test.Cls)));
  }
}

TEST_F(RPCServerTest, FailedCallLeavesTheErrorsOwnRecordAndTheServersRecord) {
  const std::size_t logBefore = Log().size();
  // Fails after the lookup of the method, while the empty body below fails before there is a
  // method, so both kinds of own records appear: one from the dispatcher and one from the HTTP
  // side.
  Call(R"({"id": 3, "method": "Debug.Echo", "params": []})");
  Call("");
  const std::string logged = Log().substr(logBefore);
  EXPECT_THAT(logged, HasSubstr(Record("ERROR", "TAdvDispatcher",
                                       "EAdvDispatcherUnknownMethod: Debug.Echo")));
  EXPECT_THAT(logged, HasSubstr(Record("ERROR", "TZHTTPContext",
                                       "Error while handling request from 127.0.0.1 to POST "
                                       "/rpc/: Debug.Echo: EAdvDispatcherUnknownMethod")));
  EXPECT_THAT(logged,
              HasSubstr(Record("ERROR", "TZHTTPContext", "ERPCRequestError: Empty request body")));
}

TEST_F(RPCServerTest, OnlyErrorsWithLogsCarryLogs) {
  const TJSON reply = Call(R"({"id": 8, "method": "test.logs", "params": ["x.msi"]})");
  EXPECT_EQ(reply["id"], 8);
  EXPECT_EQ(reply["error"]["cls"], "EAdvDispatcherErrorWithLogs");
  EXPECT_EQ(reply["error"]["dict"]["message"], "Installation failed");
  // The byte that is not UTF-8 arrives as a replacement character.
  EXPECT_EQ(reply["error"]["dict"]["logs"], "MSI Log: step 1\r\nbad byte \xEF\xBF\xBD");
  // The three are an exception without a record, an item without a handler and a name that is not
  // registered.
  for (const char* method : {"test.fail", "test.unimplemented", "nothing"}) {
    const TJSON other =
        Call(std::string(R"({"id": 1, "params": [], "method": ")") + method + "\"}");
    EXPECT_FALSE(other["error"]["dict"].contains("logs")) << method;
  }
}

TEST_F(RPCServerTest, RepliesAreIndentedASCIIWithEscapes) {
  // Uses Send and looks at the raw body, because parsing the reply, as Call does, would undo the
  // escapes that are checked here.
  const THTTPReply reply =
      Send("POST", "/rpc/", R"({"id": 1, "method": "test.unicode", "params": []})");
  EXPECT_TRUE(IsASCII(reply.Body));
  EXPECT_THAT(reply.Body, HasSubstr(R"("result": "caf\u00e9 \u20ac \ud83d\ude00 bad\ufffd")"));
  // A line break and two blanks follow the brace, which shows the indentation.
  EXPECT_THAT(reply.Body, StartsWith("{\n  \""));
  // Text a client sent as UTF-8 comes back as the same characters, escaped.
  const THTTPReply echoed = Send(
      "POST", "/rpc/", "{\"id\": 1, \"method\": \"debug.echo\", \"params\": \"h\xC3\xA9llo\"}");
  EXPECT_THAT(echoed.Body, HasSubstr(R"("result": "h\u00e9llo")"));
  // A non-ASCII exception message is escaped the same way.
  const TJSON failed = Call("{\"id\": 1, \"method\": \"caf\xE9\", \"params\": []}");
  EXPECT_EQ(failed["error"]["dict"]["message"], "caf\xC3\xA9");
}

// Text a client sends ends up in records as method name, params, result and error message;
// none of it may start a line of its own or carry control characters into the log.
TEST_F(RPCServerTest, ClientTextCannotForgeLogRecords) {
  // Without verbose logging, params and results would not reach the log, and two of the ways
  // checked below would be missing.
  Reconfigure([](TZAdvRPCServer& server) { server.SetVerboseLogging(true); });
  // In this raw string the backslash sequences are JSON escapes. The server's parser turns them
  // into a real line break, an escape character and a NUL, so the text reaches the log code in its
  // dangerous form.
  const std::string forged =
      R"(x\r\n2030-01-01 00:00:00.000 zupdatersvc INFO: TZUpdaterServer: Forged\u001b[2J\u0000)";
  // One body for each way into the log: as an unknown method name, as params and result, and
  // inside an exception's message.
  const std::string bodies[] = {
      R"({"id": 1, "method": ")" + forged + R"(", "params": []})",
      R"({"id": 2, "method": "debug.echo", "params": ")" + forged + R"("})",
      R"({"id": 3, "method": "test.quote", "params": ")" + forged + R"("})",
  };
  const std::size_t logBefore = Log().size();
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Call(body)["id"], TJSON::parse(body)["id"]);
  }
  const std::string logged = Log().substr(logBefore);
  // The page is built from the same log text and must keep the same rule.
  const std::string page = Send("GET", "/logs/").Body;
  for (const std::string* text : {&logged, &page}) {
    EXPECT_THAT(*text, Not(HasSubstr("\n2030-01-01")));
    EXPECT_THAT(*text, Not(HasSubstr("\x1B")));
    // Built from a count and a character, because the literal "\0" would be taken as an empty
    // string, which each text contains.
    EXPECT_THAT(*text, Not(HasSubstr(std::string(1, '\0'))));
  }
  // A standard exception's message ends at its first NUL.
  const std::string visibleToNUL =
      R"(x\r\n2030-01-01 00:00:00.000 zupdatersvc INFO: TZUpdaterServer: Forged\x1B[2J)";
  // Here the backslashes are meant literally: the log shows control characters as visible escapes.
  // The NUL is visible too wherever the text did not pass through what().
  const std::string visible = visibleToNUL + R"(\x00)";
  EXPECT_THAT(logged, HasSubstr(Record("ERROR", "TAdvDispatcher",
                                       "EAdvDispatcherUnknownMethod: " + visible)));
  EXPECT_THAT(logged, HasSubstr("Handling RPC request to " + visible));
  EXPECT_THAT(logged, HasSubstr("with arguments: " + visible));
  EXPECT_THAT(logged, HasSubstr("returned: " + visible));
  EXPECT_THAT(logged,
              HasSubstr("to POST /rpc/: Cannot open " + visibleToNUL + ": std::runtime_error"));
}

TEST_F(RPCServerTest, VerboseLoggingWritesParamsAndResults) {
  std::size_t logBefore = Log().size();
  Call(EchoBody(1));
  std::string logged = Log().substr(logBefore);
  EXPECT_THAT(logged,
              HasSubstr(Record("DEBUG", ServerSender, "Handling RPC request to debug.echo")));
  // Without verbose logging the record names the method, but neither its arguments nor its result.
  EXPECT_THAT(logged, Not(HasSubstr("returned")));

  Reconfigure([](TZAdvRPCServer& server) { server.SetVerboseLogging(true); });
  logBefore = Log().size();
  Call(EchoBody(1));
  Call(R"({"id": 1, "method": "debug.echo", "params": "text"})");
  logged = Log().substr(logBefore);
  // The arguments were sent as [1, "a"] with a blank; the log shows them as compact JSON, written
  // anew from the parsed value.
  EXPECT_THAT(logged,
              HasSubstr(Record("DEBUG", ServerSender,
                               R"(Handling RPC request to debug.echo with arguments: [1,"a"])")));
  EXPECT_THAT(logged, HasSubstr(Record("DEBUG", ServerSender,
                                       R"(RPC method debug.echo returned: [1,"a"])")));
  // A result that is a string is logged as bare text, without quotes.
  EXPECT_THAT(logged,
              HasSubstr(Record("DEBUG", ServerSender, "RPC method debug.echo returned: text")));
}

TEST_F(RPCServerTest, AssignedMethodsAreCopies) {
  // A dispatcher without an owner, which lives only as long as this test.
  TAdvDispatcher source(nullptr);
  AddMethod(source, "copied.echo", TEvent::Bind<&TTestMethods::Echo>(&FHandlers));
  Reconfigure([&](TZAdvRPCServer& server) { server.SetMethods(&source); });
  // Renamed after the assignment: if the server used the source's items, "copied.echo" would no
  // longer be found.
  source.Items(0)->SetName("renamed");
  EXPECT_EQ(Call(R"({"id": 1, "method": "copied.echo", "params": 2})")["result"], 2);
  // The assignment replaces the list, so the methods the fixture registered are gone.
  EXPECT_EQ(Call(EchoBody(1))["error"]["cls"], "EAdvDispatcherUnknownMethod");
}

// ---------------------------------------------------------------------------------------------
// Methods and paths

enum class TAnswer { Call, WelcomePage, LogsPage, NotFound };

// The target is sent as written, with its query; the answer is what kind of reply the server must
// give.
struct TRouteCase {
  std::string Method;
  std::string Target;
  TAnswer Answer;
};

TEST_F(RPCServerTest, AnswersEachMethodAndPathByTheTable) {
  // GET and POST are routed by path: the query is ignored, while case and the final slash count,
  // and only POST reaches /rpc/. The other methods in the table are taken as calls whatever the
  // path. That includes "get", since method names are case-sensitive.
  const TRouteCase cases[] = {
      {"POST", "/rpc/", TAnswer::Call},
      {"POST", "/rpc/?x=1", TAnswer::Call},
      {"GET", "/", TAnswer::WelcomePage},
      {"POST", "/", TAnswer::WelcomePage},
      {"GET", "/?page=2", TAnswer::WelcomePage},
      {"GET", "/logs/", TAnswer::LogsPage},
      {"POST", "/logs/", TAnswer::LogsPage},
      {"GET", "/rpc/", TAnswer::NotFound},
      {"GET", "/rpc", TAnswer::NotFound},
      {"POST", "/rpc", TAnswer::NotFound},
      {"POST", "/RPC/", TAnswer::NotFound},
      {"GET", "/logs", TAnswer::NotFound},
      {"GET", "/anything", TAnswer::NotFound},
      {"PUT", "/anything", TAnswer::Call},
      {"DELETE", "/", TAnswer::Call},
      {"OPTIONS", "/rpc/", TAnswer::Call},
      {"TRACE", "/logs/", TAnswer::Call},
      {"PATCH", "/x", TAnswer::Call},
      {"FROB", "/", TAnswer::Call},
      {"get", "/", TAnswer::Call},
  };
  for (const TRouteCase& test : cases) {
    SCOPED_TRACE(test.Method + " " + test.Target);
    const std::size_t logBefore = Log().size();
    // Each request carries a valid call, even where a page is expected, so the reply shows the
    // routing and not a faulty body.
    const THTTPReply reply = Send(test.Method, test.Target, EchoBody(9));
    const std::string logged = Log().substr(logBefore);
    EXPECT_EQ(reply.Header("connection"), "close");
    EXPECT_EQ(reply.Header("server"), "zemlo-test/1.0");
    // The record of a received request is written for GET and POST; for the other methods in the
    // table there must be none.
    const bool getHook = test.Method == "GET" || test.Method == "POST";
    // The request line is quoted with its query, and the path follows without it: "POST (POST
    // /rpc/?x=1 HTTP/1.1) /rpc/". Without a "?" find gives npos, and substr then takes the whole
    // target.
    const std::string received = "Received request from 127.0.0.1: " + test.Method + " (" +
                                 test.Method + " " + test.Target + " HTTP/1.1) " +
                                 test.Target.substr(0, test.Target.find('?'));
    EXPECT_EQ(CountOf(logged, Record("INFO", ServerSender, received)), getHook ? 1 : 0);
    switch (test.Answer) {
      case TAnswer::Call:
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(TJSON::parse(reply.Body)["result"], TJSON::array({1, "a"}));
        break;
      case TAnswer::WelcomePage:
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Header("content-type"), HTMLContentType);
        EXPECT_EQ(reply.Body, WelcomePage);
        break;
      case TAnswer::LogsPage:
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Header("content-type"), HTMLContentType);
        EXPECT_THAT(reply.Body, StartsWith(LogsPageStart));
        // The page already contains the record of the request that asked for it, so that record is
        // written before the page is built.
        EXPECT_THAT(reply.Body, HasSubstr(received));
        EXPECT_THAT(reply.Body, EndsWith(LogsPageEnd));
        break;
      case TAnswer::NotFound:
        EXPECT_EQ(reply.Status, 404);
        EXPECT_EQ(reply.Header("content-length"), "0");
        EXPECT_EQ(reply.Body, "");
        break;
    }
  }
}

TEST_F(RPCServerTest, HeadAnswersThePagesHeaderWithoutBody) {
  const THTTPReply welcome = Send("HEAD", "/");
  EXPECT_EQ(welcome.Status, 200);
  // The length is that of the page GET would send, although no body follows.
  EXPECT_EQ(welcome.Header("content-length"), std::to_string(WelcomePage.size()));
  EXPECT_EQ(welcome.Header("content-type"), HTMLContentType);
  EXPECT_EQ(welcome.Body, "");
  const THTTPReply logs = Send("HEAD", "/logs/");
  // The length is not compared here, because the log text changes with each request.
  EXPECT_EQ(logs.Status, 200);
  EXPECT_EQ(logs.Body, "");
  EXPECT_EQ(Send("HEAD", "/rpc/").Status, 404);
}

TEST_F(RPCServerTest, LogsPageEscapesTheLogText) {
  // The path is logged as part of the received request, which brings markup from a client onto the
  // page.
  Send("GET", "/<script>alert('x&y')</script>");
  Logger->Info("Test", "caf\xC3\xA9 and a stray \xFF byte");
  const THTTPReply page = Send("GET", "/logs/");
  EXPECT_THAT(page.Body, Not(HasSubstr("<script>")));
  EXPECT_THAT(page.Body, HasSubstr("/&lt;script&gt;alert(&#39;x&amp;y&#39;)&lt;/script&gt;"));
  // Characters beyond ASCII become numeric references, so the page does not depend on its declared
  // charset. The stray FF appears as 65533, the replacement character.
  EXPECT_THAT(page.Body, HasSubstr("caf&#233; and a stray &#65533; byte"));
  EXPECT_TRUE(IsASCII(page.Body));
}

TEST_F(RPCServerTest, LogsPageOfAnEmptyLogHasAnEmptyPre) {
  TScriptedBackend output;
  // The request for the page is itself logged, but this backend discards records, so the log stays
  // empty.
  TOutputSwap swap(output);
  const THTTPReply page = Send("GET", "/logs/");
  EXPECT_EQ(page.Status, 200);
  EXPECT_EQ(page.Body, std::string(LogsPageStart) + std::string(LogsPageEnd));
}

TEST_F(RPCServerTest, LogsPageShowsTheNewestPartOfALargeLog) {
  TScriptedBackend output;
  int records = 0;
  // Three times the page's limit, so about two thirds must be left out. The numbers in the records
  // show which part is on the page.
  while (output.FText.size() < 3 * TZAdvRPCServer::MaxLogsPageText)
    output.FText += "record " + std::to_string(records++) + " caf\xC3\xA9\r\n";
  TOutputSwap swap(output);
  const THTTPReply page = Send("GET", "/logs/");
  ASSERT_EQ(page.Status, 200);
  ASSERT_THAT(page.Body, StartsWith(LogsPageStart));
  ASSERT_THAT(page.Body, EndsWith(LogsPageEnd));
  // Takes off the fixed frame, so that only the escaped log text remains.
  const std::string shown = page.Body.substr(
      LogsPageStart.size(), page.Body.size() - LogsPageStart.size() - LogsPageEnd.size());
  // Whole records up to the newest, about a third of the log.
  EXPECT_THAT(shown, StartsWith("record "));
  // Records count from 0, so the newest is one less than their number.
  EXPECT_THAT(shown, EndsWith("record " + std::to_string(records - 1) + " caf&#233;\r\n"));
  // Escaping lengthens the text: the two bytes of the last letter become the six of "&#233;". The
  // bound of twice the limit leaves room for that.
  EXPECT_LE(shown.size(), 2 * TZAdvRPCServer::MaxLogsPageText);
  // A quarter is a little less than the expected third, which leaves room for records cut at the
  // start.
  EXPECT_GE(CountOf(shown, "\n"), records / 4);
}

TEST_F(RPCServerTest, PageThatFailsAnswers500WithTheMessage) {
  TScriptedBackend output;
  // GetText now throws while the page is being built, so the server must turn the exception into a
  // reply.
  output.FFails = true;
  TOutputSwap swap(output);
  const THTTPReply page = Send("GET", "/logs/");
  EXPECT_EQ(page.Status, 500);
  EXPECT_EQ(page.Body, "Log unavailable");
}

// ---------------------------------------------------------------------------------------------
// Requests the HTTP server answers or drops by itself

TEST_F(RPCServerTest, RefusedAndDroppedRequestsLeaveOneErrorRecordEach) {
  Reconfigure([](TZAdvRPCServer& server) { server.SetRequestTimeout(300ms); });
  // Sends nothing at all, so the server drops it when the short time set above has passed.
  TTestConnection idle(Port());
  const std::size_t logBefore = Log().size();
  // The Host header names no loopback address, so the request is refused before it is routed or
  // logged as received.
  EXPECT_EQ(Exchange(Port(), "POST /rpc/ HTTP/1.1\r\nHost: evil.example\r\n\r\n").Status, 421);
  // A dropped connection gives no reply to wait for, so the log is watched instead.
  EXPECT_TRUE(WaitForLog(Record("ERROR", ServerSender,
                                "Dropped connection from 127.0.0.1: the request did not arrive "
                                "within 300 ms")));
  const std::string logged = Log().substr(logBefore);
  EXPECT_THAT(logged, Not(HasSubstr("Received request")));
  EXPECT_THAT(logged, HasSubstr(Record("ERROR", ServerSender,
                                       "Refused request from 127.0.0.1: POST /rpc/ HTTP/1.1: "
                                       "Host evil.example is not a loopback name")));
  // One record for the refusal and one for the drop, without a second record from the general
  // error handling.
  EXPECT_EQ(CountOf(logged, " ERROR: "), 2);
}

// ---------------------------------------------------------------------------------------------
// Limits

// Params nested `depth` levels deep around `count` ones: each one takes 2 * depth + 5 bytes of
// the indented reply.
std::string NestedEcho(int depth, int count) {
  // The count must be at least 1, as the first one is written in any case. In the reply a one
  // stands on its own line, indented by 2 * (depth + 1) blanks because the reply object adds a
  // level; with digit, comma and line break that is 2 * depth + 5, so 67 bytes at depth 31.
  std::string params = std::string(depth, '[') + "1";
  // Each further one adds the two bytes ",1", and the closing brackets add depth more.
  params.reserve(params.size() + 2 * count + depth);
  for (int i = 1; i < count; ++i) params += ",1";
  return EchoBody(1, params + std::string(depth, ']'));
}

TEST_F(RPCServerTest, RepliesOverTheCapAnswerReplyTooLarge) {
  // A body well within the request cap whose indented reply is twice the reply cap.
  const std::string body = NestedEcho(31, 2 * TZAdvRPCServer::MaxReplySize / 67);
  // Makes sure that the cap on replies is what fails: the body takes about 2 bytes where the reply
  // takes 67, so about 1 MB asks for about 33 MB.
  ASSERT_LT(body.size(), TZAdvRPCServer::MaxRequestBodySize);
  const std::size_t logBefore = Log().size();
  const TJSON reply = Call(body);
  // The id was read before the reply grew too large, so the error can carry it.
  EXPECT_EQ(reply["id"], 1);
  EXPECT_EQ(reply["result"], nullptr);
  EXPECT_EQ(reply["error"]["cls"], "ERPCReplyTooLarge");
  EXPECT_EQ(reply["error"]["dict"]["message"], "Reply too large: more than 16777216 bytes");
  EXPECT_EQ(CountOf(Log().substr(logBefore), " ERROR: "), 2);
  // A reply just within the cap is sent whole.
  const THTTPReply within =
      Send("POST", "/rpc/", NestedEcho(31, TZAdvRPCServer::MaxReplySize / 70));
  // 16777216 / 70 gives 239674 ones, and 67 bytes for each make about 16.06 million, some 96
  // percent of the cap. The check for 90 percent shows that the test comes close to it.
  EXPECT_GT(within.Body.size(), TZAdvRPCServer::MaxReplySize * 9 / 10);
  EXPECT_EQ(TJSON::parse(within.Body)["error"], nullptr);
}

// Clients that do not read keep their replies; the replies held at once stay within the
// budget, so a further large reply finds no room until such a client goes.
TEST_F(RPCServerTest, LargeRepliesFindNoRoomWhileOthersAreUnread) {
  // About 15 MB, far more than the system's socket buffers take from a client that does not
  // read.
  const std::string body = NestedEcho(31, 220000);
  // Measured from a real reply, because the budget and the expected message below need the exact
  // size.
  const std::size_t replySize = Send("POST", "/rpc/", body).Body.size();
  // With one and a half times the size, one such reply fits and a second does not while the first
  // is held.
  Reconfigure([&](TZAdvRPCServer& server) { server.SetResponseMemoryBudget(replySize * 3 / 2); });
  auto unread = std::make_unique<TTestConnection>(Port());
  unread->Send(Request(Port(), "POST", "/rpc/", body));
  ASSERT_TRUE(unread->StirsWithin(ServerLimit));  // its reply is under way and holds its room
  const std::size_t logBefore = Log().size();
  const TJSON refused = Call(body);
  EXPECT_EQ(refused["id"], 1);
  EXPECT_EQ(refused["error"]["cls"], "ERPCServerBusy");
  // The message gives the exact size that was asked for, which equals that of the first reply as
  // the bodies are the same.
  EXPECT_EQ(refused["error"]["dict"]["message"],
            "Server busy: no room for a reply of " + std::to_string(replySize) + " bytes");
  EXPECT_EQ(CountOf(Log().substr(logBefore), " ERROR: "), 2);
  EXPECT_EQ(Send("GET", "/logs/").Status, 500);  // a page reserves its room too
  // Destroying the connection is what lets go of the unread reply.
  unread.reset();
  // The room comes back once the server has seen the client go.
  const auto deadline = std::chrono::steady_clock::now() + ServerLimit;
  // The server notices the closed connection at its own pace, so the call is repeated until the
  // deadline. A refusal is a short reply, so the size alone tells the two apart.
  std::size_t answered = 0;
  while (answered != replySize && std::chrono::steady_clock::now() < deadline)
    answered = Send("POST", "/rpc/", body).Body.size();
  EXPECT_EQ(answered, replySize);
}

// A method that changes something (an installation) declares the room its reply may take; it is
// reserved before the method runs, so without room the call is refused before it runs instead of
// being answered "busy" after it ran.
TEST_F(RPCServerTest, MethodsThatDeclareTheirReplySizeAreRefusedBeforeTheyRun) {
  constexpr std::size_t budget = 1 << 20;
  Reconfigure([&](TZAdvRPCServer& server) {
    server.SetResponseMemoryBudget(budget);
    // One byte over the whole budget, so it can find no room even when nothing else is held.
    server.Methods()->FindMethod("test.block")->SetMaxReplySize(budget + 1);
    // The calls below run one after another and reserve a quarter each. If the unused part were
    // kept, four calls would use up the budget and the fifth would be refused.
    server.Methods()->FindMethod("debug.echo")->SetMaxReplySize(budget / 4);
  });
  const TJSON refused = Call(R"({"id": 3, "method": "test.block", "params": []})");
  EXPECT_EQ(refused["error"]["cls"], "ERPCServerBusy");
  // Names the method and not a size, because the reply does not exist yet when the room is
  // refused.
  EXPECT_EQ(refused["error"]["dict"]["message"], "Server busy: no room for a reply of test.block");
  // The gate was not reached, so the handler did not start and nothing needs to be released.
  EXPECT_EQ(FHandlers.Blocked(), 0);
  // A reply smaller than declared gives the rest back: calls that fit go on being answered.
  for (int id = 4; id < 10; ++id) EXPECT_EQ(Call(EchoBody(id))["error"], nullptr) << id;
}

TEST_F(RPCServerTest, CallsWithLargeBodiesTakeTurns) {
  // The padding alone is as long as the limit, so the whole body is over it. Blanks before the
  // closing brace are valid JSON and do not change the call.
  const std::string padding(TZAdvRPCServer::LargeBodySize, ' ');
  const std::string large = R"({"id": 1, "method": "test.block", "params": [])" + padding + "}";
  std::vector<std::thread> callers;
  // One call more than may run at once. The vector gets its full size before the threads start, as
  // each keeps a reference to its element.
  std::vector<THTTPReply> replies(TZAdvRPCServer::MaxLargeCalls + 1);
  for (THTTPReply& reply : replies)
    callers.emplace_back([&] { reply = Send("POST", "/rpc/", large); });
  // The assertion waits for the permitted number to be inside the method; the one left over must
  // then be waiting for its turn.
  ASSERT_TRUE(FHandlers.WaitUntilBlocked(TZAdvRPCServer::MaxLargeCalls));
  // Small calls do not wait for a turn.
  EXPECT_EQ(Call(EchoBody(4))["id"], 4);
  // Gives the last call time to enter the method if nothing held it back; without the pause the
  // count below could pass too early.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(FHandlers.Blocked(), TZAdvRPCServer::MaxLargeCalls);
  // Lets the calls inside finish, which frees a turn for the one that waits. The joins must come
  // after it, or they would wait without end.
  FHandlers.Release();
  for (std::thread& caller : callers) caller.join();
  for (const THTTPReply& reply : replies) EXPECT_EQ(TJSON::parse(reply.Body)["result"], "released");
}

// Each call's records are whole lines in the log, in their order, before its reply arrives.
TEST_F(RPCServerTest, AnswersSeveralCallsAtOnceEachLoggedBeforeItsReply) {
  // The setting is changed while the server is stopped, and it then starts again with verbose
  // records.
  FServer.SetActive(false);
  FServer.SetVerboseLogging(true);
  FServer.SetActive(true);
  constexpr int Threads = 8;
  constexpr int CallsPerThread = 25;
  // Counted by several client threads at once, hence atomic. The threads only count, and the
  // expectations are checked after the joins.
  std::atomic<int> answered = 0;
  std::atomic<int> loggedFirst = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < Threads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < CallsPerThread; ++i) {
        // Unique over all threads, as a thread makes fewer than 1000 calls: 1017 is call 17 of
        // thread 1.
        const int id = t * 1000 + i;
        const std::string params = "[\"client " + std::to_string(id) + "\"]";
        const THTTPReply reply = Send("POST", "/rpc/", EchoBody(id, params));
        // The log is read once the reply is here, so a record written only after the reply could
        // be missed and the count would fall short.
        if (Log().find("returned: " + params + "\r\n") != std::string::npos) ++loggedFirst;
        // With false as the third argument a broken reply gives a discarded value and no
        // exception, which would end the whole program if it left this thread.
        const TJSON json = TJSON::parse(reply.Body, nullptr, false);
        if (json.is_object() && json["id"] == id && json["result"] == TJSON::parse(params))
          ++answered;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered, Threads * CallsPerThread);
  EXPECT_EQ(loggedFirst, Threads * CallsPerThread);
  const std::string log = Log();
  // Samples: the first call of thread 0, one from the middle of thread 1 and the last one of
  // thread 7.
  for (int id : {0, 1017, 7024}) {
    const std::string params = "[\"client " + std::to_string(id) + "\"]";
    const std::size_t handling = log.find(Record(
        "DEBUG", ServerSender, "Handling RPC request to debug.echo with arguments: " + params));
    const std::size_t returned =
        log.find(Record("DEBUG", ServerSender, "RPC method debug.echo returned: " + params));
    ASSERT_NE(handling, std::string::npos) << id;
    EXPECT_LT(handling, returned) << id;
  }
  // Every line is one whole record: a time stamp, the channel and a level.
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = log.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(start, end - start);
    // The time stamp fills 23 characters, so the channel with its blanks starts at 23. The length
    // is checked first, because the positions after it must exist. A lone CR or LF inside, or
    // fewer than two ": " separators, would mean that records had been mixed.
    const bool whole = line.size() > 40 && line[4] == '-' && line[10] == ' ' &&
                       line.substr(23, 9) == " default " &&
                       line.find_first_of("\r\n") == std::string::npos && CountOf(line, ": ") >= 2;
    EXPECT_TRUE(whole) << line;
    start = end + 2;
  }
}

// Quick calls are answered while more slow ones run than the server has loops.
TEST_F(RPCServerTest, SlowMethodsHoldUpNoQuickOne) {
  // Six calls stay in the gate at the same time, so the quick ones below have to be answered
  // beside them.
  constexpr int Slow = 6;
  std::vector<std::thread> callers;
  // Sized before the threads start, because each writes into its own element by reference.
  std::vector<THTTPReply> replies(Slow);
  for (THTTPReply& reply : replies)
    callers.emplace_back([&] {
      reply = Send("POST", "/rpc/", R"({"id": 2, "method": "test.block", "params": []})");
    });
  // Waits until the six are inside the method; otherwise the quick calls might be answered before
  // there was anything to hold them up.
  ASSERT_TRUE(FHandlers.WaitUntilBlocked(Slow));
  // These run while the gate is still closed, so a server that had to finish a slow call first
  // could not answer them.
  for (int id = 0; id < 20; ++id) EXPECT_EQ(Call(EchoBody(id))["id"], id);
  FHandlers.Release();
  for (std::thread& caller : callers) caller.join();
  for (const THTTPReply& reply : replies) EXPECT_EQ(TJSON::parse(reply.Body)["result"], "released");
}

}  // namespace
}  // namespace zemlo
