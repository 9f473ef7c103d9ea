// SPDX-License-Identifier: MIT
// The catalogue of a collection: one SQLite database (collection.sqlite in
// the data folder) that remembers each cartridge, each backup, dump,
// restore and camera dump made of it, the files they wrote and each
// version of its save. The files stay the truth and the catalogue their
// index: it keeps where each file was put and what it held, and never
// reads or moves one itself.
//
// Two programs may use it at once (a verb while the page runs): it is kept
// in write-ahead-log mode, and a writer waits up to CATALOGUE_BUSY_MS for
// another one before it gives up. A write is one transaction: all of it or
// nothing.
//
// Errors: a function that can fail returns CATALOGUE_OK, or a
// catalogue_fault with the reason in one line (its words, without the
// catalogue's name: "it is locked by another program") in *why. Nothing
// here prints.
#ifndef TOLLENBRIX_CATALOGUE_H
#define TOLLENBRIX_CATALOGUE_H

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// The catalogue's file in the data folder.
#define CATALOGUE_FILE "collection.sqlite"

// How long a write waits for another program's to end.
enum { CATALOGUE_BUSY_MS = 3000 };

// The version of the catalogue's tables that this program writes.
enum { CATALOGUE_VERSION = 1 };

enum catalogue_fault {
  CATALOGUE_OK = 0,
  CATALOGUE_FAILED = -1,  // it cannot be opened or written: read-only, a full disk, an I/O error
  CATALOGUE_LOCKED = -2,  // another program held it past CATALOGUE_BUSY_MS
  CATALOGUE_DAMAGED = -3, // it is no database, or a damaged one: catalogue_set_aside keeps it
  CATALOGUE_NEWER = -4,   // a later version of the program wrote it: left as it is
  CATALOGUE_ABSENT = -5,  // there is none yet, and none was to be made
};

// A cartridge as an event names it: by its ROM's SHA-1 once read, else by
// its title and header (and both header checksums when a ROM read gave
// them).
struct catalogue_cartridge {
  std::string sha1; // the ROM's, lower-case hex; "" when no ROM was read
  long long size;   // the ROM's other digests, when sha1 is known (for the DATs' look-ups)
  uint32_t crc32;
  std::string md5, sha256;
  std::string title; // the header's
  int type, rom_code, ram_code;
  int header_checksum, global_checksum; // -1 when unknown
  std::string game;                     // the DAT's game, "" when no DAT names it
  std::string dat;                      // the DAT's name, "" when none
};

// A file an event wrote or used.
struct catalogue_file {
  std::string role; // "rom", "save", "report", "read", "bad", "backup", "written", "picture"
  std::string path;
  long long size;   // -1 when unknown
  std::string sha1; // "" when unknown
};

// A part an event read.
struct catalogue_part {
  std::string what;    // "ROM" or "Save"
  std::string verdict; // "good", "doubtful", "bad", "unreadable", "" for none
  int reads;           // how many reads were made
  bool agreed;         // a read was kept
};

// A save the event saw: the one read from the cartridge, or written to it.
struct catalogue_save {
  std::string sha1; // "" for none
  long long size;
  std::string path; // where its file is
};

// A file that the event moved: an earlier save kept aside under another name.
struct catalogue_move {
  std::string from, to;
};

// What one job did, as the catalogue records it.
struct catalogue_event {
  bool unless_known = false; // left out when its first file is recorded already
  std::string kind;          // "backup", "dump-rom", "dump-save", "restore", "photos", "import"
  std::string front_end;     // "verb", "page", "menu", "import"
  time_t at;
  std::string folder;  // where its files went
  std::string report;  // its report's path, "" for none
  int status;          // its exit status
  std::string verdict; // the ROM's verdict word, "" when no ROM was checked
  catalogue_cartridge cartridge;
  std::vector<catalogue_part> parts;
  std::vector<catalogue_file> files;
  std::vector<catalogue_move> moved;   // done before files were written
  std::vector<catalogue_save> earlier; // earlier versions of the save it found, oldest first
  catalogue_save save;                 // the cartridge's save it read (a restore: the backup)
  catalogue_save written;              // a restore: the save written into the cartridge
};

