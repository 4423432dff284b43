// Signals: numbered records with two variant parameters, dispatched to registered handlers
// and broadcast to peers over two-way connections. The logging family talks only through them.
//
// Delivery is synchronous and the layer takes no locks: callers that share an endpoint
// between threads serialise its use themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "foundation/advutils.h"
#include "platform/object.h"
#include "platform/sysutils.h"
#include "platform/variant.h"

namespace zemlo {

// Reserved numbers. SIG_CONNECT and SIG_DISCONNECT carry a handler in their parameters
// (Param1 = code part, Param2 = object part, both as integers).
inline constexpr std::int32_t SIG_CONNECT = -30001;     // add this handler to my peers
inline constexpr std::int32_t SIG_DISCONNECT = -30002;  // remove this handler from my peers
// Never sent: a handler registered under it receives every signal its dispatcher handles.
inline constexpr std::int32_t SIG_ANY = -33333;

struct TAdvSignalRec {
  std::int32_t Signal = 0;
  TVariant Param1;
  TVariant Param2;
};

namespace advsignals_detail {

template <class>
struct TMemberFunction;
template <class R, class C, class... A>
struct TMemberFunction<R (C::*)(A...)> {
  using Class = C;
};
template <class R, class C, class... A>
struct TMemberFunction<R (C::*)(A...) noexcept> {
  using Class = C;
};

}  // namespace advsignals_detail

// A method bound to an object, called with Args. Code is the address of a thunk generated
// once per class and method, Data the object, so two references to the same method of the
// same object compare equal (SameHandler) and can travel as two integers and be rebuilt.
// Calling costs one indirect call; nothing is allocated.
template <class... Args>
class TAdvBoundMethod : public TMethod {
 public:
  TAdvBoundMethod() = default;

  // Binds `Method` to `object`. The object is converted to the method's own class first, so
  // a handler built from a derived-class pointer equals one built from the base pointer.
  template <auto Method>
  static TAdvBoundMethod Bind(
      typename advsignals_detail::TMemberFunction<decltype(Method)>::Class* object) noexcept {
    using TClassOfMethod = typename advsignals_detail::TMemberFunction<decltype(Method)>::Class;
    TAdvBoundMethod result;
    result.Code = reinterpret_cast<void*>(&Invoke<TClassOfMethod, Method>);
    result.Data = static_cast<void*>(object);
    return result;
  }

  // Rebuilds a bound method from its two parts. The parts must come from a bound method of
  // the same argument list (as the parameters of SIG_CONNECT and SIG_DISCONNECT do).
  static TAdvBoundMethod FromMethod(const TMethod& method) noexcept {
    TAdvBoundMethod result;
    result.Code = method.Code;
    result.Data = method.Data;
    return result;
  }

  // Calls the bound method; the bound method must not be empty.
  void operator()(Args... args) const { reinterpret_cast<TThunk>(Code)(Data, args...); }

  friend bool operator==(const TAdvBoundMethod& a, const TAdvBoundMethod& b) noexcept {
    return SameHandler(a, b);
  }

 private:
  using TThunk = void (*)(void* object, Args... args);

  template <class C, auto Method>
  static void Invoke(void* object, Args... args) {
    (static_cast<C*>(object)->*Method)(args...);
  }
};

class TAdvSignalDispatcher;

// The handler shapes a dispatcher can call; the number is the row's kind.
// 1: a method taking the whole record. The shape every peer of a connection has.
using TAdvSignalHandler = TAdvBoundMethod<const TAdvSignalRec&>;
// 2: a plain procedure taking the whole record.
using TAdvSignalProc = void (*)(const TAdvSignalRec& signal);
// 3: a method taking the signal number and Param1.
using TAdvSignalOneParamMethod = TAdvBoundMethod<std::int32_t, const TVariant&>;
// 4: a method taking the signal number, Param1 and Param2.
using TAdvSignalTwoParamMethod = TAdvBoundMethod<std::int32_t, const TVariant&, const TVariant&>;
// 5: a plain procedure taking the signal number and Param1.
using TAdvSignalOneParamProc = void (*)(std::int32_t signal, const TVariant& param1);
// 6: a plain procedure taking the signal number, Param1 and Param2.
using TAdvSignalTwoParamProc = void (*)(std::int32_t signal, const TVariant& param1,
                                        const TVariant& param2);
// 7: a method taking the calling dispatcher, the signal number and Param1.
using TAdvSignalDispatcherOneParamMethod =
    TAdvBoundMethod<TAdvSignalDispatcher*, std::int32_t, const TVariant&>;
// 8: a method taking the calling dispatcher, the signal number, Param1 and Param2.
using TAdvSignalDispatcherTwoParamMethod =
    TAdvBoundMethod<TAdvSignalDispatcher*, std::int32_t, const TVariant&, const TVariant&>;

// The handler of a table row; the index of the alternative held is the row's kind (0 = none).
using TAdvSignalTarget =
    std::variant<std::monostate, TAdvSignalHandler, TAdvSignalProc, TAdvSignalOneParamMethod,
                 TAdvSignalTwoParamMethod, TAdvSignalOneParamProc, TAdvSignalTwoParamProc,
                 TAdvSignalDispatcherOneParamMethod, TAdvSignalDispatcherTwoParamMethod>;

// One row of a dispatcher's table.
struct TAdvSignalEntry {
  std::int32_t Signal = 0;
  TAdvSignalTarget Handler;

