/*
 * Checks how a descriptor list turns objects into text: which descriptor it picks for an object's
 * class, and what the built-in ones write as name and details. Most checks go through a helper
 * whose starting text shows when nothing was written. The last test uses a single descriptor
 * without a list.
 */
#include "foundation/advdescriptors.h"

#include <gtest/gtest.h>

#include <string>

namespace zemlo {
namespace {

class TFoo : public TComponent {
  ZEMLO_CLASS(TFoo, TComponent)
 public:
  using TComponent::TComponent;
};

class TBase : public TObject {
  ZEMLO_CLASS(TBase, TObject)
};

class TDerived : public TBase {
  ZEMLO_CLASS(TDerived, TBase)
};

std::string Describe(const TAdvObjectDescriptorList& list, TAdvDescribeMode mode,
                     const TObject* object) {
  // A marker that is still there afterwards only if Describe leaves the text alone.
  std::string text = "untouched";
  list.Describe(mode, object, text);
  return text;
}

TEST(AdvDescriptorsTest, BuiltInsNameAndDescribeObjectsAndComponents) {
  TAdvObjectDescriptorList list;
  TFoo component;
  component.SetName("Bar");
  TBase plain;

  EXPECT_EQ(Describe(list, dmName, &component), "TFoo [\"Bar\"]");
  EXPECT_EQ(Describe(list, dmDetails, &component), "Tag: 0\r\n");
  component.SetTag(-7);
  EXPECT_EQ(Describe(list, dmDetails, &component), "Tag: -7\r\n");
  EXPECT_EQ(Describe(list, dmName, &plain), "TBase");
  // A plain object's details are a lone carriage return, while a component's Tag line ends in CR
  // LF.
  EXPECT_EQ(Describe(list, dmDetails, &plain), "\r");
  EXPECT_EQ(Describe(list, dmName, nullptr), "unknown");
  EXPECT_EQ(Describe(list, dmDetails, nullptr), "unknown");
  // The built-in descriptors don't handle mode 2 and must leave the caller's text as it was.
  EXPECT_EQ(Describe(list, static_cast<TAdvDescribeMode>(2), &plain), "untouched");
  EXPECT_EQ(Describe(list, static_cast<TAdvDescribeMode>(2), &component), "untouched");
}

TEST(AdvDescriptorsTest, LastRegisteredMatchingDescriptorWins) {
  TAdvObjectDescriptorList list;
  list.RegisterDescriptor(TBase::StaticClass(), [](TAdvDescribeMode, const TObject*,
                                                   std::string& text) { text = "first"; });
  // The second registration for the same class must win, and must also serve TDerived, for which
  // nothing is registered.
  list.RegisterDescriptor(TBase::StaticClass(),
                          [](TAdvDescribeMode, const TObject* object, std::string& text) {
                            text = "base callback for " + object->ClassName();
                          });
  TDerived derived;
  EXPECT_EQ(Describe(list, dmName, &derived), "base callback for TDerived");
  EXPECT_EQ(list.FindDescriptor(&derived)->ObjectClass(), TBase::StaticClass());
  TFoo component;
  // The registrations for TBase don't affect a component, which still gets the built-in
  // descriptor.
  EXPECT_EQ(list.FindDescriptor(&component)->ObjectClass(), TComponent::StaticClass());
  const TObject* none = nullptr;
  EXPECT_EQ(list.FindDescriptor(none), nullptr);
}

TEST(AdvDescriptorsTest, PlainDescriptorGivesClassNameAndAddress) {
  const TAdvObjectDescriptor descriptor(TObject::StaticClass());
  TBase object;
  std::string text;
  descriptor.Describe(dmName, &object, text);
  EXPECT_EQ(text, "TBase");
  descriptor.Describe(dmDetails, &object, text);
  EXPECT_EQ(text.rfind("TBase instance at ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  // "TBase instance at " has 18 characters and the line end 2, so a length of size minus 20 leaves
  // just the address digits.
  const std::string hex = text.substr(18, text.size() - 20);
  EXPECT_EQ(std::stoull(hex, nullptr, 16), reinterpret_cast<std::uintptr_t>(&object));
  // The hex digits must be upper case; stoull above takes either case, so this needs its own
  // check.
  EXPECT_EQ(hex.find_first_of("abcdef"), std::string::npos);
}

}  // namespace
}  // namespace zemlo
