/*
 * Checks signal delivery from a single bound handler up to a broadcast. A handler pairs an object
 * with a method, a dispatcher maps signal numbers to handlers, and channels and connections keep
 * lists of peer handlers, which learn of links through SIG_CONNECT and SIG_DISCONNECT records. The
 * tests register recording targets, send a signal through HandleSignal or Broadcast and compare
 * what arrived and in which order. Recorders and logging peers are bound by address, so they are
 * declared ahead of the channels that hold them and destroyed after them. The plain procedures
 * have no object to write into and share the global gCalls.
 */
#include "foundation/advsignals.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace zemlo {
namespace {

// TLoggingPeer logs this number alone, so the SIG_CONNECT and SIG_DISCONNECT records sent while
// linking leave its log untouched.
constexpr std::int32_t kTestSignal = 100;

// Keeps every record its handler receives.
class TRecorder {
 public:
  // Stores a copy, so a record can still be checked after the channel that sent it is gone.
  void OnSignal(const TAdvSignalRec& signal) { Signals.push_back(signal); }
  // Binds this object's address: the recorder must stay in place and alive while the handler is
  // registered. Repeated calls give equal handlers, so a fresh one can be used to look up or
  // remove an earlier one.
  TAdvSignalHandler Handler() { return TAdvSignalHandler::Bind<&TRecorder::OnSignal>(this); }

  // Counts by adding the comparison result, which is 1 for a match and 0 otherwise.
  int CountOf(std::int32_t number) const {
    int count = 0;
    for (const TAdvSignalRec& signal : Signals) count += signal.Signal == number;
    return count;
  }

  std::vector<TAdvSignalRec> Signals;
};

// A peer that writes its name into a shared log for kTestSignal, then runs its action.
class TLoggingPeer {
 public:
  TLoggingPeer(std::string name, std::vector<std::string>& log)
      : FName(std::move(name)), FLog(log) {}

  void OnSignal(const TAdvSignalRec& signal) {
    if (signal.Signal != kTestSignal) return;
    // The name goes in before the action runs, so the log shows this peer ahead of whatever its
    // action sets off.
    FLog.push_back(FName);
    if (Action) Action();
  }
  TAdvSignalHandler Handler() { return TAdvSignalHandler::Bind<&TLoggingPeer::OnSignal>(this); }

  // Assigned after construction, so that it can refer to the dispatcher or to other peers; left
  // empty, the peer just logs.
  std::function<void()> Action;

 private:
  std::string FName;
  // Shared by the peers of one test, which makes the order of names the order of calls. The log
  // must outlive the peers.
  std::vector<std::string>& FLog;
};

// --- Handlers ----------------------------------------------------------------------------

TEST(AdvSignalHandler, EqualWhenObjectAndMethodAreEqual) {
  TRecorder a, b;
  struct TOther {
    void OnSignal(const TAdvSignalRec&) {}
    void OnOtherSignal(const TAdvSignalRec&) {}
  } other;

  EXPECT_EQ(a.Handler(), a.Handler());
  EXPECT_FALSE(a.Handler() == b.Handler());
  // One object with two methods: a comparison of the object alone would wrongly call these equal.
  EXPECT_FALSE(TAdvSignalHandler::Bind<&TOther::OnSignal>(&other) ==
               TAdvSignalHandler::Bind<&TOther::OnOtherSignal>(&other));
  EXPECT_TRUE(TAdvSignalHandler().IsEmpty());
  EXPECT_FALSE(a.Handler().IsEmpty());
}

TEST(AdvSignalHandler, TravelsAsTwoIntegersAndCallsTheSameMethod) {
  TRecorder recorder;
  // The carrier holds the handler itself, as integers in Param1 and Param2. This is how a
  // SIG_CONNECT or SIG_DISCONNECT record tells its receiver who sent it.
  const TAdvSignalRec carrier = MakeHandlerSignal(SIG_CONNECT, recorder.Handler());
  ASSERT_TRUE(carrier.Param1.IsInteger());
  ASSERT_TRUE(carrier.Param2.IsInteger());

  const TAdvSignalHandler rebuilt = HandlerFromSignal(carrier);
  EXPECT_EQ(rebuilt, recorder.Handler());
  // Equality is not enough: the rebuilt handler must also reach the recorder, which then holds one
  // record with number 7.
  rebuilt({7, TVariant("x"), TVariant()});
  ASSERT_EQ(recorder.Signals.size(), 1u);
  EXPECT_EQ(recorder.Signals[0].Signal, 7);
}

TEST(AdvSignalHandler, BoundThroughDerivedPointerEqualsBasePointer) {
  TAdvSignalChannel channel;
  // The same object reached through either pointer type has to give one handler, or a peer listed
  // under one form could not be found under the other.
  TAdvCustomSignalHandler* base = &channel;
  EXPECT_EQ(TAdvSignalHandler::Bind<&TAdvCustomSignalHandler::HandleSignal>(&channel),
            TAdvSignalHandler::Bind<&TAdvCustomSignalHandler::HandleSignal>(base));
  EXPECT_EQ(channel.GetHandler(), base->GetHandler());
}

TEST(AdvSignalHandlerList, KeepsOneOfEachInInsertionOrder) {
  TRecorder a, b, c;
  TAdvSignalHandlerList list;
  // Adds a, b, a, c. The second a is ignored, so the list is a, b, c and c has index 2.
  for (TRecorder* r : {&a, &b, &a, &c}) list.Add(r->Handler());
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf(c.Handler()), 2);

