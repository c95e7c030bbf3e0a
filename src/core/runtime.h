#pragma once
// The host's asynchronous runtime: a multi-threaded pool for command tasks (C++20 coroutines on
// asio), a separate pool for blocking work, the component lock and the ordered event channel.
#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "core/json.h"
#include "core/result.h"

namespace brivane {

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // 0 threads: one per core for tasks (at least 2), 8 for blocking work.
  explicit Runtime(unsigned task_threads = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool::executor_type executor() { return tasks_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

  // Starts a detached task on the task pool. An exception escaping it is swallowed.
  void spawn(std::function<Task<void>()> make_task);

  // Waits for every task and blocking job, then stops the pools.
  void shutdown();

  // The process-wide runtime (created on first use).
  static Runtime& global();

 private:
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
};

// Runs `job` on the blocking pool and waits for it without holding a task thread. The result is
// the job's value, or the runtime's description of an abnormal end ("task panicked: ..."), which
// commands put after their own prefixes.
template <class F>
auto spawn_blocking_wait(F job) -> Task<Result<std::invoke_result_t<F>>> {
  using T = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<T>, "blocking jobs return a value");
  auto exec = Runtime::global().blocking_executor();
  auto task_exec = co_await asio::this_coro::executor;
  // The initiation is named before the co_await: GCC 12 destroys a capturing lambda that is created
  // inside a co_await expression twice (the job's captures were freed twice).
  auto initiation = [exec, task_exec, job = std::move(job)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        asio::post(exec, [job = std::move(job), shared, task_exec]() mutable {
          std::optional<T> value;
          std::string failure;
          try {
            value.emplace(job());
          } catch (const std::exception& e) {
            failure = std::string("task panicked with message \"") + e.what() + "\"";
          } catch (...) {
            failure = "task panicked";
          }
          asio::post(task_exec, [shared, value = std::move(value), failure = std::move(failure)]() mutable {
            (*shared)(std::move(value), std::move(failure));
          });
        });
      };
  auto outcome = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                               void(std::optional<T>, std::string)>(std::move(initiation),
                                                                                     asio::use_awaitable);
  auto& [value, failure] = outcome;
  if (!value) co_return Result<T>(err(failure));
  co_return Result<T>(std::move(*value));
}

// Single-permit asynchronous lock; waiters are served first come, first served. Holding the
// returned guard holds the permit; destroying it (on any path) releases it.
class AsyncLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        lock_ = std::exchange(o.lock_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (lock_) std::exchange(lock_, nullptr)->unlock();
    }
    bool owns() const { return lock_ != nullptr; }

   private:
    AsyncLock* lock_ = nullptr;
  };

  Task<Guard> lock();
  // Takes the permit only when it is free now.
  std::optional<Guard> try_lock();
  bool locked() const;
  size_t waiting() const;

 private:
  void unlock();
  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

// The component lock: the one piece of managed state, shared by the component commands.
class SidecarComponentManager : public AsyncLock {};

// Carries progress messages to the page, in the order of the sends. `send` returns false when the
// page can no longer receive; senders ignore that.
class EventChannel {
 public:
  virtual ~EventChannel() = default;
  virtual bool send(const Json& message) = 0;
};

}  // namespace brivane
