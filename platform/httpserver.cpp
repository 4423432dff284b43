#include "platform/httpserver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/listeningsockets.h"
#include "platform/sysutils.h"

namespace zemlo::platform {

namespace httpserver_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One event loop: the connections it accepted, each served start to end by the thread that
// runs it. Only while a thread whose hook was handed over finishes that hook's connection do
// two threads run it, so the connections keep their strands.
struct THTTPLoop {
  asio::io_context IO;
  asio::executor_work_guard<asio::io_context::executor_type> Work{IO.get_executor()};
};

// A thread that runs a loop. HookStart is the steady-clock time at which its running hook
// started, NoHook between hooks, and HandedOver once the watch has taken the loop from it.
struct TLoopThread {
  static constexpr std::int64_t NoHook = 0;
  static constexpr std::int64_t HandedOver = -1;

  explicit TLoopThread(THTTPLoop& loop) : Loop(loop) {}

  THTTPLoop& Loop;
  std::thread Thread;
  std::atomic<std::int64_t> HookStart{NoHook};
  bool Replaced = false;  // under the engine's threads mutex: another thread now runs the loop
  bool Leaving = false;   // the thread's own: ends once its current handler returns
};

// The room that response bodies take, shared by every connection of a server: a reservation
// that does not fit is refused at once, so clients that do not read cannot make the server hold
// more than the budget, whatever their number, and no call waits on them.
class TResponseMemory {
 public:
  explicit TResponseMemory(std::size_t budget) : FBudget(budget) {}

  // Sets the room `held` by one connection to `size`; false when that does not fit.
  bool Reserve(std::size_t& held, std::size_t size) {
    std::lock_guard lock(FMutex);
    if (FUsed - held + size > FBudget) return false;
    FUsed = FUsed - held + size;
    held = size;
    return true;
  }

  void Release(std::size_t& held) noexcept { Reserve(held, 0); }

 private:
  const std::size_t FBudget;
  std::mutex FMutex;
  std::size_t FUsed = 0;
};

class THTTPAcceptor;

// The running side of an active server: the loops with their threads and listening sockets,
// the watch that hands over the loops of long hooks, and the count of open connections.
class THTTPEngine {
 public:
  // Listens on every binding; raises EZHTTPBindError.
  explicit THTTPEngine(TZCustomHTTPServer& server);
  ~THTTPEngine();
  THTTPEngine(const THTTPEngine&) = delete;
  THTTPEngine& operator=(const THTTPEngine&) = delete;

  std::uint16_t BoundPort(std::size_t index) const;
  std::chrono::milliseconds RequestTimeout() const noexcept { return FRequestTimeout; }
  const std::string& ServerSoftware() const noexcept { return FServerSoftware; }
  const std::shared_ptr<TResponseMemory>& ResponseMemory() const noexcept {
    return FResponseMemory;
  }

  // On a loop thread, each as one hook (see RunHook).
  void Serve(TZHTTPContext& context, const TZHTTPRequestInfo& request,
             TZHTTPResponseInfo& response) noexcept {
    RunHook([&] { FServer.ServeRequest(context, request, response); });
  }
  void ReportRefusal(const TZHTTPContext& context, const std::string& reason) noexcept {
    RunHook([&] { FServer.DoRequestRefused(context, reason); });
  }
  void ReportDrop(const TZHTTPContext& context) noexcept {
    RunHook([&] { FServer.DoRequestDropped(context, FRequestTimeout); });
  }

  // Takes a connection slot for the next accept; at the cap, remembers the acceptor so that
  // the slot freed next resumes it, and returns false.
  bool TakeConnection(THTTPAcceptor& acceptor);
  void ReleaseConnection() noexcept;

 private:
  // Runs a hook that raises nothing on the calling loop thread, in view of the watch.
  template <class THook>
  void RunHook(const THook& hook) noexcept;
  void WakeWatch() noexcept;
  // The watch's thread: every HookHandOverDelay while hooks run, it gives the loop of each hook
  // running that long to a new thread. It sleeps while no hook runs.
  void Watch() noexcept;
  // Under FThreadsMutex.
  bool HandOverLongHooks();
  bool AnyHookRunning() const noexcept;
  void StartThread(THTTPLoop& loop);
  void JoinRetired() noexcept;
  void RunLoop(TLoopThread& self) noexcept;
  void Retire(TLoopThread& self) noexcept;
  void Stop() noexcept;

