// SPDX-License-Identifier: MIT
// The files of a collection read and checked on a pool of threads, each
// file one pass for its four digests, and their results taken in the
// files' order through a window of POOL_WINDOW: the threads never run
// further ahead of the taking than that, so memory stays bounded whatever
// the collection's size (a thread holds one file's buffers at a time, a
// result in the window none). The DATs' look-up is left to the taker: the
// pool begins while they are read.
//
// Errors: as every job (job.h); a thread the system does not give leaves
// the pool smaller, and with none the taking thread checks each file.
#ifndef TOLLENBRIX_CHECK_POOL_H
#define TOLLENBRIX_CHECK_POOL_H

#include "verify.h"
#include "workers.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// The results a pool holds ahead of the taking, about a KiB each: enough
// for its threads to go on while the DATs are read (about 0.05 s for
// 100,000 entries), few enough to be nothing beside a file's buffers.
enum { POOL_WINDOW = 1024 };

class check_pool {
public:
  // Starts reading and checking the files at paths for which ahead is
  // true (the same length) on threads threads (no more than there are
  // such files); with one thread or none, each file is read as it is
  // taken, on the taker's.
  check_pool(std::vector<std::string> paths, std::vector<bool> ahead, size_t threads,
             thread_starter starter = start_thread);
  // Stops the threads between two files and waits for them.
  ~check_pool();
  check_pool(const check_pool &) = delete;
  check_pool &operator=(const check_pool &) = delete;

  // Returns the check of the file i, the one after the file taken before
  // (the first: 0), as it is at path now: the pool's own when it checked
  // it ahead at that path, else checked now (a file renamed since the
  // pool was started, one it was not to check ahead).
  verify_read take(size_t i, const std::string &path);

  // Returns how many threads check files ahead.
  size_t threads() const { return workers_.started(); }

private:
  static void *work(void *pool);
  void check_ahead();

  const std::vector<std::string> paths_;
  const std::vector<bool> ahead_;
  std::mutex lock_;
  std::condition_variable room_, ready_;
  size_t window_ = 0;              // POOL_WINDOW, or fewer for fewer files
  std::vector<verify_read> slots_; // file i's result is in slots_[i % window_]
  std::vector<size_t> filled_;     // the file whose result a slot holds, plus 1; 0 for none
  size_t next_ = 0;                // the next file a thread takes up
  size_t taken_ = 0;               // the files taken
  bool stopping_ = false;
  worker_threads workers_; // the last member: its threads end before the rest goes
};

#endif
