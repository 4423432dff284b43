/*
 * Checks the dispatcher that maps method names to handlers and runs them. The fixture binds the
 * methods of a test module to dispatcher items; a call by name finds the item, which passes
 * dispatcher, item and params to its handler and hands back the result. Failures are checked
 * twice, by the exception that arrives and by the lines it left in the log, which LinesLoggedBy
 * cuts out of the default backend's text. Further tests cover naming, assignment between
 * dispatchers and calls from several threads.
 */
#include "rpc/asvcdispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/advlogger.h"
#include "platform/object.h"
#include "platform/sysutils.h"

namespace zemlo {
namespace {

using nlohmann::json;

// Handlers as a server module declares them: methods of a component.
class TTestModule : public TComponent {
 public:
  // Dispatcher and Method are borrowed pointers, good for comparing while the dispatcher lives;
  // Params is a copy, because the argument is a reference that may end with the call.
  struct TCall {
    const TAdvDispatcher* Dispatcher;
    const TAdvDispatchedMethod* Method;
    json Params;
  };

  json Echo(const TAdvDispatcher* ADispatcher, const TAdvDispatchedMethod* AMethod,
            const json& AParams) {
    Calls.push_back({ADispatcher, AMethod, AParams});
    return AParams;
  }
  json NameOfMethod(const TAdvDispatcher*, const TAdvDispatchedMethod* AMethod, const json&) const {
    return AMethod->Name();
  }
  json Nothing(const TAdvDispatcher*, const TAdvDispatchedMethod*, const json&) { return nullptr; }
  json Fail(const TAdvDispatcher*, const TAdvDispatchedMethod*, const json&) {
    throw EConvertError("'x' is not a valid integer value");
  }

  // Filled by Echo without a lock, so Echo is not for calls from several threads; the thread test
  // binds NameOfMethod instead.
  std::vector<TCall> Calls;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Adds an item named `name` bound to `handler` (empty: no handler).
  TAdvDispatchedMethod* AddMethod(TAdvDispatcher& dispatcher, std::string name,
                                  TAdvDispatchedMethodExecuteEvent handler = {}) {
    // The dispatcher makes the item and keeps it; the returned pointer is only borrowed and ends
    // with the item.
    TAdvDispatchedMethod* method = dispatcher.Add();
    method->SetName(std::move(name));
    method->SetOnExecute(handler);
    return method;
  }

  TAdvDispatchedMethodExecuteEvent Echo() {
    // The event holds the address of FModule, so the module must outlive each dispatcher that has
    // this handler.
    return TAdvDispatchedMethodExecuteEvent::Bind<&TTestModule::Echo>(&FModule);
  }
  TAdvDispatchedMethodExecuteEvent NameOfMethod() {
    return TAdvDispatchedMethodExecuteEvent::Bind<&TTestModule::NameOfMethod>(&FModule);
  }

  // What `action` added to the default backend's text, each line without its time stamp.
  template <class TAction>
  std::vector<std::string> LinesLoggedBy(TAction&& action) {
    // Relies on the log text only growing: what lies beyond the old length is what the action
    // added.
    const std::size_t before = LogText().size();
    action();
    std::vector<std::string> lines;
    const std::string added = LogText().substr(before);
    // The pattern is only measured, not matched: 24 characters go, so "2030-01-01 00:00:00.000
    // default ERROR: x" becomes "default ERROR: x".
    constexpr std::size_t timeStamp = std::string_view("yyyy-mm-dd hh:nn:ss.zzz ").size();
    for (std::size_t start = 0; start < added.size();) {
      const std::size_t end = added.find("\r\n", start);
      lines.push_back(added.substr(start + timeStamp, end - start - timeStamp));
      // Steps over the CR LF. Each record must end in one, or the search would find no end.
      start = end + 2;
    }
    return lines;
  }

  static std::string LogText() {
    std::string text;
    DefaultBackend->GetText(text);
    return text;
  }

