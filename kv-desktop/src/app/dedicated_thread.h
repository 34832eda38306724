#pragma once
#include <pthread.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace kv::app {

inline constexpr std::size_t kContextStackBytes = 8u * 1024 * 1024;

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it.
// Empty when the thread cannot be created.
template <typename Fn>
auto run_on_dedicated_thread(std::size_t stack_bytes, Fn fn) -> std::optional<decltype(fn())> {
  using Result = decltype(fn());
  struct Job {
    Fn fn;
    std::optional<Result> result;
  } job{std::move(fn), std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 pthread_create(
                     &thread, &attr,
                     [](void* p) -> void* {
                       auto* j = static_cast<Job*>(p);
                       j->result.emplace(j->fn());
                       return nullptr;
                     },
                     &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace kv::app