  TZCustomHTTPServer& FServer;
  const std::chrono::milliseconds FRequestTimeout;
  const std::size_t FMaxConnections;
  const std::string FServerSoftware;

  std::mutex FConnectionsMutex;
  std::size_t FConnections = 0;
  std::vector<THTTPAcceptor*> FWaitingAcceptors;
  bool FAcceptStopped = false;

  const std::shared_ptr<TResponseMemory> FResponseMemory;
  std::vector<std::unique_ptr<THTTPLoop>> FLoops;
  // The first of each binding listens on the first loop; the others accept on its copies.
  std::vector<std::unique_ptr<THTTPAcceptor>> FAcceptors;
  std::size_t FBindingCount = 0;

  // Once FStopping is set no thread leaves FThreads any more, so Stop walks it unlocked.
  std::mutex FThreadsMutex;
  std::list<TLoopThread> FThreads;
  std::vector<std::thread> FRetired;
  bool FStopping = false;
  std::condition_variable FWatchWake;
  std::atomic<bool> FWatchAsleep = false;
  std::thread FWatch;
};

namespace {

constexpr std::string_view DefaultContentType = "text/html; charset=ISO-8859-1";
// The most the server reads at once while lingering after a response.
constexpr std::size_t LingerReadSize = 4096;

std::string ToString(std::string_view text) { return std::string(text); }

bool IsDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits "name[:port]" or "[v6]:port"; false when the text has another shape.
bool SplitHostPort(std::string_view text, std::string_view& name,
                   std::optional<std::string_view>& port) {
  std::size_t nameEnd;
  if (text.starts_with('[')) {
    nameEnd = text.find(']');
    if (nameEnd == std::string_view::npos) return false;
    ++nameEnd;
  } else {
    nameEnd = std::min(text.find(':'), text.size());
  }
  name = text.substr(0, nameEnd);
  const std::string_view rest = text.substr(nameEnd);
  if (rest.empty()) return true;
  if (!rest.starts_with(':') || !IsDigits(rest.substr(1)) || rest.size() > 6) return false;
  port = rest.substr(1);
  return true;
}

bool IsLoopbackName(std::string_view name) {
  return beast::iequals(name, "127.0.0.1") || beast::iequals(name, "localhost") || name == "[::1]";
}

bool IsLoopbackHost(std::string_view host) {
  std::string_view name;
  std::optional<std::string_view> port;
  return SplitHostPort(host, name, port) && IsLoopbackName(name);
}

// "http://" and a loopback name with the server's port (or none, for port 80).
bool IsOwnOrigin(std::string_view origin, std::uint16_t serverPort) {
  constexpr std::string_view scheme = "http://";
  if (origin.size() < scheme.size() || !beast::iequals(origin.substr(0, scheme.size()), scheme))
    return false;
  std::string_view name;
  std::optional<std::string_view> port;
  if (!SplitHostPort(origin.substr(scheme.size()), name, port) || !IsLoopbackName(name))
    return false;
  return port ? *port == std::to_string(serverPort) : serverPort == 80;
}

std::string AddressText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

std::string RequestLine(const http::request<http::string_body>& request) {
  const unsigned version = request.version();
  return ToString(request.method_string()) + ' ' + ToString(request.target()) + " HTTP/" +
         std::to_string(version / 10) + '.' + std::to_string(version % 10);
}

std::string DocumentOf(std::string_view target) {
  return ToString(target.substr(0, target.find('?')));
}

bool IsMalformedRequest(const beast::error_code& error) {
  return error.category() == http::make_error_code(http::error::bad_target).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

}  // namespace

// Accepts on one binding for one loop while the connection cap allows: the first loop's
// acceptor listens; those of the other loops watch copies of its socket.
class THTTPAcceptor {
 public:
  // Listens; raises EZHTTPBindError.
  THTTPAcceptor(THTTPEngine& engine, THTTPLoop& loop, const TZHTTPBinding& binding)
      : THTTPAcceptor(engine, loop) {
    beast::error_code error;
    const tcp::endpoint endpoint(EndpointAddress(binding), binding.Port);
    FProtocol = endpoint.protocol();
    FAcceptor.open(FProtocol, error);
    if (!error) FAcceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) FAcceptor.bind(endpoint, error);
    if (!error) FAcceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) FPort = FAcceptor.local_endpoint(error).port();
    if (error) {
      throw EZHTTPBindError("Could not bind socket " + endpoint.address().to_string() + ':' +
                            std::to_string(binding.Port) + ": " + error.message());
    }
  }