  // The order matters, as members are destroyed in reverse: the runtime is set up before the
  // others and goes last, and the module outlives the dispatcher that points to it.
  TFoundationRuntime FRuntime;
  TTestModule FModule;
  TAdvDispatcher FDispatcher{&FModule};
};

TEST_F(DispatcherTest, NewItemsAreNamedByTheirCountAndKeepInsertionOrder) {
  for (int i = 0; i < 3; ++i) FDispatcher.Add();
  ASSERT_EQ(FDispatcher.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    const TAdvDispatchedMethod* method = FDispatcher.Items(i);
    EXPECT_EQ(method->Name(), "NewMethod" + std::to_string(i + 1));
    EXPECT_EQ(method->GetDisplayName(), method->Name());
    EXPECT_EQ(method->Index(), i);
    EXPECT_EQ(method->Dispatcher(), &FDispatcher);
    EXPECT_TRUE(method->OnExecute().IsEmpty());
  }
  EXPECT_EQ(FDispatcher.Owner(), &FModule);

  // The count after the append names the item, so a freed item's name can come back.
  FDispatcher.Delete(0);
  // Deleting one of three leaves "NewMethod2" and "NewMethod3". The next item makes the count 3
  // again, so its name is a second "NewMethod3"; generated names are not unique.
  EXPECT_EQ(FDispatcher.Add()->Name(), "NewMethod3");
}

TEST_F(DispatcherTest, CallReachesTheHandlerWithDispatcherItemAndParamsAndReturnsItsResult) {
  TAdvDispatchedMethod* echo = AddMethod(FDispatcher, "debug.echo", Echo());
  AddMethod(FDispatcher, "void",
            TAdvDispatchedMethodExecuteEvent::Bind<&TTestModule::Nothing>(&FModule));

  const json params = json::array({1, "a", json::object({{"k", nullptr}})});
  EXPECT_EQ(FDispatcher.CallMethod("debug.echo", params), params);
  // Null params are an ordinary argument: they reach the handler, as the second recorded call
  // shows.
  EXPECT_EQ(FDispatcher.CallMethod("debug.echo", nullptr), nullptr);
  ASSERT_EQ(FModule.Calls.size(), 2u);
  EXPECT_EQ(FModule.Calls[0].Dispatcher, &FDispatcher);
  EXPECT_EQ(FModule.Calls[0].Method, echo);
  EXPECT_EQ(FModule.Calls[0].Params, params);
  EXPECT_TRUE(FModule.Calls[1].Params.is_null());

  EXPECT_TRUE(
      LinesLoggedBy([&] { EXPECT_TRUE(FDispatcher.CallMethod("void", {}).is_null()); }).empty());
}

TEST_F(DispatcherTest, NamesMatchExactlyAndTheFirstOfEqualNamesWins) {
  AddMethod(FDispatcher, "debug.echo", NameOfMethod());
  TAdvDispatchedMethod* first = AddMethod(FDispatcher, "same", Echo());
  AddMethod(FDispatcher, "same", NameOfMethod());
  AddMethod(FDispatcher, "", NameOfMethod());

  EXPECT_EQ(FDispatcher.FindMethod("same"), first);
  // The first "same" echoes its params and the second returns its name, so "x" tells that the
  // first one ran.
  EXPECT_EQ(FDispatcher.CallMethod("same", "x"), "x");
  // The empty name is looked up like others and is found only because an item carries it.
  EXPECT_EQ(FDispatcher.CallMethod("", nullptr), "");

  for (const char* name : {"Debug.Echo", "debug.echo ", " debug.echo", "debug.ech", "foo.bar"}) {
    EXPECT_EQ(FDispatcher.FindMethod(name), nullptr) << name;
    std::vector<std::string> logged = LinesLoggedBy([&] {
      try {
        FDispatcher.CallMethod(name, json::array());
        ADD_FAILURE() << name << " was found";
      } catch (const EAdvDispatcherUnknownMethod& error) {
        // The message is the bare name asked for, while the log line adds the sender and the
        // class.
        EXPECT_EQ(error.Message(), name);
      }
    });
    EXPECT_EQ(logged, std::vector<std::string>{"default ERROR: TAdvDispatcher: "
                                               "EAdvDispatcherUnknownMethod: " +
                                               std::string(name)});
  }
}

TEST_F(DispatcherTest, AnEmptyDispatcherKnowsNoMethod) {
  for (const char* name : {"", "NewMethod1", "debug.echo"}) {
    EXPECT_EQ(FDispatcher.FindMethod(name), nullptr);
    EXPECT_THROW(FDispatcher.CallMethod(name, nullptr), EAdvDispatcherUnknownMethod);
  }
}

TEST_F(DispatcherTest, AnItemWithoutHandlerFailsWithItsOwnName) {
  FDispatcher.Add();
  std::vector<std::string> logged = LinesLoggedBy([&] {
    try {
      FDispatcher.CallMethod("NewMethod1", nullptr);
      ADD_FAILURE() << "an item without handler ran";
    } catch (const EAdvDispatcherError& error) {
      // ClassName gives the class of the thrown object, although the handler catches it by its
      // base class.
      EXPECT_EQ(error.ClassName(), "EAdvDispatcherUnimplementedMethod");
      EXPECT_EQ(error.Message(), "NewMethod1");
    }
  });
  EXPECT_EQ(logged, std::vector<std::string>{"default ERROR: TAdvDispatchedMethod: "
                                             "EAdvDispatcherUnimplementedMethod: NewMethod1"});
}

TEST_F(DispatcherTest, TheHandlersExceptionPassesThroughUntouchedAndUnlogged) {
  AddMethod(FDispatcher, "fail",
            TAdvDispatchedMethodExecuteEvent::Bind<&TTestModule::Fail>(&FModule));
  std::vector<std::string> logged = LinesLoggedBy([&] {
    try {
      FDispatcher.CallMethod("fail", nullptr);
      ADD_FAILURE() << "the failing handler returned";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.ClassName(), "EConvertError");
      EXPECT_EQ(error.Message(), "'x' is not a valid integer value");
    }
  });
  // An EConvertError leaves no record of its own, and the dispatcher adds none on the way through.
  EXPECT_TRUE(logged.empty());
}

TEST_F(DispatcherTest, AssignReplacesTheItemsWithCopiesInTheSourcesOrder) {
  TTestModule otherModule;
  TAdvDispatcher source(&otherModule);
  AddMethod(source, "b", Echo());
  AddMethod(source, "a", NameOfMethod());
  AddMethod(source, "unimplemented");
  AddMethod(FDispatcher, "old", Echo());

  FDispatcher.Assign(&source);
  ASSERT_EQ(FDispatcher.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    // Different addresses show that the items are copies, while equal handlers show that the
    // copies still call the same object.
    EXPECT_NE(FDispatcher.Items(i), source.Items(i));
    EXPECT_EQ(FDispatcher.Items(i)->Name(), source.Items(i)->Name());
    EXPECT_EQ(FDispatcher.Items(i)->OnExecute(), source.Items(i)->OnExecute());
  }
  EXPECT_EQ(FDispatcher.CallMethod("a", nullptr), "a");
  EXPECT_EQ(FDispatcher.FindMethod("old"), nullptr);
  EXPECT_EQ(source.Count(), 3);
  // The owner is not part of what is assigned; it stays with the target.
  EXPECT_EQ(FDispatcher.Owner(), &FModule);

  // If assigning to itself cleared the items before copying them, the count would be 0 here.
  FDispatcher.Assign(&FDispatcher);
  EXPECT_EQ(FDispatcher.Count(), 3);
}

TEST_F(DispatcherTest, AssignFromAnotherClassIsRejected) {
  AddMethod(FDispatcher, "kept", Echo());
  TComponent stranger;
  try {
    FDispatcher.Assign(&stranger);
    ADD_FAILURE() << "a component was assigned to a dispatcher";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.Message(), "Cannot assign a TComponent to a TAdvDispatcher");
  }
  // Items follow the same rule as the dispatcher, and null is rejected like a foreign class. A
  // rejected assignment leaves the target unchanged.
  EXPECT_THROW(FDispatcher.Items(0)->Assign(&stranger), EConvertError);
  EXPECT_THROW(FDispatcher.Items(0)->Assign(nullptr), EConvertError);
  EXPECT_EQ(FDispatcher.Items(0)->Name(), "kept");
}

