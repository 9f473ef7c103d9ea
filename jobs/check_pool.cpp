// SPDX-License-Identifier: MIT
// The files of a collection checked on a pool of threads, taken in order.
#include "check_pool.h"

#include <algorithm>
#include <utility>

check_pool::check_pool(std::vector<std::string> paths, std::vector<bool> ahead, size_t threads,
                       thread_starter starter)
    : paths_(std::move(paths)), ahead_(std::move(ahead)) {
  // One thread is the taker's own: a file is checked as it is taken, as
  // fast as a pool of one and with nothing to hand over.
  // More threads than files to read ahead would wait for nothing.
  size_t files = static_cast<size_t>(std::count(ahead_.begin(), ahead_.end(), true));
  threads = std::min({threads, files, size_t{POOL_WINDOW}});
  if (threads < 2) return;
  window_ = std::min(files, size_t{POOL_WINDOW});
  slots_.resize(window_);
  filled_.assign(window_, 0);
  workers_.start(threads, work, this, starter);
}

check_pool::~check_pool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  room_.notify_all();
  workers_.join();
}

void *check_pool::work(void *pool) {
  static_cast<check_pool *>(pool)->check_ahead();
  return nullptr;
}

// Each thread takes up the next file to check ahead while the window has
// room for it, until none is left or the pool stops.
void check_pool::check_ahead() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    while (next_ < paths_.size() && !ahead_[next_])
      ++next_;
    if (stopping_ || next_ >= paths_.size()) return;
    if (next_ >= taken_ + window_) {
      room_.wait(hold);
      continue;
    }
    size_t i = next_++;
    hold.unlock();
    verify_read r = verify_read_path(paths_[i].c_str(), VERIFY_AS_NAMED);
    hold.lock();
    // The slot is free: the file window_ before this one is taken.
    slots_[i % window_] = std::move(r);
    filled_[i % window_] = i + 1;
    ready_.notify_all();
  }
}

verify_read check_pool::take(size_t i, const std::string &path) {
  verify_read r = {};
  bool pooled = workers_.started() > 0 && ahead_[i];
  if (pooled) {
    std::unique_lock<std::mutex> hold(lock_);
    ready_.wait(hold, [this, i] { return filled_[i % window_] == i + 1; });
    r = std::move(slots_[i % window_]);
    filled_[i % window_] = 0;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    taken_ = i + 1;
  }
  // One file more fits in the window: one thread is enough to take it up
  // (waking them all for it, file after file, costs more than the checks).
  room_.notify_one();
  if (!pooled || r.result.name != path) r = verify_read_path(path.c_str(), VERIFY_AS_NAMED);
  return r;
}
