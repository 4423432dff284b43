#include "platform/httpserver.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sysutils.h"

namespace zemlo::platform {

namespace httpserver_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Runs the hooks off the I/O threads. A thread is added whenever a task arrives while every
// thread is busy, up to the connection cap, so a call never waits for another call to end.
// Threads beyond the first few end after waiting idle for `idleLifetime`, so a burst of calls
// leaves no crowd of threads behind.
class TCallPool {
 public:
  // Threads that stay however long they are idle.
  static constexpr std::size_t KeptThreads = 4;

  TCallPool(std::size_t maxThreads, std::chrono::milliseconds idleLifetime)
      : FMaxThreads(maxThreads), FIdleLifetime(idleLifetime) {}
  ~TCallPool() { Stop(); }
  TCallPool(const TCallPool&) = delete;
  TCallPool& operator=(const TCallPool&) = delete;

  // Never blocks. When no thread can be started the task waits for a busy one.
  void Post(std::function<void()> task) {
    {
      std::lock_guard lock(FMutex);
      if (FStopping) return;
      FTasks.push_back(std::move(task));
      if (FTasks.size() > FIdle && FThreads.size() < FMaxThreads) StartThread();
    }
    FWake.notify_one();
  }

  // Drops the tasks not yet started and waits for the running ones. Once FStopping is set no
  // thread leaves FThreads any more, so the lists can be walked without the lock.
  void Stop() noexcept {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(FMutex);
      FStopping = true;
      dropped.swap(FTasks);
    }
    FWake.notify_all();
    for (std::thread& thread : FThreads) thread.join();
    FThreads.clear();
    JoinRetired();
  }

 private:
  using TThreadList = std::list<std::thread>;

  // Under FMutex, so the new thread's own entry is filled in before it can look at it.
  void StartThread() {
    JoinRetired();
    const TThreadList::iterator self = FThreads.emplace(FThreads.end());
    try {
      *self = std::thread([this, self] { Run(self); });
    } catch (const std::system_error&) {
      // Out of threads: the task runs when a busy thread is free again.
      FThreads.erase(self);
    }
  }

  // Threads that ended by themselves have returned from Run (or are about to), so joining
  // them takes no time.
  void JoinRetired() noexcept {
    for (std::thread& thread : FRetired) thread.join();
    FRetired.clear();
  }

  void Run(TThreadList::iterator self) {
    std::unique_lock lock(FMutex);
    for (;;) {
      ++FIdle;
      const bool woken =
          FWake.wait_for(lock, FIdleLifetime, [this] { return FStopping || !FTasks.empty(); });
      --FIdle;
      if (FStopping) return;
      if (!woken) {
        if (FThreads.size() <= KeptThreads) continue;
        FRetired.push_back(std::move(*self));
        FThreads.erase(self);
        return;
      }
      std::function<void()> task = std::move(FTasks.front());
      FTasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // what the task holds is released outside the lock
      lock.lock();
    }
  }

  const std::size_t FMaxThreads;
  const std::chrono::milliseconds FIdleLifetime;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FTasks;
  TThreadList FThreads;
  std::vector<std::thread> FRetired;
  std::size_t FIdle = 0;
  bool FStopping = false;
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

// The running side of an active server: the listening sockets, the I/O threads, the call pool
// and the count of open connections.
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
  TCallPool& Pool() noexcept { return FPool; }
  const std::shared_ptr<TResponseMemory>& ResponseMemory() const noexcept {
    return FResponseMemory;
  }

  void Serve(TZHTTPContext& context, const TZHTTPRequestInfo& request,
             TZHTTPResponseInfo& response) noexcept {
    FServer.ServeRequest(context, request, response);
  }
  void ReportRefusal(const TZHTTPContext& context, const std::string& reason) noexcept {
    FServer.DoRequestRefused(context, reason);
  }
  void ReportDrop(const TZHTTPContext& context) noexcept {
    FServer.DoRequestDropped(context, FRequestTimeout);
  }

