// Object descriptors: a registry that names objects for log lines and describes them in
// detail, without the logger knowing their classes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"
#include "platform/sysutils.h"

namespace zemlo {

enum TAdvDescribeMode : std::uint8_t {
  dmName = 0,     // a short identification: a log line's sender
  dmDetails = 1,  // a multi-line description, each line ending in CR LF
};

// Describes `object` in `mode` into `text`; a mode it does not know leaves `text` unchanged.
using TAdvDescribeMethod =
    std::function<void(TAdvDescribeMode mode, const TObject* object, std::string& text)>;

class EDescriptorError : public Exception {
  ZEMLO_CLASS(EDescriptorError, Exception)
 public:
  using Exception::Exception;
};

// Describes instances of one class and of all classes derived from it.
class TAdvObjectDescriptor : public TObject {
  ZEMLO_CLASS(TAdvObjectDescriptor, TObject)
 public:
  explicit TAdvObjectDescriptor(TClass objectClass) : FObjectClass(objectClass) {}

  TClass ObjectClass() const noexcept { return FObjectClass; }
  // Name mode: the class name; details mode: "<class> instance at <address>" and CR LF.
  virtual void Describe(TAdvDescribeMode mode, const TObject* object, std::string& text) const;

 private:
  TClass FObjectClass;
};

class TAdvMethodObjectDescriptor : public TAdvObjectDescriptor {
  ZEMLO_CLASS(TAdvMethodObjectDescriptor, TAdvObjectDescriptor)
 public:
  TAdvMethodObjectDescriptor(TClass objectClass, TAdvDescribeMethod method)
      : TAdvObjectDescriptor(objectClass), FMethod(std::move(method)) {}

  void Describe(TAdvDescribeMode mode, const TObject* object, std::string& text) const override;

 private:
  TAdvDescribeMethod FMethod;
};

// The descriptors in registration order; the last registered that fits an object wins.
// Built with the descriptors of the root object class and of components, so every object
// finds one.
class TAdvObjectDescriptorList : public TObject {
  ZEMLO_CLASS(TAdvObjectDescriptorList, TObject)
 public:
  TAdvObjectDescriptorList();

  void RegisterDescriptor(TClass objectClass, TAdvDescribeMethod method);
  // The last registered descriptor whose class `object` is an instance of; null if none, and
  // for no object.
  const TAdvObjectDescriptor* FindDescriptor(const TObject* object) const noexcept;
  // "unknown" for no object. Raises EDescriptorError when no descriptor fits.
  void Describe(TAdvDescribeMode mode, const TObject* object, std::string& text) const;
  int Count() const noexcept { return static_cast<int>(FItems.size()); }

 private:
  std::vector<std::unique_ptr<TAdvObjectDescriptor>> FItems;
};

// The process-wide list, created and freed by the foundation's start-up and shutdown.
extern TAdvObjectDescriptorList* DescriptorList;

}  // namespace zemlo