class catalogue_db;

// The catalogue open: closed when it goes.
typedef std::unique_ptr<catalogue_db, void (*)(catalogue_db *)> catalogue;

// Opens the catalogue at path, making it (and bringing an earlier
// version's tables up to this one) when create; a catalogue that is not
// there and not to be made is CATALOGUE_ABSENT.
int catalogue_open(const std::string &path, bool create, catalogue *out, std::string *why);

// Returns the version the catalogue's tables are at.
int catalogue_version(catalogue_db &db);

// Records the event: its cartridge found or added, its files, the files it
// moved, its save versions and, for a restore, which save was written and
// the backup taken before it.
int catalogue_record(catalogue_db &db, const catalogue_event &event, std::string *why);

// Records the events in order, all of them or none, in one transaction;
// an event that is unless_known and whose first file is recorded already,
// at that path with that SHA-1, is left out. Writes into recorded which
// of them went in.
int catalogue_record_all(catalogue_db &db, const std::vector<catalogue_event> &events,
                         std::vector<bool> *recorded, std::string *why);

// A cartridge as the list shows it.
struct catalogue_row {
  long long id;
  std::string name; // the DAT's game, else the title
  std::string title, sha1;
  time_t last_at;           // its last backup or dump, 0 for none
  std::string last_kind;    // that event's kind
  std::string last_verdict; // its ROM's verdict word, "" for none
  int last_status;
  long long saves;  // save versions kept
  long long events; // everything recorded of it
};

// Lists every cartridge, by name.
int catalogue_list(catalogue_db &db, std::vector<catalogue_row> *rows, std::string *why);

// Returns the cartridges that key names: a ROM's SHA-1 (or at least 6 of
// its first digits), its title or its DAT's game (in any case).
int catalogue_find(catalogue_db &db, const std::string &key, std::vector<catalogue_row> *rows,
                   std::string *why);

// An event as a cartridge's history shows it.
struct catalogue_entry {
  long long id;
  std::string kind, front_end;
  time_t at;
  std::string folder, report, verdict;
  int status;
  std::vector<catalogue_part> parts;
  std::vector<catalogue_file> files;
  std::string restored; // a restore: the SHA-1 of the save written
  std::string backup;   // a restore: the SHA-1 of the save backed up before it
};

// A version of a cartridge's save.
struct catalogue_version_row {
  std::string sha1;
  long long size;
  time_t first_seen;
  std::string path; // where its file is, last recorded
  long long event;  // the event that first saw it
};

// A cartridge's history.
struct catalogue_history {
  catalogue_row cartridge;
  catalogue_cartridge header;
  std::vector<catalogue_entry> events;         // newest first
  std::vector<catalogue_version_row> versions; // newest first
};

// Reads the history of the cartridge of id.
int catalogue_read_history(catalogue_db &db, long long id, catalogue_history *out,
                           std::string *why);

// Writes into out every ROM that a backup, a dump or an import found good
// (its digests and names; the header fields are not read), by SHA-1.
int catalogue_good_roms(catalogue_db &db, std::vector<catalogue_cartridge> *out, std::string *why);

// A file the catalogue knows, and what it held.
struct catalogue_known_file {
  std::string path, sha1;
  long long size;
};

// Writes into out every file recorded with its SHA-1 (the events' and the
// save versions'), once each, by path.
int catalogue_known_files(catalogue_db &db, std::vector<catalogue_known_file> *out,
                          std::string *why);

// Writes into out the folders that events have put files in, in the order
// first seen: the list beside the catalogue (CATALOGUE_FILE.folders), kept
// as plain text so that a damaged catalogue can be rebuilt from them.
void catalogue_read_folders(const std::string &path, std::vector<std::string> *out);

// Moves the damaged catalogue at path, and its log, aside: to
// path.damaged-DATE (the next free name). Writes the new name into kept_as.
int catalogue_set_aside(const std::string &path, time_t now, std::string *kept_as,
                        std::string *why);

// The steps that bring the tables from each version to the next: step n
// makes version n + 1 of version n (0: no tables). For the tests, which
// make each earlier version and open it.
const std::vector<std::string> &catalogue_upgrades();

#endif