  list.Remove(b.Handler());
  // Removing a handler that is no longer listed changes nothing. After the first removal c has
  // moved from index 2 to 1.
  list.Remove(b.Handler());
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0), a.Handler());
  EXPECT_EQ(list.Items(1), c.Handler());
  EXPECT_EQ(list.IndexOf(b.Handler()), -1);
}

// --- Dispatcher ----------------------------------------------------------------------------

struct TCall {
  // Uses the numbers that TAdvSignalEntry::Kind() reports, 1 to 8, so one value serves to check
  // both the stored row and the call made through it.
  int Kind = 0;
  // Set for kinds 7 and 8, whose shape passes the dispatcher; null for the other six.
  TAdvSignalDispatcher* Dispatcher = nullptr;
  std::int32_t Signal = 0;
  TVariant Param1;
  TVariant Param2;

  // Lets a test compare number, dispatcher and both parameters in one step, so a stray parameter
  // fails as well.
  bool operator==(const TCall&) const = default;
};

// Must be cleared before the signal under test, as calls pile up across cases.
std::vector<TCall> gCalls;  // written by the plain procedures below and by TKindTarget

void RecordProc(const TAdvSignalRec& s) {
  gCalls.push_back({2, nullptr, s.Signal, s.Param1, s.Param2});
}
// A shape without a second parameter records an empty Param2, which keeps its calls distinct from
// those of the two-parameter shape.
void OneParamProc(std::int32_t signal, const TVariant& p1) {
  gCalls.push_back({5, nullptr, signal, p1, {}});
}
void TwoParamProc(std::int32_t signal, const TVariant& p1, const TVariant& p2) {
  gCalls.push_back({6, nullptr, signal, p1, p2});
}

// Supplies the method shapes, kinds 1, 3, 4, 7 and 8; the plain procedures above supply 2, 5 and
// 6.
struct TKindTarget {
  void OnRecord(const TAdvSignalRec& s) {
    gCalls.push_back({1, nullptr, s.Signal, s.Param1, s.Param2});
  }
  void OnOneParam(std::int32_t signal, const TVariant& p1) {
    gCalls.push_back({3, nullptr, signal, p1, {}});
  }
  void OnTwoParams(std::int32_t signal, const TVariant& p1, const TVariant& p2) {
    gCalls.push_back({4, nullptr, signal, p1, p2});
  }
  void OnDispatcherOneParam(TAdvSignalDispatcher* d, std::int32_t signal, const TVariant& p1) {
    gCalls.push_back({7, d, signal, p1, {}});
  }
  void OnDispatcherTwoParams(TAdvSignalDispatcher* d, std::int32_t signal, const TVariant& p1,
                             const TVariant& p2) {
    gCalls.push_back({8, d, signal, p1, p2});
  }
};

// Registers any handler shape through the overload of its kind.
void RegisterTarget(TAdvSignalDispatcher& dispatcher, const TAdvSignalTarget& target) {
  // The lambda is compiled once for each alternative of the variant, so the static type of the
  // handler picks the RegisterHandler overload.
  std::visit(
      [&](const auto& handler) {
        // The std::monostate alternative is dropped at compile time and needs no overload.
        if constexpr (!std::is_same_v<std::decay_t<decltype(handler)>, std::monostate>) {
          dispatcher.RegisterHandler(kTestSignal, handler);
        }
      },
      target);
}

