#pragma once
// A value that is never destroyed: made in place when first reached (or at start, at namespace
// scope) and left as it is when the process ends. For what threads may still reach while exit()
// runs (docs/host-bridge.md, "The end of the process"): a namespace-scope or function-static object
// with a destructor would be destroyed under them.
#include <new>
#include <type_traits>
#include <utility>

namespace brivane {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace brivane
