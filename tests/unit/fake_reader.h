// SPDX-License-Identifier: MIT
// A stand-in of the reader (reader.h) for the jobs' tests: each operation
// (the header, a dump of the ROM or the save, the write of the save)
// answers from a table, so that a job's whole conversation runs at once and
// exactly, without a protocol beneath it. Its clock moves by the waits the
// reader's rules would make: the silence after a dump, the stall limit.
#ifndef TOLLENBRIX_FAKE_READER_H
#define TOLLENBRIX_FAKE_READER_H

#include "protocol.h"
#include "reader.h"
#include "transfer.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

// How the reader answers one operation.
struct reader_answer {
  std::string bytes; // what it sends (the header: its reply's four lines)
  bool hang_up;      // then the line fails: every later operation fails too
  std::string late;  // what it sends late_ms after it was asked (a reader that paused)
  long long late_ms;
};

inline reader_answer sends(const std::string &bytes) { return {bytes, false, "", 0}; }
inline reader_answer sends(const std::vector<unsigned char> &bytes) {
  return {std::string(bytes.begin(), bytes.end()), false, "", 0};
}
inline reader_answer hangs_up_after(const std::string &bytes) { return {bytes, true, "", 0}; }
inline reader_answer hangs_up_after(const std::vector<unsigned char> &bytes) {
  return {std::string(bytes.begin(), bytes.end()), true, "", 0};
}
// Sends the first at bytes, then pauses for ms before the rest.
inline reader_answer pauses_after(const std::vector<unsigned char> &bytes, size_t at,
                                  long long ms) {
  return {std::string(bytes.begin(), bytes.begin() + static_cast<long>(at)), false,
          std::string(bytes.begin() + static_cast<long>(at), bytes.end()), ms};
}

class fake_reader : public cartridge_reader {
public:
  // The answers to each operation ("header", "rom", "save"), in order; one
  // asked for more often than it has answers gets silence.
  std::map<std::string, std::vector<reader_answer>> answers;
  std::vector<std::string> asked; // the operations asked for, in order ("write" too)
  std::string written;            // the bytes of the save written
  long long takes = -1;           // the bytes of a save it takes before it stalls; -1: all
  long long dropped = 0;          // the bytes of a late rest waited out before an operation
  opened_port on = {-1, 57600, "scripted"};

  const opened_port &port() const override { return on; }

  transfer_outcome settle(transfer_watch &watch) override {
    clock_ms_ += READER_START_PAUSE_MS;
    return transfer_outcome{watch.stop() ? TRANSFER_CANCELLED : TRANSFER_DONE, 0, 0};
  }

  header_read read_header(transfer_watch &watch) override {
    header_read r = {ready(watch), header_info{}, 0};
    if (r.got.result != TRANSFER_DONE) return r;
    const reader_answer *a = next("header");
    if (a == nullptr) return r;
    if (gone_ && a->bytes.empty()) {
      r.got.result = TRANSFER_PORT_READ;
      return r;
    }
    std::vector<char> reply(a->bytes.begin(), a->bytes.end());
    reply.push_back('\0');
    r.header = parse_header_reply(reply.data());
    r.got.bytes = static_cast<long long>(a->bytes.size());
    return r;
  }