TEST(AdvSignalDispatcher, CallsEachKindInItsShape) {
  TKindTarget t;
  struct TCase {
    int Kind;
    TAdvSignalTarget Handler;
    bool GetsDispatcher;
    bool GetsParam2;
  };
  const TCase cases[] = {
      {1, TAdvSignalHandler::Bind<&TKindTarget::OnRecord>(&t), false, true},
      {2, &RecordProc, false, true},
      {3, TAdvSignalOneParamMethod::Bind<&TKindTarget::OnOneParam>(&t), false, false},
      {4, TAdvSignalTwoParamMethod::Bind<&TKindTarget::OnTwoParams>(&t), false, true},
      {5, &OneParamProc, false, false},
      {6, &TwoParamProc, false, true},
      {7, TAdvSignalDispatcherOneParamMethod::Bind<&TKindTarget::OnDispatcherOneParam>(&t), true,
       false},
      {8, TAdvSignalDispatcherTwoParamMethod::Bind<&TKindTarget::OnDispatcherTwoParams>(&t), true,
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.Kind));
    gCalls.clear();
    // A fresh dispatcher for each case, so the row of the previous kind cannot answer the signal.
    TAdvSignalDispatcher dispatcher;
    RegisterTarget(dispatcher, c.Handler);
    TAdvSignalEntry entry;
    ASSERT_TRUE(dispatcher.FindEntry(kTestSignal, false, entry));
    EXPECT_EQ(entry.Kind(), c.Kind);

    dispatcher.HandleSignal({kTestSignal, TVariant(11), TVariant("two")});
    // Kind 3 is expected as {3, null, 100, 11, empty}, kind 8 as {8, &dispatcher, 100, 11, "two"}:
    // what a shape cannot carry must be missing from the call.
    const TCall expected{c.Kind, c.GetsDispatcher ? &dispatcher : nullptr, kTestSignal,
                         TVariant(11), c.GetsParam2 ? TVariant("two") : TVariant()};
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0], expected);
  }
}

TEST(AdvSignalDispatcher, SecondRegistrationReplacesAndEmptyOneRemoves) {
  TRecorder first, second, other;
  TAdvSignalDispatcher dispatcher;
  dispatcher.RegisterHandler(5, first.Handler());
  dispatcher.RegisterHandler(6, other.Handler());
  dispatcher.RegisterHandler(5, second.Handler());
  // Three registrations leave two rows, because the second handler for 5 takes the place of the
  // first.
  EXPECT_EQ(dispatcher.Count(), 2);
  dispatcher.HandleSignal({5, {}, {}});
  EXPECT_EQ(first.Signals.size(), 0u);
  EXPECT_EQ(second.Signals.size(), 1u);

  // Emptiness does not depend on the kind: an empty procedure removes a method's row.
  dispatcher.RegisterHandler(5, TAdvSignalProc{nullptr});
  EXPECT_EQ(dispatcher.Count(), 1);
  dispatcher.HandleSignal({5, {}, {}});
  EXPECT_EQ(second.Signals.size(), 1u);

  // An empty handler for a number without a row adds nothing, and the row for 6 goes on working.
  dispatcher.RegisterHandler(7, TAdvSignalHandler());
  EXPECT_EQ(dispatcher.Count(), 1);
  dispatcher.HandleSignal({6, {}, {}});
  EXPECT_EQ(other.Signals.size(), 1u);
}

class TOrderTarget {
 public:
  void OnAny(const TAdvSignalRec& s) { Log.push_back("any " + std::to_string(s.Signal)); }
  void OnOwn(const TAdvSignalRec& s) { Log.push_back("own " + std::to_string(s.Signal)); }
  std::vector<std::string> Log;
};