  // Takes a connection slot for the next accept; at the cap, remembers the acceptor so that
  // the slot freed next resumes it, and returns false.
  bool TakeConnection(THTTPAcceptor& acceptor);
  void ReleaseConnection() noexcept;

 private:
  void RunIO() noexcept;
  void Stop() noexcept;

  TZCustomHTTPServer& FServer;
  const std::chrono::milliseconds FRequestTimeout;
  const std::size_t FMaxConnections;
  const std::string FServerSoftware;

  std::mutex FConnectionsMutex;
  std::size_t FConnections = 0;
  std::vector<THTTPAcceptor*> FWaitingAcceptors;
  bool FStopping = false;

  const std::shared_ptr<TResponseMemory> FResponseMemory;
  TCallPool FPool;
  std::optional<asio::io_context> FIO;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> FWork;
  std::vector<std::unique_ptr<THTTPAcceptor>> FAcceptors;
  std::vector<std::thread> FIOThreads;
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

// Listens on one binding and accepts connections while the connection cap allows.
class THTTPAcceptor {
 public:
  // Raises EZHTTPBindError.
  THTTPAcceptor(THTTPEngine& engine, asio::io_context& io, const TZHTTPBinding& binding)
      : FEngine(engine),
        FIO(io),
        FStrand(asio::make_strand(io)),
        FAcceptor(FStrand),
        FRetryTimer(FStrand) {
    beast::error_code error;
    const tcp::endpoint endpoint(EndpointAddress(binding), binding.Port);
    FAcceptor.open(endpoint.protocol(), error);
    if (!error) FAcceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) FAcceptor.bind(endpoint, error);
    if (!error) FAcceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) FPort = FAcceptor.local_endpoint(error).port();
    if (error) {
      throw EZHTTPBindError("Could not bind socket " + endpoint.address().to_string() + ':' +
                            std::to_string(binding.Port) + ": " + error.message());
    }
  }

  std::uint16_t Port() const noexcept { return FPort; }

  void Resume() {
    asio::post(FStrand, [this] { Accept(); });
  }

 private:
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
  std::uint16_t FPort = 0;  // the port listened on, which is every connection's local port
  tcp::endpoint FPeer;      // the client of the accept under way
};

