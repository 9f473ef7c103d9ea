// SPDX-License-Identifier: MIT
// The reader spoken to in its text protocol.
#include "text_reader.h"

#include "protocol.h"
#include "session.h"
#include "transfer.h"

#include <climits>
#include <cstring>

namespace {

// The most a cartridge holds: the bound of a stopped read whose size no
// header of this program's has said.
const long long LARGEST_CARTRIDGE = READER_DUMP_CAP_UNKNOWN / READER_DUMP_CAP_FACTOR;

// Returns how long a reader at baud takes to send bytes, in milliseconds,
// with the stall limit on top for the pauses a reader makes.
long long sending_ms(long long bytes, int baud) {
  return bytes * 10 * 1000 / (baud > 0 ? baud : 1) + READER_STALL_MS;
}

// A watch that passes the stop on and counts bytes found before the drain
// began into the drain's progress.
class counted_watch : public transfer_watch {
public:
  counted_watch(transfer_watch &inner, long long before) : inner_(inner), before_(before) {}
  void draining(const drain_progress &progress) override {
    drain_progress p = progress;
    p.bytes += before_;
    p.most_bytes += before_;
    if (p.left >= 0) p.left = p.left > before_ ? p.left - before_ : 0;
    inner_.draining(p);
  }
  bool stop() override { return inner_.stop(); }

private:
  transfer_watch &inner_;
  long long before_;
};

// Returns true when a header reply has the shape of a cartridge's (a blank
// slot's included): a garbled one may be the end of an earlier transfer.
bool shaped_like_a_header(const header_read &r) {
  if (r.got.bytes == 0) return false;
  char why[128];
  return header_plausible(r.header, why, sizeof why) || r.header.title_blank;
}

const char *dump_command(transfer_kind kind) {
  return kind == TRANSFER_ROM ? READER_READROM : READER_READRAM;
}

} // namespace

text_reader::unsettled unsettled_after(const transfer_outcome &got, long long expected, int baud) {
  switch (got.result) {
  case TRANSFER_SHORT:
  case TRANSFER_CANCELLED: {
    // The reader sends the rest of what it was asked for, whatever came.
    long long most = expected >= 0 ? dump_cap(expected) : LARGEST_CARTRIDGE;
    long long left = expected >= 0 ? (expected > got.bytes ? expected - got.bytes : 0) : -1;
    return text_reader::unsettled{true, left, most, sending_ms(most, baud)};
  }
  case TRANSFER_TOO_LONG:
    return text_reader::unsettled{true, -1, LLONG_MAX, READER_STALL_MS};
  default:
    return text_reader::unsettled{false, -1, 0, 0};
  }
}

text_reader::unsettled unsettled_at_open(int baud) {
  return text_reader::unsettled{true, -1, LARGEST_CARTRIDGE, sending_ms(LARGEST_CARTRIDGE, baud)};
}

text_reader::text_reader(reader_line &line, const opened_port &port, bool early_end)
    : line_(line), port_(port), early_end_(early_end), owns_port_(false), pending_{false, -1, 0, 0},
      drained_(0) {}

text_reader::text_reader(std::unique_ptr<reader_line> own, const opened_port &port, bool early_end)
    : own_(std::move(own)), line_(*own_), port_(port), early_end_(early_end),
      owns_port_(true), pending_{false, -1, 0, 0}, drained_(0) {}

text_reader::~text_reader() {
  if (owns_port_) link_closed();
}