TEST(AdvSignalDispatcher, SigAnyRowComesFirstAndAloneRunsOncePerSignal) {
  TOrderTarget target;
  TAdvSignalDispatcher dispatcher;
  dispatcher.RegisterHandler(SIG_ANY, TAdvSignalHandler::Bind<&TOrderTarget::OnAny>(&target));
  // Sending SIG_ANY itself is the edge case: its number finds the SIG_ANY row both as the general
  // row and as its own, yet the handler must run once.
  for (std::int32_t number : {1, 2, SIG_ANY}) dispatcher.HandleSignal({number, {}, {}});
  EXPECT_EQ(target.Log, (std::vector<std::string>{"any 1", "any 2", "any -33333"}));

  target.Log.clear();
  dispatcher.RegisterHandler(7, TAdvSignalHandler::Bind<&TOrderTarget::OnOwn>(&target));
  dispatcher.HandleSignal({7, {}, {}});
  dispatcher.HandleSignal({8, {}, {}});
  // Signal 7 has its own row, which runs after the general one; signal 8 has none and reaches the
  // general handler alone.
  EXPECT_EQ(target.Log, (std::vector<std::string>{"any 7", "own 7", "any 8"}));
}

// The SIG_ANY handler changes the row of the signal being dispatched: the row as it stands
// after that call is the one that runs.
TEST(AdvSignalDispatcher, RowOfTheSignalIsLookedUpAfterTheSigAnyCall) {
  struct TCase {
    const char* Change;
    bool RowBefore;
    bool RowAfter;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {"deleted", true, false, {"any"}},
      {"replaced", true, true, {"any", "new"}},
      {"added", false, true, {"any", "new"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Change);
    std::vector<std::string> log;
    TLoggingPeer any("any", log), old("old", log), replacement("new", log), other("other", log);
    TAdvSignalDispatcher dispatcher;
    dispatcher.RegisterHandler(SIG_ANY, any.Handler());
    // A neighbouring row, 101. If a change to the table during dispatch made the dispatcher use
    // the wrong row, "other" would appear in the log.
    dispatcher.RegisterHandler(kTestSignal + 1, other.Handler());
    if (c.RowBefore) dispatcher.RegisterHandler(kTestSignal, old.Handler());
    // Runs in the middle of HandleSignal, between the SIG_ANY call and the lookup of row 100.
    // Registering an empty handler is what deletes the row.
    any.Action = [&] {
      dispatcher.RegisterHandler(kTestSignal,
                                 c.RowAfter ? replacement.Handler() : TAdvSignalHandler());
    };
    dispatcher.HandleSignal({kTestSignal, {}, {}});
    EXPECT_EQ(log, c.Expected);
  }
}

class TReentrantTarget {
 public:
  explicit TReentrantTarget(TAdvSignalDispatcher& dispatcher) : FDispatcher(dispatcher) {}
  void OnOuter(const TAdvSignalRec& signal) {
    // Signal 2 has no row, but dispatching it still replaces the dispatcher's current signal while
    // OnOuter is running.
    FDispatcher.HandleSignal({2, TVariant("inner"), {}});
    // Read after the nested call on purpose: if the parameter referred to the dispatcher's own
    // current record, this would yield "inner" instead of "outer".
    SeenAfterInnerSignal = signal.Param1.AsString();
  }
  std::string SeenAfterInnerSignal;

 private:
  TAdvSignalDispatcher& FDispatcher;
};

TEST(AdvSignalDispatcher, HandlerKeepsItsRecordWhenItSignalsTheSameDispatcher) {
  TAdvSignalDispatcher dispatcher;
  TReentrantTarget target(dispatcher);
  dispatcher.RegisterHandler(1, TAdvSignalHandler::Bind<&TReentrantTarget::OnOuter>(&target));
  dispatcher.HandleSignal({1, TVariant("outer"), {}});
  EXPECT_EQ(target.SeenAfterInnerSignal, "outer");
  // The nested signal was the last to start, and CurrentSignal is not set back to the outer one
  // when it ends.
  EXPECT_EQ(dispatcher.CurrentSignal().Signal, 2);
  EXPECT_EQ(dispatcher.CurrentSignal().Param1, TVariant("inner"));
}

TEST(AdvSignalDispatcher, FindEntryReportsMissingRows) {
  TRecorder recorder;
  TAdvSignalDispatcher dispatcher;
  dispatcher.RegisterHandler(4, recorder.Handler());
  TAdvSignalEntry entry;
  EXPECT_TRUE(dispatcher.FindEntry(4, false, entry));
  EXPECT_EQ(entry.Signal, 4);
  EXPECT_EQ(entry.Kind(), 1);

  // With true as the second argument a missing row gives false and a cleared entry: Kind() falls
  // from the 1 left by the lookup above to 0. With false the same lookup raises EAdvSignalError.
  EXPECT_FALSE(dispatcher.FindEntry(5, true, entry));
  EXPECT_EQ(entry.Kind(), 0);

  try {
    dispatcher.FindEntry(5, false, entry);
    FAIL() << "no exception";
  } catch (const EAdvSignalError& error) {
    EXPECT_EQ(error.Message(), "Handler for signal \"5\" has not been found.");
    EXPECT_EQ(error.ClassName(), "EAdvSignalError");
  }
  dispatcher.HandleSignal({5, {}, {}});  // dispatching ignores a missing row
}

// --- Connections -----------------------------------------------------------------------------

TEST(AdvSignalConnection, ConnectingTwiceListsEachSideOnce) {
  TAdvSignalChannel a, b;
  // ConnectTo links both ways. Neither repeating it nor linking again from b's side may add a
  // second entry on either side.
  a.ConnectTo(b);
  a.ConnectTo(b);
  b.ConnectTo(a);
  ASSERT_EQ(a.Peers().Count(), 1);
  ASSERT_EQ(b.Peers().Count(), 1);
  EXPECT_EQ(a.Peers().Items(0), b.GetHandler());
  EXPECT_EQ(b.Peers().Items(0), a.GetHandler());
}

TEST(AdvSignalConnection, DisconnectUnlinksBothSides) {
  TAdvSignalChannel a, b;
  a.ConnectTo(b);
  // Called on a alone, with b's handler as the key, yet b has to drop a too.
  a.Disconnect(b.GetHandler());
  EXPECT_EQ(a.Peers().Count(), 0);
  EXPECT_EQ(b.Peers().Count(), 0);
}

TEST(AdvSignalConnection, PlainHandlerPeerIsToldWhoConnected) {
  TRecorder recorder;
  TAdvSignalChannel channel;
  // An empty handler is not listed, so the count below is 1 after two calls.
  channel.Connect(TAdvSignalHandler());
  channel.Connect(recorder.Handler());
  ASSERT_EQ(channel.Peers().Count(), 1);
  ASSERT_EQ(recorder.Signals.size(), 1u);
  EXPECT_EQ(recorder.Signals[0].Signal, SIG_CONNECT);
  // The record carries the channel's own handler, by which a plain peer can tell who linked to it.
  EXPECT_EQ(HandlerFromSignal(recorder.Signals[0]), channel.GetHandler());
}

TEST(AdvSignalConnection, DestroyedReceiverSendsOneDisconnectToEachPeer) {
  TRecorder bSeen, cSeen, plain;
  TAdvSignalChannel b, c;
  auto receiver = std::make_unique<TAdvSignalChannel>();
  // Taken while the receiver exists. After the reset it serves for comparison and must not be
  // called.
  const TAdvSignalHandler receiverHandler = receiver->GetHandler();
  // SIG_ANY rows let the recorders see whatever b and c receive, so a repeated SIG_DISCONNECT
  // would be counted.
  b.RegisterHandler(SIG_ANY, bSeen.Handler());
  c.RegisterHandler(SIG_ANY, cSeen.Handler());
  receiver->ConnectTo(b);
  receiver->ConnectTo(c);
  c.ConnectTo(*receiver);  // already linked: must not lead to a second SIG_DISCONNECT
  receiver->Connect(plain.Handler());
  ASSERT_EQ(receiver->Peers().Count(), 3);

  receiver.reset();
  for (const TRecorder* seen : {&bSeen, &cSeen, &plain}) {
    ASSERT_EQ(seen->CountOf(SIG_DISCONNECT), 1);
    // SIG_DISCONNECT is the last record to arrive, and it names the receiver as its sender.
    EXPECT_EQ(HandlerFromSignal(seen->Signals.back()), receiverHandler);
  }
  EXPECT_EQ(b.Peers().Count(), 0);
  EXPECT_EQ(c.Peers().Count(), 0);
}

TEST(AdvSignalConnection, StandaloneConnectionsLinkThroughOwnDispatchers) {
  auto first = std::make_unique<TAdvSignalConnection>();
  TAdvSignalConnection second;
  EXPECT_FALSE(second.Borrowed());
  EXPECT_EQ(second.Dispatcher().Owner(), &second);
  // A connection registers two rows of its own in its dispatcher; the borrowed dispatcher below
  // gains the same two.
  EXPECT_EQ(second.Dispatcher().Count(), 2);

  first->Connect(second.GetHandler());
  EXPECT_EQ(second.Peers().Count(), 1);
  first.reset();
  EXPECT_EQ(second.Peers().Count(), 0);
}

TEST(AdvSignalConnection, BorrowedDispatcherOutlivesTheConnection) {
  TAdvSignalDispatcher dispatcher;
  {
    TAdvSignalConnection connection(nullptr, &dispatcher);
    EXPECT_TRUE(connection.Borrowed());
    EXPECT_EQ(dispatcher.Count(), 2);
  }
  // The connection takes its two rows out on destruction. Left behind, they would point to a dead
  // object in a dispatcher that lives on.
  EXPECT_EQ(dispatcher.Count(), 0);
}

// --- Broadcasting ----------------------------------------------------------------------------

// Broadcasts reach the peers listed when they start: the first peer removes the last one and
// adds a newcomer, which counts from the next broadcast. Peer counts on both sides of the
// broadcast's inline copy buffer.
TEST(AdvSignalBroadcast, WorksOnTheListAsItWasWhenItStarted) {
  for (int peerCount : {3, 12}) {
    SCOPED_TRACE(std::to_string(peerCount) + " peers");
    std::vector<std::string> log;
    std::vector<std::unique_ptr<TLoggingPeer>> peers;
    TAdvSignalChannel channel;
    // Makes one peer more than it connects: with peerCount 3 there are p0 to p3, and p3 is the
    // newcomer.
    for (int i = 0; i <= peerCount; ++i) {
      peers.push_back(std::make_unique<TLoggingPeer>("p" + std::to_string(i), log));
    }
    TLoggingPeer& newcomer = *peers.back();
    for (int i = 0; i < peerCount; ++i) channel.Connect(peers[i]->Handler());
    // Runs in both broadcasts. The second time the last peer is already gone and the newcomer
    // already listed, so the list stays the same.
    peers[0]->Action = [&] {
      channel.Disconnect(peers[peerCount - 1]->Handler());
      channel.Connect(newcomer.Handler());
    };

    std::vector<std::string> expected;
    for (int i = 0; i < peerCount; ++i) expected.push_back("p" + std::to_string(i));
    channel.Broadcast({kTestSignal, {}, {}});
    EXPECT_EQ(log, expected);

    log.clear();
    // For three peers the first broadcast logs p0, p1, p2, although p2 was removed on the way; the
    // second logs p0, p1, p3.
    expected.erase(expected.end() - 1);
    expected.push_back("p" + std::to_string(peerCount));
    channel.Broadcast({kTestSignal, {}, {}});
    EXPECT_EQ(log, expected);
  }
}

TEST(AdvSignalBroadcast, HandlerExceptionStopsTheBroadcast) {
  std::vector<std::string> log;
  TLoggingPeer first("first", log), last("last", log);
  TAdvSignalChannel channel, failing;
  failing.RegisterHandler(kTestSignal,
                          TAdvSignalProc{[](const TAdvSignalRec&) { throw Exception("boom"); }});
  channel.Connect(first.Handler());
  // The failing channel sits between the two logging peers, so the log shows that "first" was
  // called and "last" was not.
  channel.ConnectTo(failing);
  channel.Connect(last.Handler());

  EXPECT_THROW(channel.Broadcast({kTestSignal, {}, {}}), Exception);
  EXPECT_EQ(log, std::vector<std::string>{"first"});
  // The exception passes through Broadcast without unlinking a peer, not even the one that raised
  // it.
  EXPECT_EQ(channel.Peers().Count(), 3);
}

TEST(AdvSignals, ClassNamesAndAncestry) {
  TAdvSignalChannel channel;
  TAdvSignalConnection connection;
  TAdvSignalHandlerList list;
  const EAdvSignalError error("x");
  EXPECT_EQ(channel.ClassName(), "TAdvSignalChannel");
  // A channel is receiver and dispatcher at once, which is why other tests call both Connect and
  // RegisterHandler on it.
  EXPECT_TRUE(channel.Is<TAdvSignalReceiver>());
  EXPECT_TRUE(channel.Is<TAdvSignalDispatcher>());
  EXPECT_TRUE(channel.Is<TAdvCustomSignalHandler>());
  EXPECT_EQ(connection.ClassName(), "TAdvSignalConnection");
  EXPECT_EQ(list.ClassName(), "TAdvSignalHandlerList");
  EXPECT_TRUE(error.Is<Exception>());
}

}  // namespace
}  // namespace zemlo
