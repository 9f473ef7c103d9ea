// SPDX-License-Identifier: MIT
// The JSON documents of the jobs' results, made with nlohmann::json
// (headers only, built without exceptions: JSON_NOEXCEPTION): what --json
// prints and the page is served. One function per result; hashes are
// lower-case hex strings, sizes and codes numbers, what is unknown null.
// The README documents every field.
//
// Errors: the builders cannot fail.
#ifndef TOLLENBRIX_JSON_H
#define TOLLENBRIX_JSON_H

#include "backup_job.h"
#include "dats.h"
#include "dump_jobs.h"
#include "folders.h"
#include "header.h"
#include "parts.h"
#include "photos_job.h"
#include "restore_job.h"
#include "rs232_ports.h"
#include "setup_jobs.h"
#include "verify.h"
#include "verify_job.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Returns the object of a verify result: the file, its digests, its header
// and checks, the database's entry, the verdict, the reasons, the renames.
nlohmann::json verify_json(const verify_result &result);

// Returns the object of a header the reader sent: the title and the three
// codes, each with its words and, for the sizes, its bytes.
nlohmann::json header_json(const header_info &header);

// Returns the object of a part's reads and what was kept of them: how many
// reads were made and how each ended, which agreed, where they differ, the
// files written, and the check of the read kept (null when none was).
nlohmann::json part_json(const part_reads &part, const part_kept &kept, const verify_result *check);

// Returns the object of a port as "tollenbrix ports" lists it.
nlohmann::json port_json(const rs232_port_record &port);

// Returns the object of a DAT in use or kept: its name, version, entries
// and file.
nlohmann::json dat_json(const kept_dat &dat);

// The documents of the jobs' results: what each --json prints.
nlohmann::json header_document(const header_outcome &out);
nlohmann::json dump_document(const dump_outcome &out);
nlohmann::json backup_document(const backup_outcome &out);
nlohmann::json restore_document(const restore_outcome &out);
nlohmann::json verify_document(const verify_outcome &out);

// The text of a verify's document in pieces, for a front end that writes
// each file's object as it is checked and keeps none: the head, with the
// DATs in use; each file's object (first for the first); the end, with the
// outcome's summary and logo. Head, one piece a file and end are byte for
// byte json_text(verify_document(out)) of an outcome with those files, one
// at least.
std::string verify_text_head(const std::vector<kept_dat> &dats);
std::string verify_text_file(const verify_result &result, bool first);
std::string verify_text_end(const verify_outcome &out);
nlohmann::json dat_list_document(const dat_list_result &out);
nlohmann::json ports_document(const ports_outcome &out);
nlohmann::json folder_document(const folder_list &out);
nlohmann::json photos_document(const photos_outcome &out);

// Returns the document as text, indented, with a line feed at its end.
// Text that is not UTF-8 (a file name, a garbled title) has its bad bytes
// replaced by U+FFFD.
std::string json_text(const nlohmann::json &document);

#endif
