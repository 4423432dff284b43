// Base classes of the object model: run-time class names, inheritance tests,
// persistent assignment, owned, named components and collections of items.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace zemlo::platform {

// Run-time class information: one static instance per class, linked to its parent.
struct TMetaClass {
  const char* Name;
  const TMetaClass* Parent;
  const std::type_info* Type;  // the C++ type it describes

  // True when this class is `other` or derives from it.
  bool InheritsFrom(const TMetaClass* other) const noexcept;
};
using TClass = const TMetaClass*;

class TObject;

// True when T declares its own class information (ZEMLO_CLASS) rather than inheriting its
// parent's, which would make T::StaticClass() the parent's class.
template <class T>
concept DeclaresItsClass = std::is_same_v<typename T::TClassSelf, T>;

// Declares the class information of a class derived (singly) from `Base`. Every class
// whose name can reach a log line, a message box or a reply uses it. The build fails when
// `Self` is not the class the declaration stands in, does not derive from `Base`, or `Base`
// lacks a declaration of its own; a class that forgets it altogether is named from its type
// (see TObject::ClassType), so no class can report its parent's name.
#define ZEMLO_CLASS(Self, Base)                                                                   \
 public:                                                                                          \
  using TClassSelf = Self;                                                                        \
  static ::zemlo::platform::TClass StaticClass() noexcept {                                       \
    static_assert(std::is_base_of_v<Base, Self> && !std::is_same_v<Base, Self>,                   \
                  #Self " must derive from " #Base);                                              \
    static_assert(::zemlo::platform::DeclaresItsClass<Base>, #Base " lacks its own ZEMLO_CLASS"); \
    static const ::zemlo::platform::TMetaClass meta{#Self, Base::StaticClass(), &typeid(Self)};   \
    return &meta;                                                                                 \
  }                                                                                               \
                                                                                                  \
 protected:                                                                                       \
  ::zemlo::platform::TClass DeclaredClass() const noexcept override {                             \
    static_assert(std::is_same_v<std::remove_cvref_t<decltype(*this)>, Self>,                     \
                  "ZEMLO_CLASS(" #Self ", ...) stands in another class");                         \
    return StaticClass();                                                                         \
  }                                                                                               \
                                                                                                  \
 public:

class TObject {
 public:
  using TClassSelf = TObject;

  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;

  static TClass StaticClass() noexcept;
  // The class of this object's own type: the declared one, or, for a class without a
  // declaration, one made once from its C++ type (its name without namespaces) whose parent is
  // the nearest declared class.
  TClass ClassType() const noexcept {
    const TClass declared = DeclaredClass();
    return *declared->Type == typeid(*this) ? declared : UndeclaredClass(declared);
  }

  std::string ClassName() const { return ClassType()->Name; }
  bool InheritsFrom(TClass cls) const noexcept { return ClassType()->InheritsFrom(cls); }
  template <DeclaresItsClass T>
  bool Is() const noexcept {
    return InheritsFrom(T::StaticClass());
  }

 protected:
  // The class of the nearest class up from this object's type that declares one.
  virtual TClass DeclaredClass() const noexcept;

 private:
  TClass UndeclaredClass(TClass declared) const noexcept;
};

// An object whose state can be copied from another object of a compatible class.
class TPersistent : public TObject {
  ZEMLO_CLASS(TPersistent, TObject)
 public:
  // Copies source's state into this object. The default asks the source to AssignTo
  // this object and, when it cannot either, raises EConvertError "Cannot assign a X to a Y".
  virtual void Assign(const TPersistent* source);

 protected:
  virtual void AssignTo(TPersistent* dest) const;
};

// A named component that can own other components; owned components are destroyed with
// their owner, in reverse order of their insertion.
class TComponent : public TPersistent {
  ZEMLO_CLASS(TComponent, TPersistent)
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const noexcept { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  std::intptr_t Tag() const noexcept { return FTag; }
  void SetTag(std::intptr_t tag) noexcept { FTag = tag; }
  TComponent* Owner() const noexcept { return FOwner; }

  int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(index); }

  // Creates a T owned by this component; the owner frees it.
  template <class T, class... Args>
  T* Create(Args&&... args) {
    return new T(this, std::forward<Args>(args)...);
  }

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component) noexcept;

  std::string FName;
  std::intptr_t FTag = 0;
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
};

class TCollection;

// One element of a collection. Creating it with a collection appends it there and hands it to
// the collection, which frees it; destroying it takes it out of its collection.
class TCollectionItem : public TPersistent {
  ZEMLO_CLASS(TCollectionItem, TPersistent)
 public:
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* Collection() const noexcept { return FCollection; }
  // Position in the collection, or -1 for an item outside any collection.
  int Index() const noexcept;
  // What designers and messages call the item: by default its class name.
  virtual std::string GetDisplayName() const;

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
};

// Items of one item class in insertion order, owned by the collection.
class TCollection : public TPersistent {
  ZEMLO_CLASS(TCollection, TPersistent)
 public:
  // Creates one item inside the given collection (the collection's item class).
  using TItemFactory = TCollectionItem* (*)(TCollection* collection);

  explicit TCollection(TItemFactory itemFactory) noexcept : FItemFactory(itemFactory) {}
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TCollectionItem* Items(int index) const { return FItems.at(index); }
  // Appends a new item of the item class.
  TCollectionItem* Add() { return FItemFactory(this); }
  void Delete(int index) { delete Items(index); }
  void Clear() noexcept;
  // From another collection: frees every own item, then appends one new item per source item,
  // in order, and assigns the source item to it. Any other source: the persistent assignment.
  void Assign(const TPersistent* source) override;

 private:
  friend class TCollectionItem;
  TItemFactory FItemFactory;
  std::vector<TCollectionItem*> FItems;
};

// A collection that knows the object it belongs to (for information; it does not free it).
class TOwnedCollection : public TCollection {
  ZEMLO_CLASS(TOwnedCollection, TCollection)
 public:
  TOwnedCollection(TPersistent* owner, TItemFactory itemFactory) noexcept
      : TCollection(itemFactory), FOwner(owner) {}

  TPersistent* Owner() const noexcept { return FOwner; }

 private:
  TPersistent* FOwner;
};

}  // namespace zemlo::platform

namespace zemlo {
using platform::TClass;
using platform::TCollection;
using platform::TCollectionItem;
using platform::TComponent;
using platform::TMetaClass;
using platform::TObject;
using platform::TOwnedCollection;
using platform::TPersistent;
}  // namespace zemlo
