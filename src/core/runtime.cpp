#include "core/runtime.h"

#include <asio/detail/tss_ptr.hpp>

#include <algorithm>
#include <thread>
#include <type_traits>

// The pools' workers read asio's call stack until the process has ended (docs/host-bridge.md, "The
// end of the process"): a thread-local pointer, which exit() leaves as it is, never a thread key
// that a static's destructor deletes at exit.
#if !defined(ASIO_HAS_THREAD_KEYWORD_EXTENSION)
#error "asio keeps its call stack in a thread key: build with ASIO_HAS_THREAD_KEYWORD_EXTENSION"
#endif
static_assert(std::is_base_of_v<asio::detail::keyword_tss_ptr<int>, asio::detail::tss_ptr<int>>,
              "asio's call stack is a thread-local pointer");

namespace brivane {

namespace {
unsigned default_task_threads() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : tasks_(task_threads ? task_threads : default_task_threads()),
      blocking_(blocking_threads ? blocking_threads : 8) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<Task<void>()> make_task) {
  asio::co_spawn(
      tasks_,
      [make_task = std::move(make_task)]() -> Task<void> {
        try {
          co_await make_task();
        } catch (...) {
        }
      },
      asio::detached);
}

void Runtime::shutdown() {
  tasks_.join();
  blocking_.join();
}

Runtime& Runtime::global() {
  // Never destroyed: the process may end while a command still waits (a sidecar start, a
  // download), and ending must not wait for it.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

Task<AsyncLock::Guard> AsyncLock::lock() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        std::unique_lock lk(mutex_);
        auto exec = asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [exec, shared]() { asio::post(exec, [shared]() { (*shared)(); }); };
        if (!held_) {
          held_ = true;
          lk.unlock();
          resume();
        } else {
          waiters_.push_back(std::move(resume));
        }
      },
      asio::use_awaitable);
  co_return Guard(this);
}

std::optional<AsyncLock::Guard> AsyncLock::try_lock() {
  std::lock_guard lk(mutex_);
  if (held_) return std::nullopt;
  held_ = true;
  return Guard(this);
}

bool AsyncLock::locked() const {
  std::lock_guard lk(mutex_);
  return held_;
}

size_t AsyncLock::waiting() const {
  std::lock_guard lk(mutex_);
  return waiters_.size();
}

void AsyncLock::unlock() {
  std::function<void()> next;
  {
    std::lock_guard lk(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    // The permit passes straight to the first waiter.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

}  // namespace brivane