  // 0 for an empty row, else 1-8 (see the handler shapes above).
  std::uint8_t Kind() const noexcept { return static_cast<std::uint8_t>(Handler.index()); }
  // True when the row holds no method code and no procedure.
  bool IsEmpty() const noexcept;
};

// Raised by a lookup that must find its row.
class EAdvSignalError : public Exception {
  ZEMLO_CLASS(EAdvSignalError, Exception)
 public:
  using Exception::Exception;
};

// An object that receives signals. The owner is the object that created it, kept for
// information only: it neither frees nor is freed by this object.
class TAdvCustomSignalHandler : public TObject {
  ZEMLO_CLASS(TAdvCustomSignalHandler, TObject)
 public:
  explicit TAdvCustomSignalHandler(TObject* owner = nullptr) noexcept : FOwner(owner) {}
  TAdvCustomSignalHandler(const TAdvCustomSignalHandler&) = delete;
  TAdvCustomSignalHandler& operator=(const TAdvCustomSignalHandler&) = delete;

  virtual void HandleSignal(const TAdvSignalRec& signal) = 0;
  // The handler that peers call to reach this object: by default its own HandleSignal.
  virtual TAdvSignalHandler GetHandler();

  TObject* Owner() const noexcept { return FOwner; }

 private:
  TObject* FOwner;
};

// Handlers in insertion order, without duplicates; a signal goes to each of them. The list
// does not own what its handlers are bound to.
class TAdvSignalHandlerList : public TAdvCustomSignalHandler {
  ZEMLO_CLASS(TAdvSignalHandlerList, TAdvCustomSignalHandler)
 public:
  using TAdvCustomSignalHandler::TAdvCustomSignalHandler;

  // Calls every handler listed when the call starts, in order, each with the caller's record
  // (which must stay unchanged until the call returns); handlers added or removed meanwhile
  // count from the next call. A handler's exception propagates and the handlers after it are
  // not called.
  void HandleSignal(const TAdvSignalRec& signal) override;

  // Appends `handler` unless an equal one is listed.
  void Add(const TAdvSignalHandler& handler);
  // Removes the equal handler, keeping the order of the rest; no effect when absent.
  void Remove(const TAdvSignalHandler& handler);
  // Position of the equal handler, or -1.
  int IndexOf(const TAdvSignalHandler& handler) const noexcept;
  int Count() const noexcept { return static_cast<int>(FHandlers.size()); }
  const TAdvSignalHandler& Items(int index) const { return FHandlers.at(index); }

 private:
  std::vector<TAdvSignalHandler> FHandlers;
};

// A table from signal numbers to handlers, at most one row per number, in registration order.
class TAdvSignalDispatcher : public TAdvCustomSignalHandler {
  ZEMLO_CLASS(TAdvSignalDispatcher, TAdvCustomSignalHandler)
 public:
  using TAdvCustomSignalHandler::TAdvCustomSignalHandler;

  // Keeps a copy of the record in CurrentSignal, then calls the SIG_ANY row's handler and the
  // record's own row's handler, in that order; a SIG_ANY row that is the only row is called
  // once even for a record numbered SIG_ANY. Each handler gets the caller's record (which must
  // stay unchanged until the call returns, so pass a copy of a CurrentSignal), so it may signal
  // this dispatcher again without disturbing its own parameters. Signals without a row are
  // ignored.
  void HandleSignal(const TAdvSignalRec& signal) override;

  // Registers the handler for `signal`, one overload per kind. A non-empty handler replaces
  // the number's row or is appended as a new row; an empty one deletes the number's row.
  void RegisterHandler(std::int32_t signal, const TAdvSignalHandler& handler);
  void RegisterHandler(std::int32_t signal, TAdvSignalProc handler);
  void RegisterHandler(std::int32_t signal, const TAdvSignalOneParamMethod& handler);
  void RegisterHandler(std::int32_t signal, const TAdvSignalTwoParamMethod& handler);
  void RegisterHandler(std::int32_t signal, TAdvSignalOneParamProc handler);
  void RegisterHandler(std::int32_t signal, TAdvSignalTwoParamProc handler);
  void RegisterHandler(std::int32_t signal, const TAdvSignalDispatcherOneParamMethod& handler);
  void RegisterHandler(std::int32_t signal, const TAdvSignalDispatcherTwoParamMethod& handler);

  // Copies the row for `signal` into `entry` and returns true. Without one: when `silent`,
  // `entry` becomes an empty row (kind 0) and the result is false; otherwise raises
  // EAdvSignalError 'Handler for signal "N" has not been found.'.
  bool FindEntry(std::int32_t signal, bool silent, TAdvSignalEntry& entry) const;

  int Count() const noexcept { return static_cast<int>(FEntries.size()); }
  // The last record handed to HandleSignal (all zero and empty before the first).
  const TAdvSignalRec& CurrentSignal() const noexcept { return FCurrentSignal; }

