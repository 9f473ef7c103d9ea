// SPDX-License-Identifier: MIT
// Threads for a job's work, started as far as the system gives them.
#include "workers.h"

#include <thread>

int start_thread(pthread_t *thread, void *(*run)(void *), void *context) {
  return pthread_create(thread, nullptr, run, context);
}

size_t pool_size(size_t asked) {
  if (asked > 0) return asked;
  unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

size_t worker_threads::start(size_t count, void *(*run)(void *), void *context,
                             thread_starter starter) {
  threads_.reserve(threads_.size() + count);
  for (size_t i = 0; i < count; ++i) {
    pthread_t thread;
    // One refused is the system's limit: the next would be refused too.
    if (starter(&thread, run, context) != 0) break;
    threads_.push_back(thread);
  }
  return threads_.size();
}

void worker_threads::join() {
  for (pthread_t thread : threads_)
    (void)pthread_join(thread, nullptr);
  threads_.clear();
}