transfer_outcome text_reader::settle(transfer_watch &watch) {
  line_.pause(READER_START_PAUSE_MS);
  if (watch.stop()) return transfer_outcome{TRANSFER_CANCELLED, 0, 0};
  // What comes now was asked for by no one here: the rest of a read that an
  // earlier program stopped, which the reader sends on. Its bytes have
  // queued up in the pause, so a quiet line shows at once.
  unsigned char probe[READER_DUMP_READ];
  int n = line_.wait(probe, READER_DUMP_READ, 0);
  if (n < 0) return transfer_outcome{TRANSFER_PORT_READ, 0, 0};
  if (n == 0) return transfer_outcome{TRANSFER_DONE, 0, 0};
  unsettled rest = unsettled_at_open(port_.baud);
  // Told at once: when all of the rest came in the pause, the wait for the
  // quiet after it is all there is, and the drain drops nothing to tell.
  drain_progress probed = {n, -1, -1, rest.most, rest.most_ms / 1000, false};
  watch.draining(probed);
  counted_watch counted(watch, n);
  transfer_outcome got =
      drain_line(line_, READER_SILENCE_MS, rest.most_ms, rest.most - n, &counted, -1, port_.baud);
  probed.ended = true;
  if (got.bytes == 0) watch.draining(probed);
  got.bytes += n;
  drained_ += got.bytes;
  return got;
}

transfer_outcome text_reader::ready(transfer_watch &watch) {
  if (!pending_.any) return transfer_outcome{TRANSFER_DONE, 0, 0};
  unsettled rest = pending_;
  // Waited for once: a line that never fell quiet is not waited for again.
  pending_.any = false;
  transfer_outcome got =
      drain_line(line_, READER_SILENCE_MS, rest.most_ms, rest.most, &watch, rest.left, port_.baud);
  drained_ += got.bytes;
  return got;
}

header_read text_reader::read_header(transfer_watch &watch) {
  header_read r = {{TRANSFER_DONE, 0, 0}, header_info{}, 0};
  for (int ask = 0; ask < 2; ++ask) {
    transfer_outcome waited = ready(watch);
    if (waited.result != TRANSFER_DONE) {
      r.got = waited;
      break;
    }
    r.drained = drained_;
    char reply[REPLY_SIZE];
    r.got = gather_header_reply(line_, port_.baud, reply);
    r.header = header_info{};
    if (r.got.result == TRANSFER_DONE && r.got.bytes > 0) r.header = parse_header_reply(reply);
    if (r.got.result != TRANSFER_DONE || drained_ == 0 || shaped_like_a_header(r)) break;
    // More of the earlier transfer came after the quiet: wait it out and ask once more.
    pending_ = unsettled_at_open(port_.baud);
  }
  drained_ = 0;
  return r;
}

dump_size text_reader::size_of(long long expected) const {
  return dump_size{expected, early_end_ && expected >= 0 ? early_end_ms(port_.baud) : 0};
}

void text_reader::note(const transfer_outcome &got, long long expected) {
  pending_ = unsettled_after(got, expected, port_.baud);
}

transfer_outcome text_reader::dump(transfer_kind kind, long long expected,
                                   std::vector<unsigned char> &out, transfer_watch &watch) {
  out.clear();
  transfer_outcome waited = ready(watch);
  if (waited.result != TRANSFER_DONE) return transfer_outcome{waited.result, 0, 0};
  transfer_outcome got =
      dump_to_memory(line_, dump_command(kind), kind, size_of(expected), out, watch);
  note(got, expected);
  return got;
}

transfer_outcome text_reader::dump_to_file(transfer_kind kind, long long expected,
                                           const dump_file &where, transfer_watch &watch) {
  transfer_outcome waited = ready(watch);
  if (waited.result != TRANSFER_DONE) return transfer_outcome{waited.result, 0, 0};
  transfer_outcome got =
      write_to_file(line_, where.path, dump_command(kind), kind, size_of(expected), watch,
                    where.short_path, where.earlier, where.kept_earlier);
  note(got, expected);
  return got;
}

transfer_outcome text_reader::write_ram(const unsigned char *data, size_t size,
                                        transfer_watch &watch) {
  transfer_outcome waited = ready(watch);
  if (waited.result != TRANSFER_DONE) return transfer_outcome{waited.result, 0, 0};
  return write_save(line_, READER_WRITERAM, data, size, watch);
}

transfer_outcome text_reader::drain(transfer_watch &watch) { return ready(watch); }
