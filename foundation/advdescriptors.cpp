/*
 * Turns an object into log text by searching a list of class-bound describers from newest to
 * oldest and handing the object to the first whose class it inherits from. The constructor
 * registers the root class first and components second, so later registrations for narrower
 * classes take precedence over these general ones. Describers write into the caller's string
 * instead of returning a new one.
 */
#include "foundation/advdescriptors.h"

#include <cstdint>

#include "foundation/urformat.h"

namespace zemlo {

TAdvObjectDescriptorList* DescriptorList = nullptr;

namespace {

void DescribeObject(TAdvDescribeMode mode, const TObject* object, std::string& text) {
  if (mode == dmName) {
    text.assign(object->ClassType()->Name);
  } else if (mode == dmDetails) {
    text = "\r";
  }
}

void DescribeComponent(TAdvDescribeMode mode, const TObject* object, std::string& text) {
  // The cast relies on registration under TComponent's class: the list passes only objects that
  // inherit from it.
  const auto* component = static_cast<const TComponent*>(object);
  if (mode == dmName) {
    // Built in place, so the caller's buffer (the logger's reused record) keeps its capacity.
    text.assign(component->ClassType()->Name);
    // A TTimer named Poll gives TTimer ["Poll"].
    text += " [\"";
    text += component->Name();
    text += "\"]";
  } else if (mode == dmDetails) {
    text = Format("Tag: %d%b", {static_cast<std::int64_t>(component->Tag())});
  }
}

}  // namespace

void TAdvObjectDescriptor::Describe(TAdvDescribeMode mode, const TObject* object,
                                    std::string& text) const {
  if (mode == dmName) {
    text = object->ClassName();
  } else if (mode == dmDetails) {
    const auto address = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(object));
    text = Format("%s instance at %x%b", {object->ClassName(), address});
  }
}

void TAdvMethodObjectDescriptor::Describe(TAdvDescribeMode mode, const TObject* object,
                                          std::string& text) const {
  FMethod(mode, object, text);
}

TAdvObjectDescriptorList::TAdvObjectDescriptorList() {
  // The root must come first: registered after TComponent, it would match every component before
  // the component describer was reached.
  RegisterDescriptor(TObject::StaticClass(), DescribeObject);
  RegisterDescriptor(TComponent::StaticClass(), DescribeComponent);
}

// An empty method is stored unchecked and throws std::bad_function_call only when an object is
// described with it.
void TAdvObjectDescriptorList::RegisterDescriptor(TClass objectClass, TAdvDescribeMethod method) {
  FItems.push_back(std::make_unique<TAdvMethodObjectDescriptor>(objectClass, std::move(method)));
}

const TAdvObjectDescriptor* TAdvObjectDescriptorList::FindDescriptor(
    const TObject* object) const noexcept {
  if (object == nullptr) return nullptr;
  // Walking backwards lets a second registration for the same class override the first, which
  // stays in the list.
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    if (object->InheritsFrom((*it)->ObjectClass())) return it->get();
  }
  return nullptr;
}

void TAdvObjectDescriptorList::Describe(TAdvDescribeMode mode, const TObject* object,
                                        std::string& text) const {
  if (object == nullptr) {
    text = "unknown";
    return;
  }
  const TAdvObjectDescriptor* descriptor = FindDescriptor(object);
  if (descriptor == nullptr) {
    throw EDescriptorError(
        Format("Unable to find FormatObject for class: %s", {object->ClassName()}));
  }
  descriptor->Describe(mode, object, text);
}

}  // namespace zemlo
