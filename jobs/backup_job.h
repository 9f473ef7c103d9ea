// SPDX-License-Identifier: MIT
// The backup: the whole cartridge in one job. One open of the port, the
// header, the ROM and the save each read until two reads agree, the files
// named after the title or the DAT's game, and a report beside them.
//
// Errors: as every job (job.h).
#ifndef TOLLENBRIX_BACKUP_JOB_H
#define TOLLENBRIX_BACKUP_JOB_H

#include "dats.h"
#include "job.h"
#include "job_reader.h"
#include "parts.h"
#include "verify.h"

#include <ctime>
#include <string>
#include <vector>

// What a backup is asked for.
struct backup_request {
  reader_choice reader;
  std::string folder; // where the files go; "" for this folder
  dat_choice dats;
  int passes; // the most reads of each part
  bool force; // files that exist are replaced
};

// A part of the cartridge as the backup ends with it.
struct backup_part {
  const char *what;        // "ROM" or "Save"
  part_reads reads;        // how it was read
  verify_result check;     // the kept read's check (a save: size and digests), named as written
  bool checked;            // check holds something
  std::string path;        // the file it goes into
  part_kept kept;          // what was written
  std::string reads_words; // how the reads went, in words ("" for a single read asked for)
  std::string problem;     // what is wrong with it, said after its block; "" for nothing
  int status;              // its exit status
};

// What a backup did.
struct backup_outcome {
  int status;
  std::vector<std::string> said;
  reader_found found;             // the port and the header, once read
  long long ram;                  // the save RAM's bytes by the header
  time_t started;                 // when the reads began
  std::vector<backup_part> parts; // the ROM, then the save when the cartridge has one
  std::vector<std::string> files; // every file written, the report last
  std::string report;             // the report's path
  bool reported;                  // the report was written
  std::string report_text;        // its text
  std::vector<std::string> after; // the lines said after the blocks
};

// Backs the cartridge up: nothing is asked of the reader before the folder
// is there and takes files, the DATs are read; nothing is read before the
// title's names are free (or force), nor the DAT's names of a dump in the
// folder that has this cartridge's header; the DAT's names are checked
// again once the ROM has named its game. The save, the user's own data, is
// read whatever became of the ROM while the line can still be used, at
// least twice. The parts read are kept, and a report is written, whenever
// anything was kept.
backup_outcome run_backup(const backup_request &request, job_context &context);

#endif
