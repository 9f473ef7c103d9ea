// SPDX-License-Identifier: MIT
// The verify job: files and folders checked in one pass against the DATs
// read once, a result for each, the counts, and the renames to the DAT's
// names.
//
// Errors: as every job (job.h).
#ifndef TOLLENBRIX_VERIFY_JOB_H
#define TOLLENBRIX_VERIFY_JOB_H

#include "dats.h"
#include "job.h"
#include "verify.h"

#include <cstddef>
#include <string>
#include <vector>

// The most threads a verify is given: each holds a file's buffers (up to
// the largest cartridge's 8 MiB), and a disk gives no more than that.
enum { VERIFY_MAX_THREADS = 64 };

// What verify is asked to do.
struct verify_request {
  std::vector<std::string> paths; // files as given, folders walked for .gb, .gbc and .sav
  dat_choice dats;
  bool rename;      // good dumps take their DAT's names
  bool dry_run;     // only say what rename would do
  std::string logo; // a PNG file to draw the one dump's boot logo into, "" for none
  // The files read and checked at once at most, on as many threads; 0:
  // one a core of the machine. The results are the same for any number.
  size_t threads;
  // Each result is kept in the outcome's files as well as told to the
  // events (file_checked) in its turn: a front end that shows them as they
  // come keeps none, and a collection of any size costs it nothing.
  bool keep_files;
};

// The counts of a collection.
struct verify_tally {
  size_t files, good, doubtful, bad, unreadable, not_checked;
};

// What verify found.
struct verify_outcome {
  int status; // the worst of the files' (verify_status), EXIT_USAGE also for a failed rename
  std::vector<std::string> said;
  bool collection;                  // more than one path, or a folder: the counts are shown
  std::vector<verify_result> files; // in the order checked, when the request keeps them
  verify_tally tally;
  std::vector<kept_dat> dats; // the DATs used
  std::string logo;           // the boot logo's picture written, "" for none
};

// Returns the summary line of a collection, without its line feed: "1204
// files: 1190 good, 9 doubtful, 3 bad, 2 unreadable", and ", N not checked
// as ROMs" when there were some.
std::string tally_line(const verify_tally &tally);

// Returns the line said of a file that could not be read: "cannot read
// NAME: WHY".
std::string unreadable_line(const verify_result &result);

// Checks the files and the folders' dumps and saves (64 folders deep at
// most, in name order) on a pool of threads (check_pool.h), telling the
// events the DATs in use (verify_began), then before and after each file
// in the files' order (checking, then file_checked), as one thread would; once the cancel flag
// is raised it stops before the next file, says so, and the outcome holds the files checked (a
// failure, EXIT_FAILED at least). A folder that holds none
// of them is a usage error, said before anything is checked. With a logo to draw, the one file
// given is drawn there once it is checked as a ROM; a second file, a folder, or a name taken is a
// usage error said before anything is checked.
verify_outcome run_verify(const verify_request &request, job_context &context);

#endif
