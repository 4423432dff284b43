/*
 * Looks up a remote method by name and runs its handler on the request's params. CallMethod finds
 * the item through FindMethod and passes control to Execute, which calls the bound handler. Items
 * come from NewDispatchedMethod, handed to the base collection, which is what the downcasts in Add
 * and Items rely on.
 */
#include "rpc/asvcdispatcher.h"

#include <string>

namespace zemlo {

// The base constructor runs first, so Count already includes this item. Default names can repeat
// after a removal: take the first of three items away and the next one is NewMethod3 again.
TAdvDispatchedMethod::TAdvDispatchedMethod(TAdvDispatcher* dispatcher)
    : TCollectionItem(dispatcher), FName("NewMethod" + std::to_string(dispatcher->Count())) {}

TAdvDispatcher* TAdvDispatchedMethod::Dispatcher() const noexcept {
  return static_cast<TAdvDispatcher*>(Collection());
}

void TAdvDispatchedMethod::Assign(const TPersistent* source) {
  if (source == nullptr || !source->Is<TAdvDispatchedMethod>()) {
    TCollectionItem::Assign(source);
    return;
  }
  const auto* other = static_cast<const TAdvDispatchedMethod*>(source);
  FName = other->FName;
  FOnExecute = other->FOnExecute;
  FMaxReplySize = other->FMaxReplySize;
}

std::string TAdvDispatchedMethod::GetDisplayName() const { return FName; }

nlohmann::json TAdvDispatchedMethod::Execute(const nlohmann::json& AParams) const {
  // Calling an empty event would jump through a null code pointer, so this test must come first.
  if (FOnExecute.IsEmpty()) throw EAdvDispatcherUnimplementedMethod(this, FName);
  return FOnExecute(Dispatcher(), this, AParams);
}

namespace {
TCollectionItem* NewDispatchedMethod(TCollection* dispatcher) {
  return new TAdvDispatchedMethod(static_cast<TAdvDispatcher*>(dispatcher));
}
}  // namespace

TAdvDispatcher::TAdvDispatcher(TPersistent* owner)
    : TOwnedCollection(owner, &NewDispatchedMethod) {}

TAdvDispatchedMethod* TAdvDispatcher::Add() {
  return static_cast<TAdvDispatchedMethod*>(TOwnedCollection::Add());
}

TAdvDispatchedMethod* TAdvDispatcher::Items(int index) const {
  return static_cast<TAdvDispatchedMethod*>(TOwnedCollection::Items(index));
}

TAdvDispatchedMethod* TAdvDispatcher::FindMethod(std::string_view name) const noexcept {
  // Scans from index 0, so the earliest of several equal names wins.
  for (int i = 0; i < Count(); ++i) {
    TAdvDispatchedMethod* method = Items(i);
    if (method->Name() == name) return method;
  }
  return nullptr;
}

nlohmann::json TAdvDispatcher::CallMethod(std::string_view name,
                                          const nlohmann::json& AParams) const {
  const TAdvDispatchedMethod* method = FindMethod(name);
  // The name is the caller's text, and the error's record carries it into the log.
  if (method == nullptr) throw EAdvDispatcherUnknownMethod(this, EscapeControlCharacters(name));
  return method->Execute(AParams);
}

}  // namespace zemlo