  // Accepts on `copy`, a copy of the listening acceptor's socket; raises EZHTTPBindError.
  THTTPAcceptor(THTTPEngine& engine, THTTPLoop& loop, std::intptr_t copy,
                const THTTPAcceptor& listening)
      : THTTPAcceptor(engine, loop) {
    FProtocol = listening.FProtocol;
    FPort = listening.FPort;
    beast::error_code error;
    FAcceptor.assign(FProtocol, static_cast<tcp::acceptor::native_handle_type>(copy), error);
    if (error) throw EZHTTPBindError("Could not watch the listening socket: " + error.message());
  }

  std::uint16_t Port() const noexcept { return FPort; }
  std::intptr_t Socket() noexcept { return static_cast<std::intptr_t>(FAcceptor.native_handle()); }

  void Resume() {
    asio::post(FStrand, [this] { Accept(); });
  }

 private:
  THTTPAcceptor(THTTPEngine& engine, THTTPLoop& loop)
      : FEngine(engine),
        FIO(loop.IO),
        FStrand(asio::make_strand(loop.IO)),
        FAcceptor(FStrand),
        FRetryTimer(FStrand) {}

  static asio::ip::address EndpointAddress(const TZHTTPBinding& binding) {
    if (binding.IP.empty()) return asio::ip::address_v4::any();
    beast::error_code error;
    const asio::ip::address address = asio::ip::make_address(binding.IP, error);
    if (error) throw EZHTTPBindError("Not an IP address: " + binding.IP);
    return address;
  }

  void Accept() {
    if (!FEngine.TakeConnection(*this)) return;
    FAcceptor.async_accept(asio::make_strand(FIO), FPeer,
                           [this](beast::error_code error, tcp::socket socket) {
                             OnAccept(error, std::move(socket));
                           });
  }

  void OnAccept(beast::error_code error, tcp::socket socket);

  void RetryLater() {
    FRetryTimer.expires_after(TZCustomHTTPServer::AcceptRetryDelay);
    FRetryTimer.async_wait([this](beast::error_code error) {
      if (!error) Accept();
    });
  }

  THTTPEngine& FEngine;
  asio::io_context& FIO;
  asio::strand<asio::io_context::executor_type> FStrand;
  tcp::acceptor FAcceptor;
  asio::steady_timer FRetryTimer;
  tcp FProtocol = tcp::v4();
  std::uint16_t FPort = 0;  // the port listened on, which is every connection's local port
  tcp::endpoint FPeer;      // the client of the accept under way
};

// One connection: reads and checks one request on its strand, runs the hook, writes the response
// and closes.
class THTTPSession : public std::enable_shared_from_this<THTTPSession> {
 public:
  // Owns one of the engine's connection slots.
  THTTPSession(THTTPEngine& engine, tcp::socket socket, const tcp::endpoint& peer,
               std::uint16_t localPort)
      : FEngine(engine),
        FStream(std::move(socket)),
        FContext(AddressText(peer.address()), peer.port(), localPort, engine.ResponseMemory()) {}
  ~THTTPSession() { FEngine.ReleaseConnection(); }
  THTTPSession(const THTTPSession&) = delete;
  THTTPSession& operator=(const THTTPSession&) = delete;

  void Start() {
    asio::dispatch(FStream.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
  }

 private:
  void ReadHeader() {
    FStream.expires_after(FEngine.RequestTimeout());
    FParser.header_limit(static_cast<std::uint32_t>(TZCustomHTTPServer::MaxRequestHeaderSize));
    FParser.body_limit(TZCustomHTTPServer::MaxRequestBodySize);
    http::async_read_header(FStream, FBuffer, FParser,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              self->OnHeader(error);
                            });
  }

  void OnHeader(beast::error_code error) {
    if (error) return OnReadFailed(error);
    const http::request<http::string_body>& request = FParser.get();
    FHeadRequest = request.method() == http::verb::head;
    FVersion = request.version();
    if (std::optional<std::string> reason = HeaderRefusal(request)) return Refuse(421, *reason);
    if (std::optional<std::string> reason = OriginRefusal(request)) return Refuse(403, *reason);
    if (HasUndeclaredBody(request)) {
      return Refuse(411, RequestLine(request) + ": body without a declared length");
    }
    if (FParser.is_done()) return Serve();
    if (FVersion >= 11 && beast::iequals(request[http::field::expect], "100-continue")) {
      return WriteContinue();
    }
    ReadBody();
  }

