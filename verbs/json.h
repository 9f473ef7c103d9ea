// The JSON documents of --json, made with nlohmann::json (headers only,
// built without exceptions: JSON_NOEXCEPTION). Hashes are lower-case hex
// strings, sizes and codes numbers, what is unknown null. The README
// documents every field.
//
// Errors: the builders cannot fail; print_json returns 0, or -1 with errno
// set when standard output cannot be written.
#ifndef TOLLENBRIX_JSON_H
#define TOLLENBRIX_JSON_H

#include "dat_index.h"
#include "header.h"
#include "parts.h"
#include "rs232_ports.h"
#include "verify.h"

#include <nlohmann/json.hpp>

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

// Returns the object of a DAT in use: its name, version, entries and file.
nlohmann::json dat_json(const dat_source &dat);

// Writes the document and a line feed to standard output and flushes it.
// Text that is not UTF-8 (a file name, a garbled title) has its bad bytes
// replaced by U+FFFD. Returns 0, or -1 with errno set.
int print_json(const nlohmann::json &document);

#endif
