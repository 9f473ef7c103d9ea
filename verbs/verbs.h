// SPDX-License-Identifier: MIT
// The verbs: each runs its job and prints the result, as the command line
// parsed it.
//
// Errors: as the command line (cli.h): each returns the exit status after
// saying each failure in one line on standard error.
#ifndef TOLLENBRIX_VERBS_H
#define TOLLENBRIX_VERBS_H

#include "backup_job.h"
#include "dats.h"
#include "dump_jobs.h"
#include "job_reader.h"
#include "page.h"
#include "photos_job.h"
#include "restore_job.h"
#include "verify_job.h"

#include <string>
#include <vector>

// Returns the signal that interrupted the job of a verb that talks to the
// reader (the job stopped and kept what it had), or 0: the program then
// ends by it, as it would have at once.
int verb_interruption();

int verb_ports(bool json);
int verb_config(const std::string &name, int baud);
int verb_header(const port_choice &port, bool json);
int verb_dump(const dump_request &request, bool json);
int verb_backup(const backup_request &request, bool json);
int verb_restore(const restore_request &request, bool json);
int verb_verify(const verify_request &request, bool json);
int verb_dat_add(const std::vector<std::string> &files, bool force);
int verb_dat_list(bool json);
int verb_dat_remove(const std::string &name);
// The file names of the DATs kept, one a line, for the completion of dat
// remove (tollenbrix --complete dats). Returns the job's status.
int verb_dat_files();
int verb_photos(const photos_request &request, bool json);
int verb_gui(const page_options &options);

#endif
