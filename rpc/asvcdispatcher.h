// The registry of remote methods a JSON-RPC server offers: named items in insertion order, each
// bound to one handler that turns the request's params value into the result value.
//
// Threads: the collection is filled (and assigned) before the server starts and is not changed
// while it is active. Lookups and calls only read it, so `CallMethod` may run on many request
// threads at once without a lock; a handler that touches shared state serialises itself.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "foundation/adverrors.h"
#include "foundation/advutils.h"
#include "platform/object.h"

namespace zemlo {

class TAdvDispatcher;
class TAdvDispatchedMethod;

namespace asvcdispatcher_detail {

template <class>
struct THandlerClass;
template <class R, class C, class... A>
struct THandlerClass<R (C::*)(A...)> {
  using Class = C;
};
template <class R, class C, class... A>
struct THandlerClass<R (C::*)(A...) const> {
  using Class = const C;
};
template <class R, class C, class... A>
struct THandlerClass<R (C::*)(A...) noexcept> {
  using Class = C;
};
template <class R, class C, class... A>
struct THandlerClass<R (C::*)(A...) const noexcept> {
  using Class = const C;
};

}  // namespace asvcdispatcher_detail

// A remote method's handler: a method bound to its object (code and object parts, as the
// updater's module binds `RpcServerUpdaterInstall`). It receives the dispatcher holding the
// item, the item and the params value (null when the request's params was null) and returns
// the result value (null is a valid result). Copying copies both parts; nothing is allocated.
//
//   item->SetOnExecute(
//       TAdvDispatchedMethodExecuteEvent::Bind<&TZUpdaterServer::RpcServerUpdaterInstall>(this));
class TAdvDispatchedMethodExecuteEvent : public TMethod {
 public:
  TAdvDispatchedMethodExecuteEvent() = default;

  // Binds `Method`, a member function taking (const TAdvDispatcher* ADispatcher,
  // const TAdvDispatchedMethod* AMethod, const nlohmann::json& AParams) and returning
  // nlohmann::json, to `object`.
  template <auto Method>
  static TAdvDispatchedMethodExecuteEvent Bind(
      typename asvcdispatcher_detail::THandlerClass<decltype(Method)>::Class* object) noexcept {
    using TObjectClass = typename asvcdispatcher_detail::THandlerClass<decltype(Method)>::Class;
    TAdvDispatchedMethodExecuteEvent result;
    result.Code = reinterpret_cast<void*>(&Invoke<TObjectClass, Method>);
    result.Data = const_cast<void*>(static_cast<const void*>(object));
    return result;
  }

  // Calls the bound method; the event must not be empty.
  nlohmann::json operator()(const TAdvDispatcher* ADispatcher, const TAdvDispatchedMethod* AMethod,
                            const nlohmann::json& AParams) const {
    return reinterpret_cast<TThunk>(Code)(Data, ADispatcher, AMethod, AParams);
  }

  friend bool operator==(const TAdvDispatchedMethodExecuteEvent& a,
                         const TAdvDispatchedMethodExecuteEvent& b) noexcept {
    return SameHandler(a, b);
  }

 private:
  using TThunk = nlohmann::json (*)(void* object, const TAdvDispatcher* ADispatcher,
                                    const TAdvDispatchedMethod* AMethod,
                                    const nlohmann::json& AParams);

