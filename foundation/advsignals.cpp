/*
 * Carries signals between linked endpoints and routes each one to the handler registered for its
 * number. A connection pairs a dispatcher, which holds one row per signal, with a list of peers.
 * SIG_CONNECT and SIG_DISCONNECT are ordinary signals whose rows edit that list, so linking takes
 * the same path as other traffic. A handler travels inside a signal as its code and data pointers,
 * and peers are found again by comparing handlers. Both the list and the dispatcher copy what they
 * are about to call, because handlers may change the tables while they run. No lock is taken here,
 * so callers must serialise access.
 */
#include "foundation/advsignals.h"

#include <algorithm>
#include <array>
#include <span>
#include <type_traits>

#include "foundation/urformat.h"

namespace zemlo {

namespace {

// A broadcast copies up to this many peers onto the stack, so the usual broadcast (the logger
// has two or three peers) allocates nothing; longer lists are copied to the heap.
constexpr std::size_t kInlinePeers = 8;

// A handler as a broadcast copies it. Unlike TAdvSignalHandler it has no default value, so the
// room on the stack for a broadcast's peers is not filled with empty handlers before the copy.
struct TPeerCopy {
  void* Code;
  void* Data;
};

// Calls the peers in order on the caller's thread. An exception from one peer ends the broadcast,
// and the peers after it do not get the signal.
void CallEach(std::span<const TPeerCopy> peers, const TAdvSignalRec& signal) {
  for (const TPeerCopy& peer : peers) TAdvSignalHandler::FromMethod({peer.Code, peer.Data})(signal);
}

// Tells for each handler shape whether there is nothing to call. The template is limited to
// pointers because it would otherwise match a method type exactly and win over the conversion to
// TMethod.
struct TEmptyTest {
  bool operator()(std::monostate) const noexcept { return true; }
  bool operator()(const TMethod& method) const noexcept { return method.IsEmpty(); }
  template <class TProcedure>
  requires std::is_pointer_v<TProcedure>
  bool operator()(TProcedure procedure) const noexcept { return procedure == nullptr; }
};

}  // namespace

bool TAdvSignalEntry::IsEmpty() const noexcept { return std::visit(TEmptyTest{}, Handler); }

// Packs the code pointer into Param1 and the data pointer into Param2. HandlerFromSignal must
// unpack them in the same order, or the rebuilt handler would equal no stored peer.
TAdvSignalRec MakeHandlerSignal(std::int32_t signal, const TAdvSignalHandler& handler) {
  return {signal, TVariant::FromPointer(handler.Code), TVariant::FromPointer(handler.Data)};
}

TAdvSignalHandler HandlerFromSignal(const TAdvSignalRec& signal) noexcept {
  return TAdvSignalHandler::FromMethod(
      {signal.Param1.AsPointer<void>(), signal.Param2.AsPointer<void>()});
}

// TAdvCustomSignalHandler

TAdvSignalHandler TAdvCustomSignalHandler::GetHandler() {
  return TAdvSignalHandler::Bind<&TAdvCustomSignalHandler::HandleSignal>(this);
}

// TAdvSignalHandlerList

void TAdvSignalHandlerList::HandleSignal(const TAdvSignalRec& signal) {
  // The broadcast runs over a snapshot, since a peer may connect or disconnect during its call and
  // so move the elements of FHandlers. A peer added meanwhile misses this signal, while one
  // removed meanwhile is still called and must therefore outlive the broadcast.
  const auto copy = [](const TAdvSignalHandler& handler) {
    return TPeerCopy{handler.Code, handler.Data};
  };
  // Eight peers still fit on the stack; a ninth moves the copy to the heap. Only the part up to
  // `end` is filled and may be read.
  if (FHandlers.size() <= kInlinePeers) {
    std::array<TPeerCopy, kInlinePeers> peers;
    const auto end = std::transform(FHandlers.begin(), FHandlers.end(), peers.begin(), copy);
    CallEach({peers.begin(), end}, signal);
  } else {
    std::vector<TPeerCopy> peers(FHandlers.size());
    std::transform(FHandlers.begin(), FHandlers.end(), peers.begin(), copy);
    CallEach(peers, signal);
  }
}

// A handler already in the list is ignored, so a peer connected twice gets each signal once and a
// single Remove unlinks it.
void TAdvSignalHandlerList::Add(const TAdvSignalHandler& handler) {
  if (IndexOf(handler) < 0) FHandlers.push_back(handler);
}

void TAdvSignalHandlerList::Remove(const TAdvSignalHandler& handler) {
  const int index = IndexOf(handler);
  // Erasing keeps the order of the remaining peers, which is the order in which they are called.
  // An unknown handler is ignored.
  if (index >= 0) FHandlers.erase(FHandlers.begin() + index);
}

int TAdvSignalHandlerList::IndexOf(const TAdvSignalHandler& handler) const noexcept {
  const auto found = std::find(FHandlers.begin(), FHandlers.end(), handler);
  return found == FHandlers.end() ? -1 : static_cast<int>(found - FHandlers.begin());
}

// TAdvSignalDispatcher

void TAdvSignalDispatcher::HandleSignal(const TAdvSignalRec& signal) {
  // Keeps a copy that outlasts the call; a nested signal to this dispatcher replaces it.
  FCurrentSignal = signal;
  // Each row is copied before its call, since its handler may replace or delete it. The row of
  // the signal is looked up only after the SIG_ANY call, which may have changed it.
  if (FHasAnyRow) {
    CallEntry(TAdvSignalEntry(*Row(SIG_ANY)), signal);
    if (Count() == 1) return;
  }
  if (const TAdvSignalEntry* ownRow = Row(signal.Signal))
    CallEntry(TAdvSignalEntry(*ownRow), signal);
}

// Calls the handler with the arguments its shape expects: the whole record, or the signal number
// with one or two parameters, preceded by this dispatcher for the dispatcher shapes. Null is not
// checked here because SetEntry stores no empty handler.
void TAdvSignalDispatcher::CallEntry(const TAdvSignalEntry& entry, const TAdvSignalRec& signal) {
  struct TCaller {
    TAdvSignalDispatcher* Dispatcher;
    const TAdvSignalRec& Signal;

    void operator()(std::monostate) const {}
    void operator()(const TAdvSignalHandler& method) const { method(Signal); }
    void operator()(TAdvSignalProc procedure) const { procedure(Signal); }
    void operator()(const TAdvSignalOneParamMethod& method) const {
      method(Signal.Signal, Signal.Param1);
    }
    void operator()(const TAdvSignalTwoParamMethod& method) const {
      method(Signal.Signal, Signal.Param1, Signal.Param2);
    }
    void operator()(TAdvSignalOneParamProc procedure) const {
      procedure(Signal.Signal, Signal.Param1);
    }
    void operator()(TAdvSignalTwoParamProc procedure) const {
      procedure(Signal.Signal, Signal.Param1, Signal.Param2);
    }
    void operator()(const TAdvSignalDispatcherOneParamMethod& method) const {
      method(Dispatcher, Signal.Signal, Signal.Param1);
    }
    void operator()(const TAdvSignalDispatcherTwoParamMethod& method) const {
      method(Dispatcher, Signal.Signal, Signal.Param1, Signal.Param2);
    }
  };
  std::visit(TCaller{this, signal}, entry.Handler);
}

// Like the overloads below, wraps its handler shape in an entry for SetEntry. A signal has one
// row, so registering again replaces the earlier handler even if its shape differs, and an empty
// handler removes the row.
void TAdvSignalDispatcher::RegisterHandler(std::int32_t signal, const TAdvSignalHandler& handler) {
  SetEntry({signal, handler});
}

void TAdvSignalDispatcher::RegisterHandler(std::int32_t signal, TAdvSignalProc handler) {
  SetEntry({signal, handler});
}

void TAdvSignalDispatcher::RegisterHandler(std::int32_t signal,
                                           const TAdvSignalOneParamMethod& handler) {
  SetEntry({signal, handler});
}

void TAdvSignalDispatcher::RegisterHandler(std::int32_t signal,
                                           const TAdvSignalTwoParamMethod& handler) {
  SetEntry({signal, handler});
}

void TAdvSignalDispatcher::RegisterHandler(std::int32_t signal, TAdvSignalOneParamProc handler) {
  SetEntry({signal, handler});
}

void TAdvSignalDispatcher::RegisterHandler(std::int32_t signal, TAdvSignalTwoParamProc handler) {
  SetEntry({signal, handler});
}

void TAdvSignalDispatcher::RegisterHandler(std::int32_t signal,
                                           const TAdvSignalDispatcherOneParamMethod& handler) {
  SetEntry({signal, handler});
}

void TAdvSignalDispatcher::RegisterHandler(std::int32_t signal,
                                           const TAdvSignalDispatcherTwoParamMethod& handler) {
  SetEntry({signal, handler});
}

// Keeps two rules that HandleSignal relies on: at most one row per signal, and no row with an
// empty handler.
void TAdvSignalDispatcher::SetEntry(const TAdvSignalEntry& entry) {
  const auto row = std::find_if(FEntries.begin(), FEntries.end(),
                                [&](const TAdvSignalEntry& e) { return e.Signal == entry.Signal; });
  if (row == FEntries.end()) {
    if (!entry.IsEmpty()) FEntries.push_back(entry);
  } else if (entry.IsEmpty()) {
    FEntries.erase(row);
  } else {
    *row = entry;
  }
  // Recomputed after every change, since the change may have added or deleted the SIG_ANY row;
  // HandleSignal dereferences that row on the strength of this flag.
  FHasAnyRow = Row(SIG_ANY) != nullptr;
}

// The pointer leads into FEntries and is valid only until the next SetEntry, so callers copy the
// row before running a handler.
const TAdvSignalEntry* TAdvSignalDispatcher::Row(std::int32_t signal) const noexcept {
  for (const TAdvSignalEntry& row : FEntries) {
    if (row.Signal == signal) return &row;
  }
  return nullptr;
}

// Copies the row out. For a missing row, a silent search resets `entry` to hold no handler and
// returns false; otherwise it raises, for example with "-10001" quoted in the message for
// SIG_SET_LEVEL.
bool TAdvSignalDispatcher::FindEntry(std::int32_t signal, bool silent,
                                     TAdvSignalEntry& entry) const {
  if (const TAdvSignalEntry* row = Row(signal)) {
    entry = *row;
    return true;
  }
  if (!silent) {
    throw EAdvSignalError(Format("Handler for signal \"%d\" has not been found.", {signal}));
  }
  entry = TAdvSignalEntry{};
  return false;
}

// TAdvSignalConnection

TAdvSignalConnection::TAdvSignalConnection(TObject* owner, TAdvSignalDispatcher* dispatcher)
    : TAdvCustomSignalHandler(owner),
      FOwnDispatcher(dispatcher ? nullptr : std::make_unique<TAdvSignalDispatcher>(this)),
      FDispatcher(dispatcher ? dispatcher : FOwnDispatcher.get()),
      FPeers(std::make_unique<TAdvSignalHandlerList>(this)) {
  // Replaces whatever rows a borrowed dispatcher had for these two signals. From here on, a link
  // request that reaches the dispatcher ends in FPeers.
  FDispatcher->RegisterHandler(SIG_CONNECT, PeerConnectedHandler());
  FDispatcher->RegisterHandler(SIG_DISCONNECT, PeerDisconnectedHandler());
}

TAdvSignalConnection::~TAdvSignalConnection() {
  // Peers know this endpoint by the value of GetHandler, so the farewell carries exactly that. It
  // goes out first, while the dispatcher can still take signals that peers send in reply.
  FPeers->HandleSignal(MakeHandlerSignal(SIG_DISCONNECT, GetHandler()));
  if (Borrowed()) {
    // The dispatcher lives on, so its rows must no longer lead here.
    UnregisterOwnRow(SIG_CONNECT, PeerConnectedHandler());
    UnregisterOwnRow(SIG_DISCONNECT, PeerDisconnectedHandler());
  }
  // The own dispatcher goes before the peer list because its rows lead to PeerConnected and
  // PeerDisconnected, which use FPeers. With a borrowed dispatcher this pointer is null and the
  // reset does nothing.
  FOwnDispatcher.reset();
  FPeers.reset();
}

TAdvSignalHandler TAdvSignalConnection::PeerConnectedHandler() {
  return TAdvSignalHandler::Bind<&TAdvSignalConnection::PeerConnected>(this);
}

TAdvSignalHandler TAdvSignalConnection::PeerDisconnectedHandler() {
  return TAdvSignalHandler::Bind<&TAdvSignalConnection::PeerDisconnected>(this);
}

void TAdvSignalConnection::UnregisterOwnRow(std::int32_t signal, const TAdvSignalHandler& own) {
  TAdvSignalEntry entry;
  FDispatcher->FindEntry(signal, true, entry);
  const auto* registered = std::get_if<TAdvSignalHandler>(&entry.Handler);
  // Deletes the row only if it still holds this connection's handler; one registered later by
  // someone else stays.
  if (registered && *registered == own) FDispatcher->RegisterHandler(signal, TAdvSignalHandler());
}

void TAdvSignalConnection::HandleSignal(const TAdvSignalRec& signal) {
  FDispatcher->HandleSignal(signal);
}

TAdvSignalHandler TAdvSignalConnection::GetHandler() {
  // Bound directly rather than through the dispatcher's GetHandler, which a receiver routes
  // back here.
  return TAdvSignalHandler::Bind<&TAdvCustomSignalHandler::HandleSignal>(FDispatcher);
}

// Links both sides: this endpoint records the peer through its own dispatcher, then the peer is
// sent this endpoint's handler to record. An empty peer is ignored.
void TAdvSignalConnection::Connect(const TAdvSignalHandler& peer) {
  if (peer.IsEmpty()) return;
  HandleSignal(MakeHandlerSignal(SIG_CONNECT, peer));
  peer(MakeHandlerSignal(SIG_CONNECT, GetHandler()));
}

// Mirrors Connect, and must be given a handler equal to the one connected, since Remove finds the
// peer by comparison.
void TAdvSignalConnection::Disconnect(const TAdvSignalHandler& peer) {
  if (peer.IsEmpty()) return;
  HandleSignal(MakeHandlerSignal(SIG_DISCONNECT, peer));
  peer(MakeHandlerSignal(SIG_DISCONNECT, GetHandler()));
}

void TAdvSignalConnection::PeerConnected(const TAdvSignalRec& signal) {
  FPeers->Add(HandlerFromSignal(signal));
}

void TAdvSignalConnection::PeerDisconnected(const TAdvSignalRec& signal) {
  FPeers->Remove(HandlerFromSignal(signal));
}

// TAdvSignalReceiver

TAdvSignalReceiver::TAdvSignalReceiver(TObject* owner)
    : TAdvSignalDispatcher(owner),
      FConnection(std::make_unique<TAdvSignalConnection>(this, this)) {}

// The connection borrows this object as its dispatcher, and its destructor removes rows from it,
// so it must go while the dispatcher base is still intact.
TAdvSignalReceiver::~TAdvSignalReceiver() { FConnection.reset(); }

TAdvSignalHandler TAdvSignalReceiver::GetHandler() { return FConnection->GetHandler(); }

}  // namespace zemlo