  std::optional<std::string> HeaderRefusal(const http::request<http::string_body>& request) const {
    const auto [first, last] = request.equal_range(http::field::host);
    for (auto field = first; field != last; ++field) {
      if (!IsLoopbackHost(field->value())) {
        return RequestLine(request) + ": Host " + ToString(field->value()) +
               " is not a loopback name";
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> OriginRefusal(const http::request<http::string_body>& request) const {
    const auto [first, last] = request.equal_range(http::field::origin);
    for (auto field = first; field != last; ++field) {
      if (!IsOwnOrigin(field->value(), FContext.LocalPort())) {
        return RequestLine(request) + ": Origin " + ToString(field->value()) +
               " is not the server's own origin";
      }
    }
    return std::nullopt;
  }

  // A POST or PUT without Content-Length or chunked coding whose data already follows.
  bool HasUndeclaredBody(const http::request<http::string_body>& request) const {
    const bool sendsBody =
        request.method() == http::verb::post || request.method() == http::verb::put;
    return sendsBody && !FParser.content_length() && !FParser.chunked() && FBuffer.size() > 0;
  }

  void WriteContinue() {
    FContinue = http::response<http::empty_body>(http::status::continue_, FVersion);
    http::async_write(FStream, FContinue,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        if (!error) self->ReadBody();
                      });
  }

  void ReadBody() {
    http::async_read(FStream, FBuffer, FParser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) return self->OnReadFailed(error);
                       self->Serve();
                     });
  }

  void OnReadFailed(beast::error_code error) {
    const std::string line = FParser.is_header_done() ? RequestLine(FParser.get()) + ": " : "";
    if (error == http::error::body_limit) {
      return Refuse(413, line + "body larger than " +
                             std::to_string(TZCustomHTTPServer::MaxRequestBodySize) + " bytes");
    }
    if (error == http::error::header_limit) {
      return Refuse(431, "header larger than " +
                             std::to_string(TZCustomHTTPServer::MaxRequestHeaderSize) + " bytes");
    }
    if (error == beast::error::timeout) return Drop();
    if (IsMalformedRequest(error))
      return Refuse(400, line + "malformed request: " + error.message());
    // Otherwise the client closed or reset the connection: nothing to answer.
  }

  void Serve() {
    http::request<http::string_body> parsed = FParser.release();
    const TZHTTPRequestInfo request{FContext.RemoteIP(), ToString(parsed.method_string()),
                                    RequestLine(parsed), DocumentOf(parsed.target()),
                                    std::move(parsed.body())};
    FStream.expires_never();
    TZHTTPResponseInfo response;
    FEngine.Serve(FContext, request, response);
    Prepare(std::move(response));
    // Data after the request would turn a plain close into a reset.
    Write(FBuffer.size() > 0);
  }

  void Refuse(int status, const std::string& reason) {
    FStream.expires_never();
    FEngine.ReportRefusal(FContext, reason);
    Prepare(TZHTTPResponseInfo{status, {}, {}});
    Write(true);
  }

  void Drop() { FEngine.ReportDrop(FContext); }

