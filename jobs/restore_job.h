// SPDX-License-Identifier: MIT
// The restore: a save file written into the cartridge's save RAM, after
// the save there is backed up, and read back to compare.
//
// Errors: as every job (job.h).
#ifndef TOLLENBRIX_RESTORE_JOB_H
#define TOLLENBRIX_RESTORE_JOB_H

#include "job.h"
#include "job_reader.h"

#include <string>
#include <vector>

// What a restore is asked for.
struct restore_request {
  reader_choice reader;
  std::string file; // the save file
  bool confirmed;   // the user said yes already: events.confirm is not asked
  bool no_backup;   // the save on the cartridge is not backed up first
  bool force;       // the first bytes of a file longer than the RAM are written
};

// What a restore did.
struct restore_outcome {
  int status;
  std::vector<std::string> said;
  std::string file;    // the save file written
  reader_found found;  // the port and the header, once read
  bool began;          // it was confirmed and began: the backup, the write, the read-back
  long long sent;      // the bytes to write into the cartridge
  long long left_out;  // of a longer file, the bytes after the RAM's
  bool clock;          // what was left out is an emulator's clock
  std::string backup;  // the backup of the save it replaced, "" for none
  long long backed_up; // its bytes
  bool began_write;    // the write began: went_out says how far it got
  long long went_out;  // the bytes of the file that went out to the cartridge (whole blocks)
  bool written;        // the save went out whole
  bool read_back;      // it was read back whole
  long long differ;    // the bytes that differ, read back
  long long first;     // the first of them, -1 when none
};

// Reads the file whole, opens the reader, decides how much of the file
// goes in (a file shorter than the RAM, a longer one without force or an
// emulator's clock, a cartridge without RAM: nothing is written), asks
// events.confirm unless request.confirmed, backs the save up beside the
// file (or in the data folder's backups/), writes and reads back. A write
// that stops part-way (the reader stops taking bytes, the job is stopped)
// says how far it got, that the cartridge's save is now mixed, and the
// command that puts the backup back.
restore_outcome run_restore(const restore_request &request, job_context &context);

#endif