// One connection: reads and checks one request on its strand, hands it to the call pool,
// writes the response and closes.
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
    FHead = request.method() == http::verb::head;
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
    TZHTTPRequestInfo request{FContext.RemoteIP(), ToString(parsed.method_string()),
                              RequestLine(parsed), DocumentOf(parsed.target()),
                              std::move(parsed.body())};
    FStream.expires_never();
    // Data after the request would turn a plain close into a reset.
    const bool linger = FBuffer.size() > 0;
    FEngine.Pool().Post([self = shared_from_this(), request = std::move(request), linger] {
      TZHTTPResponseInfo response;
      self->FEngine.Serve(self->FContext, request, response);
      self->Prepare(std::move(response));
      if (linger) return self->WriteOnStrand(true);
      self->WriteNow();
    });
  }

  // The refusal is reported on a call thread, so the I/O threads never wait for its receiver.
  void Refuse(int status, std::string reason) {
    FEngine.Pool().Post([self = shared_from_this(), status, reason = std::move(reason)] {
      self->FEngine.ReportRefusal(self->FContext, reason);
      self->Prepare(TZHTTPResponseInfo{status, {}, {}});
      self->WriteOnStrand(true);
    });
  }

  void Drop() {
    FEngine.Pool().Post([self = shared_from_this()] { self->FEngine.ReportDrop(self->FContext); });
  }

  void Prepare(TZHTTPResponseInfo response) {
    FResponse =
        http::response<http::string_body>(static_cast<http::status>(response.ResponseNo), FVersion);
    FResponse.keep_alive(false);
    if (!FEngine.ServerSoftware().empty())
      FResponse.set(http::field::server, FEngine.ServerSoftware());
    if (!response.ContentType.empty()) {
      FResponse.set(http::field::content_type, response.ContentType);
    } else if (!response.ContentText.empty()) {
      FResponse.set(http::field::content_type, DefaultContentType);
    }
    if (FHead) {
      FResponse.content_length(response.ContentText.size());
    } else {
      FResponse.body() = std::move(response.ContentText);
      FResponse.prepare_payload();
    }
    FSerializer.emplace(FResponse);
  }

  // On the call thread that made the response: writes what the socket takes at once, usually
  // all of it, and leaves only a rest to the connection's strand, so a call costs no further
  // thread switch. Nothing else uses the socket meanwhile: the request has been read and no
  // timer is armed.
  void WriteNow() {
    tcp::socket& socket = FStream.socket();
    beast::error_code error;
    socket.non_blocking(true, error);
    if (!error) http::write(socket, *FSerializer, error);
    if (error == asio::error::would_block) return WriteOnStrand(false);
    if (!error) socket.shutdown(tcp::socket::shutdown_send, error);
  }

  void WriteOnStrand(bool linger) {
    asio::post(FStream.get_executor(), [self = shared_from_this(), linger] {
      self->FStream.expires_after(self->FEngine.RequestTimeout());
      http::async_write(self->FStream, *self->FSerializer,
                        [self, linger](beast::error_code error, std::size_t) {
                          if (error) return;
                          if (linger) return self->Linger();
                          beast::error_code ignored;
                          self->FStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        });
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
  http::response<http::string_body> FResponse;
  std::optional<http::response_serializer<http::string_body>> FSerializer;
  bool FHead = false;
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

THTTPEngine::THTTPEngine(TZCustomHTTPServer& server)
    : FServer(server),
      FRequestTimeout(server.RequestTimeout()),
      FMaxConnections(static_cast<std::size_t>(std::max(1, server.MaxConnections()))),
      FServerSoftware(server.ServerSoftware()),
      FResponseMemory(std::make_shared<TResponseMemory>(server.ResponseMemoryBudget())),
      FPool(FMaxConnections, server.CallThreadIdleLifetime()) {
  if (server.Bindings().empty()) throw EZHTTPBindError("No binding to listen on");
  const unsigned threads =
      std::clamp(std::thread::hardware_concurrency(), 1U, TZCustomHTTPServer::MaxIOThreads);
  FIO.emplace(static_cast<int>(threads));
  FWork.emplace(FIO->get_executor());
  for (const TZHTTPBinding& binding : server.Bindings())
    FAcceptors.push_back(std::make_unique<THTTPAcceptor>(*this, *FIO, binding));
  try {
    for (unsigned i = 0; i < threads; ++i) FIOThreads.emplace_back([this] { RunIO(); });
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
    FStopping = true;
  }
  FIO->stop();
  for (std::thread& thread : FIOThreads) thread.join();
  FIOThreads.clear();
  FPool.Stop();
  FAcceptors.clear();
  FWork.reset();
  // Destroys the handlers still queued and with them the connections they hold.
  FIO.reset();
}

std::uint16_t THTTPEngine::BoundPort(std::size_t index) const {
  return index < FAcceptors.size() ? FAcceptors[index]->Port() : 0;
}

bool THTTPEngine::TakeConnection(THTTPAcceptor& acceptor) {
  std::lock_guard lock(FConnectionsMutex);
  if (FStopping) return false;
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
    if (FStopping || FWaitingAcceptors.empty()) return;
    resumed = FWaitingAcceptors.back();
    FWaitingAcceptors.pop_back();
  }
  resumed->Resume();
}

void THTTPEngine::RunIO() noexcept {
  for (;;) {
    try {
      FIO->run();
      return;
    } catch (const std::exception& error) {
      // Only exhaustion (an allocation failing) gets here; the server keeps serving.
      FServer.DoConnectionError(error);
    }
  }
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
