// SPDX-License-Identifier: MIT
// The reader the program drives, spoken to in its text protocol
// (protocol.h): a command word a line ("HEADER", "READROM", "READRAM",
// "WRITERAM"), the header as four text lines, the dumps as bytes until the
// reader falls silent, the save RAM written in blocks. The protocol cannot
// stop a transfer: after a stop or a dump that went wrong the reader goes on
// sending, so the rest is waited out and dropped before the next command.
//
// Errors: as reader.h.
#ifndef TOLLENBRIX_TEXT_READER_H
#define TOLLENBRIX_TEXT_READER_H

#include "reader.h"
#include "transfer.h"

#include <memory>

class text_reader : public cartridge_reader {
public:
  // The reader on line, open on port. With own, the reader keeps the line
  // and closes the port in use (session.h) when it goes; without, the line
  // is the caller's (a scripted line). early_end: as open_port_reader.
  text_reader(reader_line &line, const opened_port &port, bool early_end);
  text_reader(std::unique_ptr<reader_line> own, const opened_port &port, bool early_end);
  ~text_reader() override;
  text_reader(const text_reader &) = delete;
  text_reader &operator=(const text_reader &) = delete;

  const opened_port &port() const override { return port_; }
  transfer_outcome settle(transfer_watch &watch) override;
  header_read read_header(transfer_watch &watch) override;
  transfer_outcome dump(transfer_kind kind, long long expected, std::vector<unsigned char> &out,
                        transfer_watch &watch) override;
  transfer_outcome dump_to_file(transfer_kind kind, long long expected, const dump_file &where,
                                transfer_watch &watch) override;
  transfer_outcome write_ram(const unsigned char *data, size_t size,
                             transfer_watch &watch) override;
  transfer_outcome drain(transfer_watch &watch) override;
  long long now_ms() override { return line_.now_ms(); }

  // What may still come after a transfer, and how long it is waited for.
  struct unsettled {
    bool any;          // something may still come
    long long left;    // what may still come by the header, -1 when unknown
    long long most;    // the most bytes dropped
    long long most_ms; // the longest wait
  };

private:
  // Drops what an earlier transfer may still send. Returns TRANSFER_DONE
  // with the bytes dropped, or how the wait failed.
  transfer_outcome ready(transfer_watch &watch);
  // Notes what a dump of expected bytes that ended as got may leave behind.
  void note(const transfer_outcome &got, long long expected);
  dump_size size_of(long long expected) const;

  std::unique_ptr<reader_line> own_;
  reader_line &line_;
  opened_port port_;
  bool early_end_;
  bool owns_port_;
  unsettled pending_;
  long long drained_; // dropped since the last header read
};

// Returns what a reader at baud may still send after a dump of expected
// bytes (-1: unknown) that ended as got, and how long that is waited for:
// the rest of the dump, bounded by the most its cartridge could bring at
// the line's rate and the stall limit; a device that streams is given the
// stall limit to stop.
text_reader::unsettled unsettled_after(const transfer_outcome &got, long long expected, int baud);

// Returns what a reader at baud may still send when its port has just been
// opened: the rest of a stopped read of the largest cartridge, at most.
text_reader::unsettled unsettled_at_open(int baud);

#endif
