// SPDX-License-Identifier: MIT
// The ROM or the save of a cartridge read until two reads agree (a worn
// connector gives another dump each time), and what is kept of the reads:
// never a worse file over a better one, never a file replaced unkept, and
// nothing the cartridge gave lost.
//
// Errors: as every job (job.h): what fails is said in one line;
// the values say what was read and kept.
#ifndef TOLLENBRIX_PARTS_H
#define TOLLENBRIX_PARTS_H

#include "dat_index.h"
#include "job_reader.h"
#include "reads.h"
#include "verify.h"

#include <string>
#include <vector>

// How a part's reads ended.
enum part_fate {
  PART_AGREED,    // two reads agree, or the database has a ROM read, or the one read asked for came
  PART_DISAGREED, // no two of the reads agree
  PART_FAILED,    // the line failed, or the job was stopped: the reads made before are in reads
  PART_NOT_READ,  // never asked for: the line had failed before, or the job was stopped
};

// The reads of a part.
struct part_reads {
  transfer_kind kind;                   // TRANSFER_ROM or TRANSFER_SAVE
  long long expected;                   // the bytes the header says, -1 when unknown
  std::vector<bytes_read> reads;        // every read made
  std::vector<transfer_result> results; // each read's: TRANSFER_DONE or TRANSFER_SHORT
  int fate;                             // a part_fate
  int chosen;                           // PART_AGREED: the read kept
  int agrees_with;                      // PART_AGREED: the earlier read it agrees with, or -1
  bool good_read;                       // the database has a ROM read, which ended the reading
  transfer_outcome failure;             // PART_FAILED, PART_NOT_READ: what ended the reading
  std::string failure_said;             // the line said of it ("" for none)
  int failure_status;                   // the exit status it maps to (EXIT_DONE for none)
  bool line_usable;                     // another part may still be asked of the line
  long long elapsed_ms;                 // all the reads took
};

// Returns true when the database has the bytes of check: an entry of the
// same size, CRC32 and SHA-1 that it names a good dump.
bool database_has(const verify_result &check);

// Reads the part of kind from reader, at most passes times: a ROM until the
// database has a read (looked up in dats) or two reads agree, at least
// twice unless the database has the first; a save until two agree, once
// when passes is 1. After a read that stopped short (or brought too much)
// the line is drained until it falls quiet before the next read, of this
// part or the next, so that no read begins with the bytes of the one
// before. A failure of the line is said at once and ends the reading; so
// does a raised cancel flag (TRANSFER_CANCELLED), before the next read or
// chunk.
part_reads read_part(job_reader &reader, transfer_kind kind, int passes, const dat_index *dats,
                     job_context &context);

// Returns a part that was never read, for the reason why (said already).
part_reads part_not_read(transfer_kind kind, long long expected, const transfer_outcome &why,
                         const std::string &said);

// Returns true when the kept read of part is worse than a dump should be:
// shorter than the header says, or a ROM that verifies as a bad dump.
bool part_is_bad(const part_reads &part, const verify_result *check);

// What became of a file at the name a part's kept read goes to.
enum earlier_outcome {
  EARLIER_NONE,  // no file was there
  EARLIER_SAME,  // it held the same bytes; the kept read took its place
  EARLIER_KEPT,  // it stays as it was: the kept read is worse, or worse than a dump should be, and
                 // went beside it, or no read was kept, or none could be written at its name
  EARLIER_MOVED, // its bytes differed: kept beside, as moved_to, and the kept read took its place
};

struct earlier_file {
  int outcome;          // an earlier_outcome
  std::string file;     // its name (the part's path)
  int verdict;          // a ROM's verdict by the same check (VERDICT_NOT_CHECKED for a save)
  bool matched;         // the database has its bytes
  std::string moved_to; // EARLIER_MOVED: where it is now
};

// What keep_part wrote.
struct part_kept {
  std::vector<std::string> files; // the files written
  bool bad;                       // the kept read went beside its name, as NAME.bad
  earlier_file earlier;           // the file that was at its name
  int status;                     // EXIT_DONE, or the status of what failed (said already)
  std::string failure;            // the line said of what could not be written ("" for none)
};

// Writes what part gives into path: the kept read into path itself, or
// beside it as path.bad (path.bad2, ... when taken) when it is worse than a
// dump should be or than the ROM at path, judged by the same check (dats).
// A file at path whose bytes differ is moved beside it first, named with
// the date and time, and goes back to its name when the read cannot take
// it: bytes that were there are never dropped. Every read is written as
// path.read1, path.read2, ... (the next free numbers) when no two agree or
// the line failed, and a file at path stays. The caller has made sure
// before the reads that path may be replaced.
part_kept keep_part(const part_reads &part, const std::string &path, const verify_result *check,
                    const dat_index *dats, job_context &context);

// How a part came out once kept: in words and as an exit status.
struct part_verdict {
  std::string reads;   // how the reads went (reads_words)
  std::string problem; // the line said after its block, "" for none
  int status;          // its exit status, the failure's and the write's included
};

// Returns how part came out, kept as kept, its kept read checked as check
// (a ROM's against the DATs; anything when no read was kept): EXIT_FAILED
// when no two reads agree, the line failed, the kept read went beside its
// name or holds other than the header's size, else the check's status.
part_verdict judge_kept(const part_reads &part, const part_kept &kept, const verify_result &check,
                        const std::string &port);

// Returns EXIT_DONE when a file can be made in folder ("" for this one),
// proved by making one and removing it again; else EXIT_USAGE after saying
// why not. Called before the reader is asked for anything, so that no read
// is made for files that could not be kept.
int check_folder_writable(const std::string &folder, job_context &context);

// Returns the line said after the block of a kept read that is worse than
// a dump should be or than the file at its name, or of a save that reads
// as one byte value throughout; "" for none. rom_check is the ROM's check.
std::string kept_problem(const part_reads &part, const part_kept &kept,
                         const verify_result *rom_check, const std::string &port);

// Returns the line that says how the reads went, "" for a single read asked
// for: "2 of 3 reads agree (reads 2 and 3); they differ at ...".
std::string reads_words(const part_reads &part);

// Returns the words of a verdict as a kind of dump: "a good dump", "a
// doubtful dump", "a bad dump", "a file that is no dump" (unreadable).
std::string dump_words(int verdict, bool matched);

#endif