 private:
  void SetEntry(const TAdvSignalEntry& entry);
  // The row for `signal`, or null.
  const TAdvSignalEntry* Row(std::int32_t signal) const noexcept;
  void CallEntry(const TAdvSignalEntry& entry, const TAdvSignalRec& signal);

  TAdvSignalRec FCurrentSignal;
  std::vector<TAdvSignalEntry> FEntries;
  bool FHasAnyRow = false;  // spares most signals a second search of the table
};

// A signal endpoint with a list of peers. Links are two-way: connecting to a peer's handler
// sends that peer SIG_CONNECT with this endpoint's handler, and destroying the connection
// sends each remaining peer one SIG_DISCONNECT. A peer must stay alive while linked.
class TAdvSignalConnection : public TAdvCustomSignalHandler {
  ZEMLO_CLASS(TAdvSignalConnection, TAdvCustomSignalHandler)
 public:
  // Uses `dispatcher` without owning it (borrowed) or, when none is given, a dispatcher of
  // its own; registers the SIG_CONNECT and SIG_DISCONNECT handlers on it.
  explicit TAdvSignalConnection(TObject* owner = nullptr,
                                TAdvSignalDispatcher* dispatcher = nullptr);
  // Sends one SIG_DISCONNECT to every peer (a peer must not raise while handling it: this
  // runs in a destructor), then deletes its rows from a borrowed dispatcher, which lives on.
  ~TAdvSignalConnection() override;

  // Dispatches through the dispatcher's table.
  void HandleSignal(const TAdvSignalRec& signal) override;
  // The dispatcher's handler, which peers hold and which SIG_CONNECT/SIG_DISCONNECT carry.
  TAdvSignalHandler GetHandler() override;

  // Links this connection and `peer` both ways; an empty handler is ignored, a listed one
  // stays listed once.
  void Connect(const TAdvSignalHandler& peer);
  // Undoes Connect on both sides; an empty handler is ignored.
  void Disconnect(const TAdvSignalHandler& peer);

  TAdvSignalDispatcher& Dispatcher() const noexcept { return *FDispatcher; }
  bool Borrowed() const noexcept { return FOwnDispatcher == nullptr; }
  const TAdvSignalHandlerList& Peers() const noexcept { return *FPeers; }
  // Sends the record to every peer in connection order.
  void Broadcast(const TAdvSignalRec& signal) { FPeers->HandleSignal(signal); }

 private:
  void PeerConnected(const TAdvSignalRec& signal);
  void PeerDisconnected(const TAdvSignalRec& signal);
  TAdvSignalHandler PeerConnectedHandler();
  TAdvSignalHandler PeerDisconnectedHandler();
  // Deletes the row for `signal` when it still holds `own` (the user may have replaced it).
  void UnregisterOwnRow(std::int32_t signal, const TAdvSignalHandler& own);

  std::unique_ptr<TAdvSignalDispatcher> FOwnDispatcher;
  TAdvSignalDispatcher* FDispatcher;
  std::unique_ptr<TAdvSignalHandlerList> FPeers;
};

// A dispatcher with a connection of its own: its table holds the SIG_CONNECT and
// SIG_DISCONNECT rows next to its user's rows, and signals sent to its handler are dispatched
// through that table.
class TAdvSignalReceiver : public TAdvSignalDispatcher {
  ZEMLO_CLASS(TAdvSignalReceiver, TAdvSignalDispatcher)
 public:
  explicit TAdvSignalReceiver(TObject* owner = nullptr);
  // Unlinks from every peer first (one SIG_DISCONNECT each), then drops the table.
  ~TAdvSignalReceiver() override;

  TAdvSignalHandler GetHandler() override;

  void Connect(const TAdvSignalHandler& peer) { FConnection->Connect(peer); }
  void Disconnect(const TAdvSignalHandler& peer) { FConnection->Disconnect(peer); }
  // Connects to the handler of `channel` (any endpoint: channel, receiver, connection).
  void ConnectTo(TAdvCustomSignalHandler& channel) { Connect(channel.GetHandler()); }
  // Sends the record to every peer in connection order.
  void Broadcast(const TAdvSignalRec& signal) { FConnection->Broadcast(signal); }

  const TAdvSignalHandlerList& Peers() const noexcept { return FConnection->Peers(); }

 private:
  std::unique_ptr<TAdvSignalConnection> FConnection;
};

// The endpoint that the logging family's objects own.
class TAdvSignalChannel : public TAdvSignalReceiver {
  ZEMLO_CLASS(TAdvSignalChannel, TAdvSignalReceiver)
 public:
  using TAdvSignalReceiver::TAdvSignalReceiver;
};

// A record for `signal` carrying `handler` in its parameters, as SIG_CONNECT and
// SIG_DISCONNECT do.
TAdvSignalRec MakeHandlerSignal(std::int32_t signal, const TAdvSignalHandler& handler);
// The handler carried by such a record.
TAdvSignalHandler HandlerFromSignal(const TAdvSignalRec& signal) noexcept;

}  // namespace zemlo
