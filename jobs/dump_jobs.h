// SPDX-License-Identifier: MIT
// The header and the single dumps: the header report's four lines, and the
// ROM or the save read (until two reads agree when asked) into one file.
//
// Errors: as every job (job.h).
#ifndef TOLLENBRIX_DUMP_JOBS_H
#define TOLLENBRIX_DUMP_JOBS_H

#include "dats.h"
#include "job.h"
#include "job_reader.h"
#include "parts.h"
#include "verify.h"

#include <string>
#include <vector>

// What the header job found.
struct header_outcome {
  int status;
  std::vector<std::string> said;
  reader_found found; // the port, and the header when status is EXIT_DONE
};

// Opens the reader, asks for the header and checks that it can be a
// cartridge's, then closes the port.
header_outcome run_header(const reader_choice &reader, job_context &context);

// What a dump is asked for.
struct dump_request {
  reader_choice reader;
  bool rom;           // the ROM, else the save
  std::string output; // the file to dump into; "": named after the title
  bool force;         // a file there is replaced
  dat_choice dats;    // for the ROM's check
  int passes;         // the most reads
};

// What a dump did.
struct dump_outcome {
  int status;
  std::vector<std::string> said;
  reader_found found;  // the port and the header, once read
  std::string path;    // the file it dumps into
  bool read;           // the part was read: part, kept and check hold something
  part_reads part;     // how it was read
  part_kept kept;      // what was written
  verify_result check; // the kept read's check (a save's: size and digests), named as written
  bool checked;        // check holds something: a read was kept
  std::string reads;   // how the reads went, in words ("" for a single read asked for)
  std::string problem; // what is wrong with the dump, said after its block; "" for nothing
};

// Reads the part, keeps it and checks it: the name is checked before the
// reader is asked for anything, the DATs read before the port opens.
dump_outcome run_dump(const dump_request &request, job_context &context);

#endif