TEST_F(DispatcherTest, AnErrorWithLogsCarriesTheJobLogWhenRaisedAgain) {
  std::vector<std::string> logged = LinesLoggedBy([] {
    try {
      try {
        // The first text is the sender in the log line and the second the message.
        throw EAdvDispatcherErrorWithLogs("install-1", "Installation failed");
      } catch (EAdvDispatcherErrorWithLogs& error) {
        // The error is caught by a non-const reference and `throw;` raises the same object again,
        // so the logs set here reach the outer handler. Throwing a new copy is not needed and no
        // second record appears.
        error.SetLogs("line 1\r\nline 2\r\n");
        throw;
      }
    } catch (const ELoggedError& error) {
      ASSERT_TRUE(error.Is<EAdvDispatcherErrorWithLogs>());
      // The class with logs does not derive from EAdvDispatcherError, so a handler for that class
      // would miss it.
      EXPECT_FALSE(error.Is<EAdvDispatcherError>());
      // This cast checks nothing at run time; the assertion on the class above is what makes it
      // valid.
      EXPECT_EQ(static_cast<const EAdvDispatcherErrorWithLogs&>(error).Logs(),
                "line 1\r\nline 2\r\n");
    }
  });
  EXPECT_EQ(logged,
            std::vector<std::string>{
                "default ERROR: install-1: EAdvDispatcherErrorWithLogs: Installation failed"});
}

TEST_F(DispatcherTest, CallsFromManyThreadsAtOnceOnlyReadTheCollection) {
  for (int i = 0; i < 8; ++i) AddMethod(FDispatcher, "method." + std::to_string(i), NameOfMethod());
  std::vector<std::thread> threads;
  // One counter per thread: each writes its own element only, so no lock is needed, and the vector
  // is read after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, &wrong, t] {
      for (int i = 0; i < 2000; ++i) {
        // The offset makes the threads ask for different items in the same round, e.g. 0, 1, 2 and
        // 3 in the first. The handler returns the name of the item it ran for, so a mix-up is
        // counted.
        const std::string name = "method." + std::to_string((i + t) % 8);
        if (FDispatcher.CallMethod(name, i) != name) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace zemlo