  template <class C, auto Method>
  static nlohmann::json Invoke(void* object, const TAdvDispatcher* ADispatcher,
                               const TAdvDispatchedMethod* AMethod, const nlohmann::json& AParams) {
    return (static_cast<C*>(object)->*Method)(ADispatcher, AMethod, AParams);
  }
};

// The dispatcher's own errors; each logs "<class>: <message>" at ERROR when created.
class EAdvDispatcherError : public ELoggedError {
  ZEMLO_LOGGED_ERROR(EAdvDispatcherError, ELoggedError)
};

// No item has the requested name; the message is that name, its control characters written
// visibly (EscapeControlCharacters). Sender: the dispatcher.
class EAdvDispatcherUnknownMethod : public EAdvDispatcherError {
  ZEMLO_LOGGED_ERROR(EAdvDispatcherUnknownMethod, EAdvDispatcherError)
};

// The item has no handler; the message is the item's name. Sender: the item.
class EAdvDispatcherUnimplementedMethod : public EAdvDispatcherError {
  ZEMLO_LOGGED_ERROR(EAdvDispatcherUnimplementedMethod, EAdvDispatcherError)
};

// A failed job that carries its log back to the caller: the RPC server puts `Logs` into the
// reply's error. Job code sets the logs on a caught error and raises it again.
class EAdvDispatcherErrorWithLogs : public ELoggedError {
  ZEMLO_LOGGED_ERROR(EAdvDispatcherErrorWithLogs, ELoggedError)
 public:
  const std::string& Logs() const noexcept { return FLogs; }
  void SetLogs(std::string logs) { FLogs = std::move(logs); }

 private:
  std::string FLogs;
};

// One remote method: a name requests use ("serverinfo.get") and a handler, which may be empty.
class TAdvDispatchedMethod : public TCollectionItem {
  ZEMLO_CLASS(TAdvDispatchedMethod, TCollectionItem)
 public:
  // Appends the item to `dispatcher` (not null), which frees it, and names it "NewMethod" and
  // the dispatcher's item count after the append: NewMethod1, NewMethod2 and so on.
  explicit TAdvDispatchedMethod(TAdvDispatcher* dispatcher);

  const std::string& Name() const noexcept { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  const TAdvDispatchedMethodExecuteEvent& OnExecute() const noexcept { return FOnExecute; }
  void SetOnExecute(TAdvDispatchedMethodExecuteEvent handler) noexcept { FOnExecute = handler; }
  // The most room, in bytes, a reply with this method's result (or error) can take; 0 when it
  // is not known beforehand. A server reserves that room before it calls the method, so a
  // method that changes something (an installation) is refused before it runs rather than
  // answered "busy" after it ran.
  std::size_t MaxReplySize() const noexcept { return FMaxReplySize; }
  void SetMaxReplySize(std::size_t size) noexcept { FMaxReplySize = size; }

  // The dispatcher that holds the item.
  TAdvDispatcher* Dispatcher() const noexcept;

  // From another method: copies its name, handler and reply size. Any other source:
  // EConvertError.
  void Assign(const TPersistent* source) override;
  // The item's name.
  std::string GetDisplayName() const override;
  // Calls the handler with this item's dispatcher, the item and `AParams` and returns its
  // result; the handler's exceptions pass through untouched. Raises
  // EAdvDispatcherUnimplementedMethod when the handler is empty.
  nlohmann::json Execute(const nlohmann::json& AParams) const;

 private:
  std::string FName;
  TAdvDispatchedMethodExecuteEvent FOnExecute;
  std::size_t FMaxReplySize = 0;
};

// The methods of one RPC server, owned by it; insertion order is lookup order. Names are
// neither validated nor required to be unique: the first item with a name hides later ones.
// `Assign` from another dispatcher (inherited) replaces all items with copies in the source's
// order, handlers included.
class TAdvDispatcher : public TOwnedCollection {
  ZEMLO_CLASS(TAdvDispatcher, TOwnedCollection)
 public:
  explicit TAdvDispatcher(TPersistent* owner);

  TAdvDispatchedMethod* Add();
  TAdvDispatchedMethod* Items(int index) const;

  // The first item whose name equals `name` byte for byte (case-sensitive, untrimmed), or null.
  TAdvDispatchedMethod* FindMethod(std::string_view name) const noexcept;
  // Executes the method named `name` with `AParams` and returns its result. Raises
  // EAdvDispatcherUnknownMethod (message: `name`, escaped) when no item has that name, and
  // whatever the item's Execute raises.
  nlohmann::json CallMethod(std::string_view name, const nlohmann::json& AParams) const;
};

}  // namespace zemlo
