/*
 * Checks the class information that objects carry at run time, copying between objects with
 * Assign, and the ownership of components. Small classes made for the test stand at different
 * depths of the chain from TObject down, with and without the ZEMLO_CLASS declaration, and the
 * tests ask them for name, parent and descent. The last test has probes log their own destruction
 * to show the order in which an owner frees them.
 */
#include "platform/object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sysutils.h"

namespace zemlo::platform {
namespace {

class TShape : public TPersistent {
  ZEMLO_CLASS(TShape, TPersistent)
 public:
  int Sides = 0;
  // Copies from a TShape or a descendant. Null and other types go on to the base class, which ends
  // in EConvertError.
  void Assign(const TPersistent* source) override {
    if (source != nullptr && source->Is<TShape>()) {
      Sides = static_cast<const TShape*>(source)->Sides;
      return;
    }
    TPersistent::Assign(source);
  }
};

class TSquare : public TShape {
  ZEMLO_CLASS(TSquare, TShape)
};

TEST(ObjectTest, ClassNamesAndInheritanceFollowTheDeclaredChain) {
  TSquare square;
  // Going through a TObject reference shows that the name comes from the object, not from the
  // static type.
  const TObject& object = square;
  EXPECT_EQ(object.ClassName(), "TSquare");
  EXPECT_TRUE(object.InheritsFrom(TShape::StaticClass()));
  EXPECT_TRUE(object.InheritsFrom(TObject::StaticClass()));
  EXPECT_FALSE(object.InheritsFrom(TComponent::StaticClass()));
  // Descent runs one way: a TShape is not a TSquare.
  EXPECT_FALSE(TShape().Is<TSquare>());
  EXPECT_EQ(Exception("x").ClassName(), "Exception");
  EXPECT_TRUE(EOSError(1).InheritsFrom(Exception::StaticClass()));
}

// Classes that forget their declaration, as a subclass easily does.
class TUndeclared : public TSquare {};
struct TOuter {
  class TInner : public TShape {};
};
template <class T>
class TBox : public TShape {};

TEST(ObjectTest, ClassWithoutADeclarationIsStillNamedAsItIsSpelled) {
  struct TCase {
    const TObject& Object;
    const char* Name;
    TClass Parent;
  };
  const TUndeclared undeclared;
  const TOuter::TInner inner;
  const TBox<int> box;
  const TCase cases[] = {
      {undeclared, "TUndeclared", TSquare::StaticClass()},
      {inner, "TInner", TShape::StaticClass()},
      {box, "TBox<int>", TShape::StaticClass()},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Object.ClassName(), c.Name);
    // The undeclared class gets an entry of its own below its nearest declared ancestor.
    EXPECT_EQ(c.Object.ClassType()->Parent, c.Parent) << c.Name;
    EXPECT_TRUE(c.Object.InheritsFrom(c.Parent)) << c.Name;
    EXPECT_FALSE(TSquare().InheritsFrom(c.Object.ClassType())) << c.Name;
  }
  // Two separate objects must give the same pointer, since class references are compared by
  // address.
  EXPECT_EQ(undeclared.ClassType(), TUndeclared().ClassType()) << "made once per type";
}

// Naming such a class statically does not compile, since its StaticClass is its parent's.
template <class T>
concept TestableWithIs = requires(const TObject& object) {
  object.template Is<T>();
};
static_assert(TestableWithIs<TSquare>);
// Were Is to accept it, the call would silently test for TSquare instead.
static_assert(!TestableWithIs<TUndeclared>);

TEST(ObjectTest, AssignCopiesCompatibleStateAndRefusesTheRest) {
  TSquare source;
  source.Sides = 4;
  TShape target;
  target.Assign(&source);
  EXPECT_EQ(target.Sides, 4);

  TComponent unrelated;
  try {
    target.Assign(&unrelated);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TComponent to a TShape");
  }
  EXPECT_THROW(target.Assign(nullptr), EConvertError);
}

class TProbe : public TComponent {
  ZEMLO_CLASS(TProbe, TComponent)
 public:
  // The log is only pointed to, so it must outlive the probe.
  TProbe(TComponent* owner, std::string name, std::vector<std::string>* freed)
      : TComponent(owner), FFreed(freed) {
    SetName(std::move(name));
  }
  ~TProbe() override { FFreed->push_back(Name()); }

 private:
  std::vector<std::string>* FFreed;
};

TEST(ObjectTest, OwnerFreesItsComponentsInReverseOrder) {
  std::vector<std::string> freed;
  {
    TComponent owner;
    owner.Create<TProbe>("first", &freed);
    auto* second = owner.Create<TProbe>("second", &freed);
    owner.Create<TProbe>("third", &freed);
    EXPECT_EQ(owner.ComponentCount(), 3);
    EXPECT_EQ(second->Owner(), &owner);
    // Without the unlinking, the owner would delete this one a second time at the end of the
    // block.
    delete second;  // unlinks itself from its owner
    EXPECT_EQ(owner.ComponentCount(), 2);
  }
  // "second" was deleted by hand; the owner then frees what is left from the end, "third" before
  // "first".
  EXPECT_EQ(freed, (std::vector<std::string>{"second", "third", "first"}));
}

}  // namespace
}  // namespace zemlo::platform
