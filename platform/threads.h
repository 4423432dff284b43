// Objects that belong to one thread each and go when their thread ends.
//
// A thread_local object with a destructor is not enough: with the Windows cross compiler's
// emulated thread-local storage, a thread's storage can be freed before the destructors of its
// objects run, which then work on freed memory. A system thread slot hands its value to a
// cleanup of its own instead, and that value is plain heap memory.
#pragma once

#include <cstdint>

namespace zemlo::platform {

// One pointer per thread. When a thread that set a non-null value ends, `cleanup` gets it.
// Slots are few (the system has about a thousand): make them once, for the program's life.
class TThreadSlot {
 public:
  using TCleanup = void (*)(void* value);

  // Raises EOSError when the system has no slot left.
  explicit TThreadSlot(TCleanup cleanup);
  TThreadSlot(const TThreadSlot&) = delete;
  TThreadSlot& operator=(const TThreadSlot&) = delete;

  void* Get() const noexcept;
  void Set(void* value) noexcept;

 private:
  std::uintptr_t FKey;
};

// A T for each thread that asks for one, made on its first request and destroyed when the
// thread ends.
template <class T>
class TPerThread {
 public:
  TPerThread() : FSlot(&Cleanup) {}

  // The calling thread's object; nullptr once it has been destroyed, when the thread asks again
  // from code that runs in the thread's end (another object's cleanup).
  T* Get() {
    void* value = FSlot.Get();
    if (value == Gone()) return nullptr;
    if (value == nullptr) {
      value = new TBox{&FSlot, {}};
      FSlot.Set(value);
    }
    return &static_cast<TBox*>(value)->Object;
  }

 private:
  struct TBox {
    TThreadSlot* Slot;
    T Object;
  };

  // Marks a slot whose object is gone, so code in the thread's end does not make a new one.
  static void* Gone() noexcept {
    static char marker;
    return &marker;
  }
  static void Cleanup(void* value) {
    if (value == Gone()) return;
    TBox* box = static_cast<TBox*>(value);
    TThreadSlot* slot = box->Slot;
    delete box;
    slot->Set(Gone());
  }

  TThreadSlot FSlot;
};

}  // namespace zemlo::platform