  transfer_outcome dump(transfer_kind kind, long long expected, std::vector<unsigned char> &out,
                        transfer_watch &watch) override {
    out.clear();
    transfer_outcome got = ready(watch);
    if (got.result != TRANSFER_DONE) return got;
    got.bytes = 0;
    if (gone_) {
      asked.push_back(kind == TRANSFER_ROM ? "rom" : "save");
      return transfer_outcome{TRANSFER_PORT_WRITE, 0, 0};
    }
    const reader_answer *a = next(kind == TRANSFER_ROM ? "rom" : "save");
    if (a == nullptr) {
      clock_ms_ += READER_SILENCE_MS;
      return transfer_outcome{TRANSFER_NO_DATA, 0, 0};
    }
    watch.begin(kind);
    std::string bytes = a->bytes;
    // A pause past the stall limit ends the dump short; the rest comes later.
    bool stalls = a->late_ms >= READER_STALL_MS && expected >= 0 &&
                  static_cast<long long>(bytes.size()) < expected;
    if (!stalls) bytes += a->late;
    for (size_t at = 0; at < bytes.size() && got.result == TRANSFER_DONE; at += READER_DUMP_READ) {
      if (watch.stop()) {
        got.result = TRANSFER_CANCELLED;
        break;
      }
      size_t n = std::min<size_t>(READER_DUMP_READ, bytes.size() - at);
      out.insert(out.end(), bytes.begin() + static_cast<long>(at),
                 bytes.begin() + static_cast<long>(at + n));
      got.bytes += static_cast<long long>(n);
      watch.step(got.bytes);
      if (got.bytes > dump_cap(expected)) got.result = TRANSFER_TOO_LONG;
    }
    watch.end();
    if (stalls) late_ = a->late;
    if (got.result != TRANSFER_DONE) return got;
    if (gone_) {
      got.result = TRANSFER_PORT_READ;
    } else if (got.bytes == 0) {
      got.result = TRANSFER_NO_DATA;
    } else if (expected >= 0 && got.bytes < expected) {
      clock_ms_ += READER_STALL_MS;
      got.result = TRANSFER_SHORT;
    } else {
      clock_ms_ += READER_SILENCE_MS;
    }
    return got;
  }

  transfer_outcome dump_to_file(transfer_kind kind, long long expected, const dump_file &where,
                                transfer_watch &watch) override {
    std::vector<unsigned char> data;
    transfer_outcome got = dump(kind, expected, data, watch);
    const char *target = got.result == TRANSFER_DONE ? where.path
                         : got.result == TRANSFER_SHORT && where.short_path != nullptr
                             ? where.short_path
                             : nullptr;
    if (target == nullptr) return got;
    transfer_outcome written_out = write_whole_file(target, data.data(), data.size());
    if (written_out.result != TRANSFER_DONE) return written_out;
    return got;
  }

  transfer_outcome write_ram(const unsigned char *data, size_t size,
                             transfer_watch &watch) override {
    transfer_outcome sent = ready(watch);
    if (sent.result != TRANSFER_DONE) return sent;
    sent.bytes = 0;
    asked.push_back("write");
    if (gone_) return transfer_outcome{TRANSFER_PORT_WRITE, 0, 0};
    watch.begin(TRANSFER_RESTORE);
    for (size_t at = 0; at < size; at += RESTORE_BLOCK) {
      if (watch.stop()) {
        sent.result = TRANSFER_CANCELLED;
        break;
      }
      size_t n = std::min<size_t>(RESTORE_BLOCK, size - at);
      // A stalled reader takes nothing more, and the write fails after the stall limit.
      if (takes >= 0 && static_cast<long long>(written.size() + n) > takes) {
        clock_ms_ += READER_STALL_MS;
        sent.result = TRANSFER_PORT_WRITE;
        break;
      }
      written.append(reinterpret_cast<const char *>(data + at), n);
      sent.bytes += RESTORE_BLOCK;
      watch.step(sent.bytes);
      clock_ms_ += RESTORE_BLOCK_PAUSE_MS;
    }
    watch.end();
    return sent;
  }

  transfer_outcome drain(transfer_watch &watch) override { return ready(watch); }

  long long now_ms() override { return clock_ms_; }

private:
  // Waits out the late rest of a dump that stalled, as the reader's rule does.
  transfer_outcome ready(transfer_watch &watch) {
    if (late_.empty()) return transfer_outcome{TRANSFER_DONE, 0, 0};
    long long n = static_cast<long long>(late_.size());
    late_.clear();
    dropped += n;
    clock_ms_ += READER_SILENCE_MS;
    watch.draining(drain_progress{n, 0, 0, n, 0, true});
    return transfer_outcome{TRANSFER_DONE, 0, n};
  }

  // Returns the next answer to op, or nullptr for silence.
  const reader_answer *next(const std::string &op) {
    asked.push_back(op);
    size_t &at = next_[op];
    std::vector<reader_answer> &list = answers[op];
    if (at >= list.size()) return nullptr;
    const reader_answer *a = &list[at++];
    if (a->hang_up) gone_ = true;
    return a;
  }

  std::map<std::string, size_t> next_;
  std::string late_;
  bool gone_ = false;
  long long clock_ms_ = 0;
};

#endif
