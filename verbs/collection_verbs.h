// SPDX-License-Identifier: MIT
// The collection's verbs: the cartridges of the catalogue, a cartridge's
// history, what a DAT lists that the collection lacks, the import of
// earlier backups and the check of every file recorded.
//
// Errors: as the command line (cli.h): each returns the exit status after
// saying each failure in one line on standard error.
#ifndef TOLLENBRIX_COLLECTION_VERBS_H
#define TOLLENBRIX_COLLECTION_VERBS_H

#include "collection_jobs.h"

#include <string>

int verb_collection_list(bool json);
int verb_collection_show(const std::string &key, bool json);
int verb_collection_missing(const dat_choice &dats, bool json);
int verb_collection_import(const verify_request &request, bool json);
int verb_collection_check(bool json);

#endif
