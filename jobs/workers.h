// SPDX-License-Identifier: MIT
// Threads for a job's work beside its own: as many as asked that the
// system gives. pthreads are the threads of every build (the Windows one
// links winpthreads), and pthread_create says a failure as a value where
// std::thread would throw.
//
// Errors: a thread the system cannot give is left out, never a failure:
// started() says how many run, 0 when none does.
#ifndef TOLLENBRIX_WORKERS_H
#define TOLLENBRIX_WORKERS_H

#include <pthread.h>

#include <cstddef>
#include <vector>

// Starts a thread running run(context) into *thread. Returns 0, or an
// errno value when there is none to start; pthread_create's shape, so that
// a test can refuse some.
typedef int (*thread_starter)(pthread_t *thread, void *(*run)(void *), void *context);

// Returns pthread_create's result for the thread, with its default attributes.
int start_thread(pthread_t *thread, void *(*run)(void *), void *context);

// Returns the threads a pool uses when asked for asked: asked, or one a
// core of the machine for 0; at least 1.
size_t pool_size(size_t asked);

// A few threads, each running the same work once; they are waited for
// when the value goes, so the work's context must outlive it.
class worker_threads {
public:
  worker_threads() = default;
  ~worker_threads() { join(); }
  worker_threads(const worker_threads &) = delete;
  worker_threads &operator=(const worker_threads &) = delete;

  // Starts count threads running run(context), fewer when the system gives
  // fewer (start says which it gives). Returns how many run now.
  size_t start(size_t count, void *(*run)(void *), void *context,
               thread_starter starter = start_thread);

  // Waits for every thread started to end.
  void join();

  size_t started() const { return threads_.size(); }

private:
  std::vector<pthread_t> threads_;
};

#endif
