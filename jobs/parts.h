// SPDX-License-Identifier: MIT
// The ROM or the save of a cartridge read until two reads agree (a worn
// connector gives another dump each time), and what is kept of the reads:
// never a worse file over a better one, and nothing the cartridge gave lost.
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
  PART_AGREED,    // two reads agree, or a ROM read verified good, or the one read asked for came
  PART_DISAGREED, // no two of the reads agree
  PART_FAILED,    // the line failed before any read could be kept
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
  bool good_read;                       // a ROM read that verified good ended the reading
  transfer_outcome failure;             // the line's failure that ended the reading (DONE: none)
  long long elapsed_ms;                 // all the reads took
};

// Reads the part of kind from reader, at most passes times: a ROM until a
// read verifies good (checked against dats) or two reads agree, a save
// until two agree and at least twice when passes allows. Tells the events
// of each read; a raised cancel flag ends the reading as a failure of the
// line (TRANSFER_CANCELLED) before the next read or chunk.
part_reads read_part(job_reader &reader, transfer_kind kind, int passes, const dat_index *dats,
                     job_context &context);

// Returns true when the kept read of part is worse than a dump should be:
// shorter than the header says, or a ROM that verifies as a bad dump.
bool part_is_bad(const part_reads &part, const verify_result *check);

// Returns path with ".tag" before its extension: "A.gb" and "bad" give
// "A.bad.gb"; a name without an extension gets ".tag" at its end.
std::string tagged_path(const std::string &path, const char *tag);

// What keep_part wrote.
struct part_kept {
  std::vector<std::string> files; // the files written
  bool bad;                       // the read kept is worse than a dump should be
  int status;                     // EXIT_DONE, or the status of what failed (said already)
};

// Writes what part gives into path: the kept read into path itself, or
// beside it as path.bad when it is worse than a dump should be, or every
// read as path.read1, path.read2, ... (the next free numbers) when no two
// agree. The caller has made sure before the reads that path may be
// replaced; the .bad and .read files are made beside it.
part_kept keep_part(const part_reads &part, const std::string &path, const verify_result *check,
                    job_context &context);

// Returns the line that says how the reads went, "" for a single read asked
// for: "2 of 3 reads agree (reads 2 and 3); they differ at ...".
std::string reads_words(const part_reads &part);

#endif
