/*
 * Implements class identity at run time, and the ownership that frees components and collection
 * items. Class questions compare the addresses of static TMetaClass records linked through Parent;
 * a class without a record of its own gets one on first request, kept in a table shared under a
 * mutex. Constructors enter an object in its owner's list and destructors take it out, so deleting
 * an owned object directly and deleting its owner both leave the lists consistent. Assignment
 * starts at the destination and falls back to the source's AssignTo, whose default raises.
 */
#include "platform/object.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "platform/sysutils.h"

namespace zemlo::platform {

bool TMetaClass::InheritsFrom(const TMetaClass* other) const noexcept {
  for (const TMetaClass* cls = this; cls != nullptr; cls = cls->Parent) {
    if (cls == other) return true;
  }
  return false;
}

TClass TObject::StaticClass() noexcept {
  // The null parent ends the walk in InheritsFrom.
  static const TMetaClass meta{"TObject", nullptr, &typeid(TObject)};
  return &meta;
}

TClass TObject::DeclaredClass() const noexcept { return StaticClass(); }

namespace {

// The name as the class is spelled: the demangled type name without its namespaces and
// enclosing classes ("zemlo::(anonymous namespace)::TE" is "TE"); template arguments stay.
std::string SpelledName(const std::type_info& type) {
  const std::string full = DemangledName(type);
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    if (full[i] == '<' || full[i] == '(') ++depth;
    if (full[i] == '>' || full[i] == ')') --depth;
    // Only a "::" outside brackets moves the start. In "zemlo::(anonymous namespace)::TE" it moves
    // to 7, then to 30, leaving "TE"; in "TBox<a::TItem>" the inner "::" is at depth 1, so the
    // whole text stays.
    if (depth == 0 && full.compare(i, 2, "::") == 0) start = i + 2;
  }
  return full.substr(start);
}

// Keeps the text that Meta.Name points into alive as long as Meta itself.
struct TUndeclaredClass {
  std::string Name;
  TMetaClass Meta;
};

}  // namespace

TClass TObject::UndeclaredClass(TClass declared) const noexcept {
  static std::mutex lock;
  static std::map<std::type_index, std::unique_ptr<TUndeclaredClass>> classes;
  const std::type_info& type = typeid(*this);
  // Guards the lookup and the filling of the entry. The returned pointer stays good after the
  // unlock, because entries are never erased and each record is allocated separately from the map.
  std::lock_guard guard(lock);
  std::unique_ptr<TUndeclaredClass>& cls = classes[type];
  if (!cls) {
    cls = std::make_unique<TUndeclaredClass>(TUndeclaredClass{SpelledName(type), {}});
    // Filled only once Name is in its final place: moving a short string can change the address
    // c_str() gives.
    cls->Meta = {cls->Name.c_str(), declared, &type};
  }
  return &cls->Meta;
}

namespace {
[[noreturn]] void RaiseAssignError(const TPersistent* source, const TPersistent* dest) {
  const std::string sourceName = source != nullptr ? source->ClassName() : "nil";
  throw EConvertError("Cannot assign a " + sourceName + " to a " + dest->ClassName());
}
}  // namespace

void TPersistent::Assign(const TPersistent* source) {
  if (source == nullptr) RaiseAssignError(source, this);
  source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) const { RaiseAssignError(this, dest); }

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Owned components go in reverse order of insertion; each unlinks itself on the way.
  while (!FComponents.empty()) delete FComponents.back();
  // An owner being destroyed relies on this call: it shortens the list its loop is emptying.
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* component) {
  FComponents.push_back(component);
  component->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* component) noexcept {
  auto it = std::find(FComponents.begin(), FComponents.end(), component);
  if (it != FComponents.end()) FComponents.erase(it);
  component->FOwner = nullptr;
}

TCollectionItem::TCollectionItem(TCollection* collection) : FCollection(collection) {
  if (collection != nullptr) collection->FItems.push_back(this);
}

TCollectionItem::~TCollectionItem() {
  if (FCollection == nullptr) return;
  auto& items = FCollection->FItems;
  // The search must succeed, as erasing end() is undefined: a non-null FCollection means the item
  // is in that list.
  items.erase(std::find(items.begin(), items.end(), this));
}

int TCollectionItem::Index() const noexcept {
  if (FCollection == nullptr) return -1;
  const auto& items = FCollection->FItems;
  // Searched on each call, not stored, so positions follow deletions: once item 0 is gone, the
  // former item 2 reports 1.
  return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

std::string TCollectionItem::GetDisplayName() const { return ClassName(); }

// Runs while FItems still exists, since each item's destructor edits that list.
TCollection::~TCollection() { Clear(); }

void TCollection::Clear() noexcept {
  // Each item unlinks itself when freed; the last goes first so nothing shifts.
  while (!FItems.empty()) delete FItems.back();
}

void TCollection::Assign(const TPersistent* source) {
  // Without this, Clear would free the very items about to be copied.
  if (source == this) return;
  if (source == nullptr || !source->Is<TCollection>()) {
    TPersistent::Assign(source);
    return;
  }
  const auto* other = static_cast<const TCollection*>(source);
  Clear();
  // Add uses this collection's own factory, so the new items have its item class, not the
  // source's. If an item's Assign raises, the items added so far stay.
  for (const TCollectionItem* item : other->FItems) Add()->Assign(item);
}

}  // namespace zemlo::platform