  // The status line and header fields in one text, which goes out with the body in one write.
  void Prepare(TZHTTPResponseInfo response) {
    const auto status = static_cast<http::status>(response.ResponseNo);
    const bool bodiless = response.ResponseNo < 200 || status == http::status::no_content ||
                          status == http::status::not_modified;
    std::string_view contentType = response.ContentType;
    if (contentType.empty() && !response.ContentText.empty()) contentType = DefaultContentType;
    FHead.clear();
    FHead.append(FVersion >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ")
        .append(std::to_string(response.ResponseNo))
        .append(1, ' ')
        .append(http::obsolete_reason(status))
        .append("\r\n");
    // HTTP/1.0 closes after the response unless asked otherwise.
    if (FVersion >= 11) FHead.append("Connection: close\r\n");
    AppendField("Server", FEngine.ServerSoftware());
    AppendField("Content-Type", contentType);
    if (!bodiless) AppendField("Content-Length", std::to_string(response.ContentText.size()));
    FHead.append("\r\n");
    if (!FHeadRequest && !bodiless) FBody = std::move(response.ContentText);
  }

  void AppendField(std::string_view name, std::string_view value) {
    if (value.empty()) return;
    FHead.append(name).append(": ").append(value).append("\r\n");
  }

  // Usually the socket takes the whole response at once, within the initiating call. Without
  // lingering the connection ends with the session, right after the write: closing the socket
  // sends the FIN.
  void Write(bool linger) {
    FStream.expires_after(FEngine.RequestTimeout());
    const std::array<asio::const_buffer, 2> response{asio::buffer(FHead), asio::buffer(FBody)};
    asio::async_write(FStream, response,
                      [self = shared_from_this(), linger](beast::error_code error, std::size_t) {
                        if (!error && linger) self->Linger();
                      });
  }

  // Closes the sending side, then reads and discards until the client closes too or
  // LingerTimeout passes, so unread request data never turns the close into a reset that
  // could destroy the response before the client reads it.
  void Linger() {
    beast::error_code ignored;
    FStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    FStream.expires_after(TZCustomHTTPServer::LingerTimeout);
    FBuffer.clear();
    Discard();
  }

  void Discard() {
    FStream.async_read_some(FBuffer.prepare(LingerReadSize),
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (!error) self->Discard();
                            });
  }

  THTTPEngine& FEngine;
  beast::tcp_stream FStream;
  TZHTTPContext FContext;
  beast::flat_buffer FBuffer;
  http::request_parser<http::string_body> FParser;
  http::response<http::empty_body> FContinue;
  std::string FHead;
  std::string FBody;
  bool FHeadRequest = false;
  unsigned FVersion = 11;
};

void THTTPAcceptor::OnAccept(beast::error_code error, tcp::socket socket) {
  if (error) {
    FEngine.ReleaseConnection();
    if (error == asio::error::operation_aborted) return;
    // A client that gave up before being accepted costs nothing; running out of descriptors
    // is waited out instead of spinning.
    if (error == asio::error::connection_aborted) return Accept();
    return RetryLater();
  }
  std::make_shared<THTTPSession>(FEngine, std::move(socket), FPeer, FPort)->Start();
  Accept();
}

