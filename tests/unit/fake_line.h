// SPDX-License-Identifier: MIT
// A scripted line to the reader: the exchanges run against a table of
// steps instead of a port, and every wait, send, flush and pause is written
// down, so that the protocol's rules are tested exactly and at once.
#ifndef TOLLENBRIX_FAKE_LINE_H
#define TOLLENBRIX_FAKE_LINE_H

#include "line.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

// One thing the line does when the program next waits on it.
struct line_step {
  enum what_kind {
    BYTES,  // these bytes have come (what one wait does not take stays for the next)
    QUEUED, // these bytes are in the receive queue already: a flush drops them
    EMPTY,  // the wait passes without a byte
    FAIL,   // the read fails: the device is gone
  } what;
  std::string bytes;
};

inline line_step bytes(const std::string &b) { return {line_step::BYTES, b}; }
inline line_step queued(const std::string &b) { return {line_step::QUEUED, b}; }
inline line_step empty() { return {line_step::EMPTY, ""}; }
inline line_step fail() { return {line_step::FAIL, ""}; }

// The script's steps in order, then silence for ever. Its clock moves by the
// length of each wait that found nothing and of each pause: bytes take no time.
class fake_line : public reader_line {
public:
  explicit fake_line(std::vector<line_step> script = {}) : script_(script.begin(), script.end()) {}

  // What the program did, in order: "flush", "send HEADER\n", "block 64",
  // "wait 50 -> 0", "pause 500".
  std::vector<std::string> log;
  std::vector<int> waits;    // the length of each wait, in milliseconds
  std::vector<int> got;      // what each wait returned
  std::vector<int> pauses;   // the length of each pause
  std::string sent;          // every byte sent, commands and blocks alike
  long long sends_left = -1; // bytes that still go out before sends fail; -1: all do

  // Steps the script has not played yet.
  size_t steps_left() const { return script_.size(); }

  int wait(unsigned char *buf, int size, int wait_ms) override {
    waits.push_back(wait_ms);
    int n = next(buf, size);
    if (n == 0) clock_ms_ += wait_ms;
    got.push_back(n);
    log.push_back("wait " + std::to_string(wait_ms) + " -> " + std::to_string(n));
    return n;
  }

  int send_text(const char *text) override {
    log.push_back("send " + std::string(text));
    return take(text, strlen(text)) == strlen(text) ? 0 : -2;
  }

  int send_block(const unsigned char *buf, int size) override {
    log.push_back("block " + std::to_string(size));
    size_t n = take(reinterpret_cast<const char *>(buf), static_cast<size_t>(size));
    return n == 0 && size > 0 ? -2 : static_cast<int>(n);
  }

  void flush() override {
    log.push_back("flush");
    while (!script_.empty() && script_.front().what == line_step::QUEUED)
      script_.pop_front();
  }

  void pause(int ms) override {
    pauses.push_back(ms);
    clock_ms_ += ms;
    log.push_back("pause " + std::to_string(ms));
  }

  long long now_ms() override { return clock_ms_; }

private:
  // Plays the next step into buf; returns what a read returns.
  int next(unsigned char *buf, int size) {
    if (script_.empty()) return 0;
    line_step &step = script_.front();
    if (step.what == line_step::EMPTY || step.what == line_step::FAIL) {
      int result = step.what == line_step::FAIL ? -1 : 0;
      script_.pop_front();
      return result;
    }
    int n = std::min(size, static_cast<int>(step.bytes.size()));
    memcpy(buf, step.bytes.data(), static_cast<size_t>(n));
    step.bytes.erase(0, static_cast<size_t>(n));
    if (step.bytes.empty()) script_.pop_front();
    return n;
  }

  // Sends up to n bytes as far as sends_left allows; returns how many went.
  size_t take(const char *data, size_t n) {
    size_t go = n;
    if (sends_left >= 0 && static_cast<long long>(go) > sends_left) {
      go = static_cast<size_t>(sends_left);
    }
    sent.append(data, go);
    if (sends_left >= 0) sends_left -= static_cast<long long>(go);
    return go;
  }

  std::deque<line_step> script_;
  long long clock_ms_ = 0;
};

#endif
