// SPDX-License-Identifier: MIT
// A line that answers each command word of the text protocol from a
// table, so that a whole conversation with the reader (the header, the
// reads of a part, the rest of a read that went wrong) runs at once and
// exactly. Its clock moves by the length of each wait that found nothing
// and of each pause.
#ifndef TOLLENBRIX_ANSWERING_LINE_H
#define TOLLENBRIX_ANSWERING_LINE_H

// The answers (reader_answer, sends, hangs_up_after, pauses_after) are the
// stand-in's own.
#include "fake_reader.h"
#include "line.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

class answering_line : public reader_line {
public:
  // The answers to each command word ("HEADER", "READROM", ...), in order;
  // a command asked more often than it has answers gets silence.
  std::map<std::string, std::vector<reader_answer>> answers;
  std::vector<std::string> commands; // the command words received, in order
  std::string written;               // the bytes of restore blocks received
  long long takes = -1;              // the restore bytes it takes before it stalls; -1: all

  // Puts bytes in the line as if the reader were sending them already: the
  // rest of a read that an earlier program stopped.
  void queue(const std::string &bytes) { pending_ += bytes; }

  int wait(unsigned char *buf, int size, int wait_ms) override {
    if (pending_.empty() && !late_.empty() && clock_ms_ >= late_at_) {
      pending_ = late_;
      late_.clear();
    }
    if (pending_.empty()) {
      if (gone_) return -1;
      clock_ms_ += wait_ms;
      return 0;
    }
    int n = std::min(size, static_cast<int>(pending_.size()));
    memcpy(buf, pending_.data(), static_cast<size_t>(n));
    pending_.erase(0, static_cast<size_t>(n));
    return n;
  }

  int send_text(const char *text) override {
    if (gone_) return -1;
    command_ += text;
    size_t end;
    while ((end = command_.find('\n')) != std::string::npos) {
      answer(command_.substr(0, end));
      command_.erase(0, end + 1);
    }
    return 0;
  }

  int send_block(const unsigned char *buf, int size) override {
    if (gone_) return -1;
    // A stalled reader takes nothing more, and the write fails after the stall limit.
    if (takes >= 0 && static_cast<long long>(written.size()) + size > takes) {
      clock_ms_ += 10000;
      return -1;
    }
    written.append(reinterpret_cast<const char *>(buf), static_cast<size_t>(size));
    return size;
  }

  void flush() override {}

  void pause(int ms) override { clock_ms_ += ms; }

  long long now_ms() override { return clock_ms_; }

private:
  void answer(const std::string &command) {
    commands.push_back(command);
    size_t &next = asked_[command];
    std::vector<reader_answer> &list = answers[command];
    if (next >= list.size()) return;
    const reader_answer &a = list[next++];
    // A reader busy with the rest of a reply answers only after it.
    pending_ += late_;
    late_.clear();
    pending_ += a.bytes;
    late_ = a.late;
    late_at_ = clock_ms_ + a.late_ms;
    // The bytes sent before the line went are read first, then it fails.
    if (a.hang_up) gone_ = true;
  }

  std::string command_, pending_, late_;
  long long late_at_ = 0;
  std::map<std::string, size_t> asked_;
  bool gone_ = false;
  long long clock_ms_ = 0;
};

#endif