namespace {

// The loop thread of the calling thread, which runs its hooks.
thread_local TLoopThread* CurrentLoopThread = nullptr;

std::int64_t SteadyNow() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

THTTPEngine::THTTPEngine(TZCustomHTTPServer& server)
    : FServer(server),
      FRequestTimeout(server.RequestTimeout()),
      FMaxConnections(static_cast<std::size_t>(std::max(1, server.MaxConnections()))),
      FServerSoftware(server.ServerSoftware()),
      FResponseMemory(std::make_shared<TResponseMemory>(server.ResponseMemoryBudget())) {
  if (server.Bindings().empty()) throw EZHTTPBindError("No binding to listen on");
  const unsigned loops =
      std::clamp(std::thread::hardware_concurrency(), 1U, TZCustomHTTPServer::MaxIOThreads);
  try {
    FLoops.push_back(std::make_unique<THTTPLoop>());
    for (const TZHTTPBinding& binding : server.Bindings())
      FAcceptors.push_back(std::make_unique<THTTPAcceptor>(*this, *FLoops[0], binding));
    FBindingCount = FAcceptors.size();
    for (std::size_t i = 0; i < FBindingCount; ++i) {
      const std::vector<std::intptr_t> copies =
          ListeningSocketCopies(FAcceptors[i]->Socket(), loops - 1);
      for (std::size_t loop = 1; loop <= copies.size(); ++loop) {
        if (FLoops.size() == loop) FLoops.push_back(std::make_unique<THTTPLoop>());
        FAcceptors.push_back(std::make_unique<THTTPAcceptor>(*this, *FLoops[loop], copies[loop - 1],
                                                             *FAcceptors[i]));
      }
    }
    std::lock_guard lock(FThreadsMutex);
    for (const std::unique_ptr<THTTPLoop>& loop : FLoops) StartThread(*loop);
    FWatch = std::thread([this] { Watch(); });
  } catch (const EOSError& error) {
    Stop();
    throw EZHTTPBindError(std::string("Could not share the listening socket: ") + error.what());
  } catch (...) {
    Stop();
    throw;
  }
  for (const std::unique_ptr<THTTPAcceptor>& acceptor : FAcceptors) acceptor->Resume();
}

THTTPEngine::~THTTPEngine() { Stop(); }

void THTTPEngine::Stop() noexcept {
  {
    std::lock_guard lock(FConnectionsMutex);
    FAcceptStopped = true;
  }
  {
    std::lock_guard lock(FThreadsMutex);
    FStopping = true;
  }
  FWatchWake.notify_all();
  if (FWatch.joinable()) FWatch.join();
  for (const std::unique_ptr<THTTPLoop>& loop : FLoops) loop->IO.stop();
  for (TLoopThread& thread : FThreads) thread.Thread.join();
  FThreads.clear();
  JoinRetired();
  FAcceptors.clear();
  // Destroys the handlers still queued and with them the connections they hold.
  FLoops.clear();
}

std::uint16_t THTTPEngine::BoundPort(std::size_t index) const {
  return index < FBindingCount ? FAcceptors[index]->Port() : 0;
}

bool THTTPEngine::TakeConnection(THTTPAcceptor& acceptor) {
  std::lock_guard lock(FConnectionsMutex);
  if (FAcceptStopped) return false;
  if (FConnections < FMaxConnections) {
    ++FConnections;
    return true;
  }
  FWaitingAcceptors.push_back(&acceptor);
  return false;
}

void THTTPEngine::ReleaseConnection() noexcept {
  THTTPAcceptor* resumed = nullptr;
  {
    std::lock_guard lock(FConnectionsMutex);
    --FConnections;
    if (FAcceptStopped || FWaitingAcceptors.empty()) return;
    resumed = FWaitingAcceptors.back();
    FWaitingAcceptors.pop_back();
  }
  resumed->Resume();
}

// The hook's start is published before the watch's sleep is looked at, and the watch says it
// sleeps before it looks at the hooks (both sequentially consistent), so a hook that starts
// as the watch falls asleep is seen by one side or the other.
template <class THook>
void THTTPEngine::RunHook(const THook& hook) noexcept {
  TLoopThread& self = *CurrentLoopThread;
  self.HookStart.store(std::max<std::int64_t>(SteadyNow(), 1));
  if (FWatchAsleep.load()) WakeWatch();
  hook();
  if (self.HookStart.exchange(TLoopThread::NoHook) == TLoopThread::HandedOver) {
    // The watch decides under the lock whether the new thread could be started.
    std::lock_guard lock(FThreadsMutex);
    self.Leaving = self.Replaced;
  }
}

void THTTPEngine::WakeWatch() noexcept {
  {
    std::lock_guard lock(FThreadsMutex);
    FWatchAsleep = false;
  }
  FWatchWake.notify_one();
}

void THTTPEngine::Watch() noexcept {
  // Looks that found no hook running in a row before the watch sleeps: about a second's worth.
  constexpr int IdleLooks = 200;
  int idleLooks = 0;
  std::unique_lock lock(FThreadsMutex);
  while (!FStopping) {
    idleLooks = HandOverLongHooks() ? 0 : idleLooks + 1;
    if (idleLooks < IdleLooks) {
      FWatchWake.wait_for(lock, TZCustomHTTPServer::HookHandOverDelay);
      continue;
    }
    FWatchAsleep = true;
    if (!AnyHookRunning()) {
      FWatchWake.wait(lock, [this] { return FStopping || !FWatchAsleep; });
    }
    FWatchAsleep = false;
    idleLooks = 0;
  }
}

// True when a hook was running.
bool THTTPEngine::HandOverLongHooks() {
  const std::int64_t now = SteadyNow();
  const std::int64_t delay =
      std::chrono::duration_cast<std::chrono::nanoseconds>(TZCustomHTTPServer::HookHandOverDelay)
          .count();
  bool running = false;
  for (TLoopThread& thread : FThreads) {
    std::int64_t start = thread.HookStart.load();
    if (start <= TLoopThread::NoHook) continue;
    running = true;
    if (now - start < delay ||
        !thread.HookStart.compare_exchange_strong(start, TLoopThread::HandedOver)) {
      continue;
    }
    try {
      StartThread(thread.Loop);
      thread.Replaced = true;
    } catch (const std::system_error&) {
      // Out of threads: the loop waits for its hook; the thread goes on serving it.
    }
  }
  return running;
}

bool THTTPEngine::AnyHookRunning() const noexcept {
  return std::any_of(FThreads.begin(), FThreads.end(), [](const TLoopThread& thread) {
    return thread.HookStart.load() > TLoopThread::NoHook;
  });
}

// Under FThreadsMutex, so the new thread's entry is complete before it can look at it.
void THTTPEngine::StartThread(THTTPLoop& loop) {
  JoinRetired();
  TLoopThread& thread = FThreads.emplace_back(loop);
  try {
    thread.Thread = std::thread([this, &thread] { RunLoop(thread); });
  } catch (...) {
    FThreads.pop_back();
    throw;
  }
}

// Threads that ended by themselves have returned from RunLoop (or are about to), so joining
// them takes no time.
void THTTPEngine::JoinRetired() noexcept {
  for (std::thread& thread : FRetired) thread.join();
  FRetired.clear();
}

void THTTPEngine::RunLoop(TLoopThread& self) noexcept {
  CurrentLoopThread = &self;
  asio::io_context& io = self.Loop.IO;
  while (!self.Leaving) {
    try {
      if (io.run_one() == 0) return;  // stopped
    } catch (const std::exception& error) {
      // Only exhaustion (an allocation failing) gets here; the loop keeps serving.
      FServer.DoConnectionError(error);
    }
  }
  // Handlers this thread queued last wait in the loop's queue, unseen by the thread that now
  // runs it while that one waits for events: a post from outside the loop wakes it.
  asio::post(io, [] {});
  Retire(self);
}

void THTTPEngine::Retire(TLoopThread& self) noexcept {
  std::lock_guard lock(FThreadsMutex);
  if (FStopping) return;
  FRetired.push_back(std::move(self.Thread));
  FThreads.remove_if([&self](const TLoopThread& thread) { return &thread == &self; });
}

}  // namespace httpserver_detail

