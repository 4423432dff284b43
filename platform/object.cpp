#include "platform/object.h"

#include <algorithm>

#include "platform/sysutils.h"

namespace zemlo::platform {

bool TMetaClass::InheritsFrom(const TMetaClass* other) const noexcept {
  for (const TMetaClass* cls = this; cls != nullptr; cls = cls->Parent) {
    if (cls == other) return true;
  }
  return false;
}

TClass TObject::StaticClass() noexcept {
  static const TMetaClass meta{"TObject", nullptr};
  return &meta;
}

TClass TObject::ClassType() const noexcept { return StaticClass(); }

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
  items.erase(std::find(items.begin(), items.end(), this));
}

int TCollectionItem::Index() const noexcept {
  if (FCollection == nullptr) return -1;
  const auto& items = FCollection->FItems;
  return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

std::string TCollectionItem::GetDisplayName() const { return ClassName(); }

TCollection::~TCollection() { Clear(); }

void TCollection::Clear() noexcept {
  // Each item unlinks itself when freed; the last goes first so nothing shifts.
  while (!FItems.empty()) delete FItems.back();
}

void TCollection::Assign(const TPersistent* source) {
  if (source == this) return;
  if (source == nullptr || !source->Is<TCollection>()) {
    TPersistent::Assign(source);
    return;
  }
  const auto* other = static_cast<const TCollection*>(source);
  Clear();
  for (const TCollectionItem* item : other->FItems) Add()->Assign(item);
}

}  // namespace zemlo::platform
