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

}  // namespace zemlo::platform