// ---------------------------------------------------------------------------------------------
// TZHTTPContext

TZHTTPContext::TZHTTPContext(std::string remoteIP, std::uint16_t remotePort,
                             std::uint16_t localPort,
                             std::shared_ptr<httpserver_detail::TResponseMemory> responseMemory)
    : FRemoteIP(std::move(remoteIP)),
      FRemotePort(remotePort),
      FLocalPort(localPort),
      FResponseMemory(std::move(responseMemory)) {}

TZHTTPContext::~TZHTTPContext() {
  if (FResponseMemory) FResponseMemory->Release(FReservedResponseMemory);
}

bool TZHTTPContext::ReserveResponseMemory(std::size_t size) {
  return !FResponseMemory || FResponseMemory->Reserve(FReservedResponseMemory, size);
}

// ---------------------------------------------------------------------------------------------
// TZCustomHTTPServer

TZCustomHTTPServer::TZCustomHTTPServer(TComponent* owner) : TComponent(owner) {}

TZCustomHTTPServer::~TZCustomHTTPServer() { SetActive(false); }

std::uint16_t TZCustomHTTPServer::BoundPort(std::size_t index) const {
  return FEngine ? FEngine->BoundPort(index) : 0;
}

void TZCustomHTTPServer::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    FEngine = std::make_unique<httpserver_detail::THTTPEngine>(*this);
  } else {
    FEngine.reset();
  }
}

namespace {

// HEAD, GET and POST go to the GET hook; every other method to the other-methods hook.
bool IsGetHookCommand(std::string_view command) {
  return command == "GET" || command == "HEAD" || command == "POST";
}

constexpr int FirstStatus = 100;
constexpr int LastStatus = 999;

}  // namespace

void TZCustomHTTPServer::ServeRequest(TZHTTPContext& context, const TZHTTPRequestInfo& request,
                                      TZHTTPResponseInfo& response) noexcept {
  try {
    if (IsGetHookCommand(request.Command)) {
      DoCommandGet(context, request, response);
    } else {
      DoCommandOther(context, request, response);
    }
    if (response.ResponseNo < FirstStatus || response.ResponseNo > LastStatus)
      throw EConvertError("Invalid response number " + std::to_string(response.ResponseNo));
  } catch (const std::exception& error) {
    response = TZHTTPResponseInfo{500, {}, error.what()};
  } catch (...) {
    response = TZHTTPResponseInfo{500, {}, "Unknown exception"};
  }
}

}  // namespace zemlo::platform
