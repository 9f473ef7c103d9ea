// SPDX-License-Identifier: MIT
// The catalogue of a collection, in SQLite.
#include "catalogue.h"

#include "host.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Keeps a history of cartridges, their events, files and save versions in one SQLite file, and
// answers queries from it. catalogue_open connects, checks the version of the tables and upgrades
// them before handing out the connection that the other catalogue functions share. Writes go
// through catalogue_record_all, which wraps record_rows for a whole batch in one transaction, so a
// failure leaves no row of the batch behind. Internal helpers pass SQLite result codes upwards;
// the public functions turn them into a CATALOGUE_ fault and words through failed. A plain text
// list of folders beside the database is appended to after the commit.
class catalogue_db {
public:
  sqlite3 *db = nullptr;
  // The path is kept because note_folder derives the name of the folder list from it once a batch
  // has been committed.
  std::string path;
  // The statements of the writes, prepared once: an import writes
  // thousands of rows. Keyed by their text, a literal of its own each.
  std::map<const char *, sqlite3_stmt *> prepared;
};

namespace {

// The kept statements are finalised before the connection is closed: sqlite3_close_v2 would
// otherwise leave the connection half alive until its last statement went. A null db is fine here,
// as after an open that failed early.
void close_db(catalogue_db *d) {
  if (d == nullptr) return;
  for (const auto &p : d->prepared)
    (void)sqlite3_finalize(p.second);
  (void)sqlite3_close_v2(d->db);
  delete d;
}

// Returns the fault that an SQLite result code comes to.
int fault_of(int code) {
  // The low byte is the primary code; the bits above it are the extended detail that ready
  // switches on. For example 517 (SQLITE_BUSY_SNAPSHOT) is 5 + 2 * 256, and masking leaves 5,
  // SQLITE_BUSY, so the extended forms of a code fall into the same case.
  switch (code & 0xFF) {
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    return CATALOGUE_LOCKED;
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB:
    return CATALOGUE_DAMAGED;
  default:
    return CATALOGUE_FAILED;
  }
}

// Returns why a call of db failed with code, in the catalogue's words.
std::string words_of(sqlite3 *db, int code) {
  // The system's error belongs to the connection's latest failure, so this has to be called before
  // another statement runs on db. Zero means the system reported nothing, and the words then go
  // without a reason in brackets or after a colon.
  int err = db != nullptr ? sqlite3_system_errno(db) : 0;
  std::string system = err != 0 ? strerror(err) : "";
  switch (code & 0xFF) {
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    return "it is locked by another program";
  case SQLITE_READONLY:
  case SQLITE_PERM:
    return "it is read-only";
  case SQLITE_FULL:
    return "the disk is full";
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB:
    return std::string("it is damaged (") + sqlite3_errstr(code) + ")";
  case SQLITE_CANTOPEN:
    return "it cannot be opened" + (system.empty() ? std::string() : ": " + system);
  case SQLITE_IOERR:
    // A full disk can surface as a general I/O error instead of SQLITE_FULL; the system's error
    // tells the two apart, so both give the same words.
    if (err == ENOSPC) return "the disk is full";
    return "a read or write of it failed" + (system.empty() ? std::string() : ": " + system);
  default:
    return sqlite3_errstr(code);
  }
}

// Returns the fault of code after writing its words into why.
int failed(sqlite3 *db, int code, std::string *why) {
  *why = words_of(db, code);
  return fault_of(code);
}

// A statement prepared on db, finalised when it goes. A failure to
// prepare shows at the first step.
class statement {
public:
  statement(sqlite3 *db, const char *sql)
      : prepared_(sqlite3_prepare_v2(db, sql, -1, &s_, nullptr)) {}
  // A statement of d's prepared once, reset for its next use when this goes.
  statement(catalogue_db &d, const char *sql) : kept_(true) {
    auto found = d.prepared.find(sql);
    if (found != d.prepared.end()) {
      s_ = found->second;
      prepared_ = SQLITE_OK;
      return;
    }
    prepared_ = sqlite3_prepare_v2(d.db, sql, -1, &s_, nullptr);
    // Only a statement that prepared is kept, so a failure is tried afresh next time and close_db
    // meets no failed entries.
    if (prepared_ == SQLITE_OK) d.prepared[sql] = s_;
  }
  // Resetting a kept statement matters beyond its next use: one left in mid-step would hold its
  // read or write open on the connection, and could stand in the way of the COMMIT that follows.
  // Clearing the bindings keeps a value of one row from leaking into the next.
  ~statement() {
    if (!kept_) {
      (void)sqlite3_finalize(s_);
      return;
    }
    (void)sqlite3_reset(s_);
    (void)sqlite3_clear_bindings(s_);
  }
  statement(const statement &) = delete;
  statement &operator=(const statement &) = delete;

  // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary string may be bound and gone
  // before the step. Results of the binds are dropped; the calls return the statement so that they
  // chain up to step or run.
  statement &text(int at, const std::string &value) {
    (void)sqlite3_bind_text(s_, at, value.c_str(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT);
    return *this;
  }
  // Binds value, or NULL for "".
  statement &text_or_null(int at, const std::string &value) {
    if (value.empty()) {
      (void)sqlite3_bind_null(s_, at);
      return *this;
    }
    return text(at, value);
  }
  statement &number(int at, long long value) {
    (void)sqlite3_bind_int64(s_, at, value);
    return *this;
  }
  // Binds value, or NULL for a negative one (unknown).
  statement &number_or_null(int at, long long value) {
    if (value < 0) {
      (void)sqlite3_bind_null(s_, at);
      return *this;
    }
    return number(at, value);
  }

  // Returns SQLITE_ROW, SQLITE_DONE or the error.
  int step() { return prepared_ != SQLITE_OK ? prepared_ : sqlite3_step(s_); }

  // Steps a statement that returns no rows. Returns SQLITE_OK or the error.
  int run() {
    int rc = step();
    // A row counts as success too, since a statement run for its effect may still hand one back;
    // that row is not read.
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
  }

  // Returns a copy, because SQLite's own buffer lasts no longer than the next step, reset or
  // finalise. NULL comes out as "", so a caller that must tell the two apart needs column_null.
  std::string column_text(int at) const {
    const unsigned char *value = sqlite3_column_text(s_, at);
    return value != nullptr ? reinterpret_cast<const char *>(value) : "";
  }
  long long column_number(int at) const { return sqlite3_column_int64(s_, at); }
  bool column_null(int at) const { return sqlite3_column_type(s_, at) == SQLITE_NULL; }

private:
  // Has to stay declared before prepared_: members are initialised in the order of declaration,
  // and the first constructor fills s_ while initialising prepared_. The other way round, the
  // nullptr here would overwrite the statement just prepared.
  sqlite3_stmt *s_ = nullptr;
  int prepared_;
  bool kept_ = false;
};

// Runs sql, which returns no rows. Returns SQLITE_OK or the error.
int exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Step 0 of catalogue_upgrades. SQLite lets a UNIQUE column hold many NULLs, so several cartridges
// known by header alone can stand side by side in sha1, while two rows of the same SHA-1 cannot.
// The pair (cartridge, sha1) in saves is what save_version's ON CONFLICT relies on.
const char *const SCHEMA_1 = R"(
CREATE TABLE cartridges (
  id INTEGER PRIMARY KEY,
  sha1 TEXT UNIQUE,
  title TEXT NOT NULL,
  type INTEGER NOT NULL, rom_code INTEGER NOT NULL, ram_code INTEGER NOT NULL,
  header_checksum INTEGER, global_checksum INTEGER,
  rom_size INTEGER, rom_crc32 INTEGER, rom_md5 TEXT, rom_sha256 TEXT,
  game TEXT NOT NULL DEFAULT '', dat TEXT NOT NULL DEFAULT '',
  first_at INTEGER NOT NULL,
  last_at INTEGER NOT NULL DEFAULT 0, last_kind TEXT NOT NULL DEFAULT '',
  last_verdict TEXT NOT NULL DEFAULT '', last_status INTEGER NOT NULL DEFAULT 0);
CREATE INDEX cartridges_title ON cartridges (title COLLATE NOCASE);
CREATE TABLE events (
  id INTEGER PRIMARY KEY,
  cartridge INTEGER NOT NULL REFERENCES cartridges (id),
  kind TEXT NOT NULL, front_end TEXT NOT NULL, at INTEGER NOT NULL,
  folder TEXT NOT NULL, report TEXT NOT NULL, status INTEGER NOT NULL, verdict TEXT NOT NULL);
CREATE INDEX events_cartridge ON events (cartridge, at);
CREATE INDEX events_folder ON events (folder);
CREATE TABLE parts (
  event INTEGER NOT NULL REFERENCES events (id),
  what TEXT NOT NULL, verdict TEXT NOT NULL, reads INTEGER NOT NULL, agreed INTEGER NOT NULL);
CREATE INDEX parts_event ON parts (event);
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  event INTEGER NOT NULL REFERENCES events (id),
  role TEXT NOT NULL, path TEXT NOT NULL, size INTEGER, sha1 TEXT NOT NULL);
CREATE INDEX files_event ON files (event);
CREATE INDEX files_path ON files (path);
CREATE TABLE saves (
  id INTEGER PRIMARY KEY,
  cartridge INTEGER NOT NULL REFERENCES cartridges (id),
  sha1 TEXT NOT NULL, size INTEGER NOT NULL, first_at INTEGER NOT NULL,
  path TEXT NOT NULL, event INTEGER NOT NULL REFERENCES events (id),
  UNIQUE (cartridge, sha1));
CREATE INDEX saves_path ON saves (path);
CREATE TABLE restores (
  event INTEGER PRIMARY KEY REFERENCES events (id),
  written INTEGER REFERENCES saves (id),
  backup INTEGER REFERENCES saves (id));
)";

int read_version(sqlite3 *db, int *version, bool *tables);

// Brings the tables of db up to CATALOGUE_VERSION in one transaction,
// from the version they are at once it holds the write lock: another
// program may have brought them up since it was read. Returns SQLITE_OK
// or the error.
int upgrade(sqlite3 *db) {
  // IMMEDIATE takes the write lock at the start, so the version read next cannot change before the
  // commit. A plain BEGIN would take it at the first write, after the version had been read.
  int rc = exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return rc;
  int version = 0;
  bool tables = false;
  rc = read_version(db, &version, &tables);
  const std::vector<std::string> &steps = catalogue_upgrades();
  // Step n takes the tables from version n to n + 1. From version 0 with one step, step 0 runs and
  // the version becomes 1; if another program got there first, version reads 1, the loop does
  // nothing and 1 is written again.
  for (size_t step = static_cast<size_t>(version); rc == SQLITE_OK && step < steps.size(); ++step)
    rc = exec(db, steps[step].c_str());
  if (rc == SQLITE_OK) {
    std::string set = "PRAGMA user_version = " + std::to_string(steps.size());
    rc = exec(db, set.c_str());
  }
  if (rc == SQLITE_OK) rc = exec(db, "COMMIT");
  // Also reached when COMMIT itself failed, which can leave the transaction open; the rollback's
  // result is dropped so that the first error is the one returned.
  if (rc != SQLITE_OK) (void)exec(db, "ROLLBACK");
  return rc;
}

// Reads the version of db's tables into *version, and whether it has any.
int read_version(sqlite3 *db, int *version, bool *tables) {
  // SQLite stores 0 in a new file, so 0 alone does not tell an empty database from one made by
  // something else; the count of sqlite_master settles that. On an error *version and *tables may
  // be left as the caller set them, so callers start them at 0 and false.
  statement v(db, "PRAGMA user_version");
  int rc = v.step();
  if (rc != SQLITE_ROW) return rc;
  *version = static_cast<int>(v.column_number(0));
  statement t(db, "SELECT count(*) FROM sqlite_master");
  rc = t.step();
  if (rc != SQLITE_ROW) return rc;
  *tables = t.column_number(0) > 0;
  return SQLITE_OK;
}

// Readies the connection db: the waits, the log and the version. Returns
// CATALOGUE_OK or the fault.
int ready(sqlite3 *db, std::string *why) {
  (void)sqlite3_extended_result_codes(db, 1);
  (void)sqlite3_busy_timeout(db, CATALOGUE_BUSY_MS);
  int version = 0;
  bool tables = false;
  int rc = read_version(db, &version, &tables);
  if (rc != SQLITE_OK) return failed(db, rc, why);
  if (version > CATALOGUE_VERSION) {
    *why = "a later version of tollenbrix made it (its tables are at version " +
           std::to_string(version) + ", this one knows " + std::to_string(CATALOGUE_VERSION) + ")";
    return CATALOGUE_NEWER;
  }
  if (version == 0 && tables) {
    *why = "it is damaged (it holds tables of no catalogue)";
    return CATALOGUE_DAMAGED;
  }
  // These run outside a transaction on purpose: inside one, SQLite refuses to change to WAL and
  // ignores foreign_keys. The latter belongs to the connection and not to the file, so it is set
  // at each open, whereas WAL persists.
  rc = exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL");
  if (rc == SQLITE_OK && version < CATALOGUE_VERSION) rc = upgrade(db);
  return rc == SQLITE_OK ? CATALOGUE_OK : failed(db, rc, why);
}

// Returns a row of the list from s, whose columns are LIST_COLUMNS'.
catalogue_row row_of(const statement &s) {
  return catalogue_row{s.column_number(0),
                       s.column_text(1),
                       s.column_text(2),
                       s.column_text(3),
                       static_cast<time_t>(s.column_number(4)),
                       s.column_text(5),
                       s.column_text(6),
                       static_cast<int>(s.column_number(7)),
                       s.column_number(8),
                       s.column_number(9)};
}

// A macro, so that the compiler joins it with the WHERE or ORDER BY literal after it. The order of
// the columns is the order row_of reads them in by number, so both must change together; the space
// at the end keeps the next clause apart. The name is the game's when known, else the header's
// title.
#define LIST_COLUMNS                                                                               \
  "SELECT c.id, CASE WHEN c.game <> '' THEN c.game ELSE c.title END AS name, c.title, "            \
  "coalesce(c.sha1, ''), c.last_at, c.last_kind, c.last_verdict, c.last_status, "                  \
  "(SELECT count(*) FROM saves s WHERE s.cartridge = c.id), "                                      \
  "(SELECT count(*) FROM events e WHERE e.cartridge = c.id) FROM cartridges c "

// Reads the rows of s into rows. Returns SQLITE_OK or the error.
int read_rows(statement &s, std::vector<catalogue_row> *rows) {
  // Rows are appended without emptying the vector first, and those read before an error stay in
  // it.
  int rc;
  while ((rc = s.step()) == SQLITE_ROW)
    rows->push_back(row_of(s));
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Finds the cartridge that c names, or adds it, at time at; writes its id
// into *id. Returns SQLITE_OK or the error.
int cartridge_of(catalogue_db &db, const catalogue_cartridge &c, time_t at, long long *id) {
  // A SHA-1 identifies the ROM for certain, so it is tried before the header; the header decides
  // only when there is no SHA-1 or no row has it.
  if (!c.sha1.empty()) {
    statement s(db, "SELECT id FROM cartridges WHERE sha1 = ?");
    int rc = s.text(1, c.sha1).step();
    if (rc == SQLITE_ROW) {
      *id = s.column_number(0);
      return SQLITE_OK;
    }
    if (rc != SQLITE_DONE) return rc;
  }
  // By its header: one known without a ROM read takes the ROM read now; a
  // save alone goes to the last one backed up of that header.
  statement h(db, "SELECT id FROM cartridges WHERE title = ?1 AND type = ?2 AND rom_code = ?3 "
                  "AND ram_code = ?4 AND (?5 IS NULL OR sha1 IS NULL) AND "
                  "(?6 IS NULL OR header_checksum IS NULL OR header_checksum = ?6) "
                  "ORDER BY last_at DESC, id DESC LIMIT 1");
  int rc = h.text(1, c.title)
               .number(2, c.type)
               .number(3, c.rom_code)
               .number(4, c.ram_code)
               .text_or_null(5, c.sha1)
               .number_or_null(6, c.header_checksum)
               .step();
  if (rc == SQLITE_ROW) {
    *id = h.column_number(0);
    if (c.sha1.empty()) return SQLITE_OK;
    // The row was known by header alone until now; giving it the SHA-1 keeps its earlier events
    // and saves under the same id instead of starting a second cartridge.
    statement adopt(db, "UPDATE cartridges SET sha1 = ? WHERE id = ?");
    return adopt.text(1, c.sha1).number(2, *id).run();
  }
  if (rc != SQLITE_DONE) return rc;
  statement add(db, "INSERT INTO cartridges (sha1, title, type, rom_code, ram_code, "
                    "header_checksum, global_checksum, first_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  // The ROM's digests are written with the names, by record_rows.
  rc = add.text_or_null(1, c.sha1)
           .text(2, c.title)
           .number(3, c.type)
           .number(4, c.rom_code)
           .number(5, c.ram_code)
           .number_or_null(6, c.header_checksum)
           .number_or_null(7, c.global_checksum)
           .number(8, at)
           .run();
  *id = sqlite3_last_insert_rowid(db.db);
  return rc;
}

// Records the save version s of the cartridge, first seen by event; writes
// its id into *id (0 for none). Returns SQLITE_OK or the error.
int save_version(catalogue_db &db, long long cartridge, long long event, time_t at,
                 const catalogue_save &s, long long *id) {
  *id = 0;
  if (s.sha1.empty()) return SQLITE_OK;
  statement add(db, "INSERT INTO saves (cartridge, sha1, size, first_at, path, event) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (cartridge, sha1) "
                    "DO UPDATE SET path = excluded.path");
  int rc = add.number(1, cartridge)
               .text(2, s.sha1)
               .number(3, s.size)
               .number(4, at)
               .text(5, s.path)
               .number(6, event)
               .run();
  if (rc != SQLITE_OK) return rc;
  // The id is looked up because sqlite3_last_insert_rowid is not changed when the conflict turns
  // the insert into an update; it would give the id of some earlier insert. Finding no row
  // straight after a successful write is treated as an internal error.
  statement found(db, "SELECT id FROM saves WHERE cartridge = ? AND sha1 = ?");
  rc = found.number(1, cartridge).text(2, s.sha1).step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_INTERNAL : rc;
  *id = found.column_number(0);
  return SQLITE_OK;
}

// Returns true for the kinds of event that read the cartridge as a backup does.
bool is_backup(const std::string &kind) {
  return kind == "backup" || kind == "dump-rom" || kind == "dump-save" || kind == "import" ||
         kind == "photos";
}

// Records the event's rows, in the transaction open; writes into *new_folder
// whether its folder is a new one. Returns SQLITE_OK or the error.
int record_rows(catalogue_db &db, const catalogue_event &e, bool *new_folder) {
  long long cartridge = 0;
  int rc = cartridge_of(db, e.cartridge, e.at, &cartridge);
  if (rc != SQLITE_OK) return rc;
  // Moves come before this event's own rows, so a path that was vacated and then used again for a
  // new file is not renamed along with the old rows. They apply in order: A to B followed by B to
  // C leaves A's rows at C. Saves are limited to this cartridge, files go by path alone.
  for (const catalogue_move &m : e.moved) {
    statement s(db, "UPDATE saves SET path = ?1 WHERE cartridge = ?3 AND path = ?2");
    rc = s.text(1, m.to).text(2, m.from).number(3, cartridge).run();
    if (rc != SQLITE_OK) return rc;
    statement f(db, "UPDATE files SET path = ?1 WHERE path = ?2");
    rc = f.text(1, m.to).text(2, m.from).run();
    if (rc != SQLITE_OK) return rc;
  }
  // Has to run before the event is inserted, or the event would find its own folder and none would
  // count as new.
  statement seen(db, "SELECT 1 FROM events WHERE folder = ? LIMIT 1");
  rc = seen.text(1, e.folder).step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return rc;
  *new_folder = rc == SQLITE_DONE && !e.folder.empty();
  statement ev(db, "INSERT INTO events (cartridge, kind, front_end, at, folder, report, status, "
                   "verdict) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  rc = ev.number(1, cartridge)
           .text(2, e.kind)
           .text(3, e.front_end)
           .number(4, e.at)
           .text(5, e.folder)
           .text(6, e.report)
           .number(7, e.status)
           .text(8, e.verdict)
           .run();
  if (rc != SQLITE_OK) return rc;
  // Taken at once, since the inserts into parts, files and saves below each change what
  // sqlite3_last_insert_rowid returns.
  long long event = sqlite3_last_insert_rowid(db.db);
  for (const catalogue_part &p : e.parts) {
    statement s(db,
                "INSERT INTO parts (event, what, verdict, reads, agreed) VALUES (?, ?, ?, ?, ?)");
    rc = s.number(1, event)
             .text(2, p.what)
             .text(3, p.verdict)
             .number(4, p.reads)
             .number(5, p.agreed ? 1 : 0)
             .run();
    if (rc != SQLITE_OK) return rc;
  }
  for (const catalogue_file &f : e.files) {
    statement s(db, "INSERT INTO files (event, role, path, size, sha1) VALUES (?, ?, ?, ?, ?)");
    rc = s.number(1, event)
             .text(2, f.role)
             .text(3, f.path)
             .number_or_null(4, f.size)
             .text(5, f.sha1)
             .run();
    if (rc != SQLITE_OK) return rc;
  }
  long long saved = 0, written = 0;
  // Earlier saves go in first and so get lower ids; they share first_at with this event's save,
  // and read_history breaks such ties by id, putting the newer save on top. Their ids are
  // overwritten in saved, which after the call for e.save holds that save's id or 0.
  for (const catalogue_save &earlier : e.earlier) {
    rc = save_version(db, cartridge, event, e.at, earlier, &saved);
    if (rc != SQLITE_OK) return rc;
  }
  rc = save_version(db, cartridge, event, e.at, e.save, &saved);
  if (rc == SQLITE_OK) rc = save_version(db, cartridge, event, e.at, e.written, &written);
  if (rc != SQLITE_OK) return rc;
  if (e.kind == "restore") {
    statement s(db, "INSERT INTO restores (event, written, backup) VALUES (?, ?, ?)");
    // An id of 0 means no save, and number_or_null would bind it as 0, which the foreign key would
    // refuse; it becomes -1 and so NULL. A restore without a backup, for example, gives written =
    // 7, backup = NULL.
    rc = s.number(1, event)
             .number_or_null(2, written > 0 ? written : -1)
             .number_or_null(3, saved > 0 ? saved : -1)
             .run();
    if (rc != SQLITE_OK) return rc;
  }
  // Fills in what this event knows and keeps the rest: an empty name or a checksum of -1 leaves
  // the column alone. The size and digests of the ROM change together, and only when a SHA-1 came
  // with them, so that an event without a ROM cannot blank them or mix two reads.
  statement names(db, "UPDATE cartridges SET game = CASE WHEN ?1 <> '' THEN ?1 ELSE game END, "
                      "dat = CASE WHEN ?2 <> '' THEN ?2 ELSE dat END, "
                      "header_checksum = coalesce(?3, header_checksum), "
                      "global_checksum = coalesce(?4, global_checksum), "
                      "rom_size = CASE WHEN ?6 <> '' THEN ?7 ELSE rom_size END, "
                      "rom_crc32 = CASE WHEN ?6 <> '' THEN ?8 ELSE rom_crc32 END, "
                      "rom_md5 = CASE WHEN ?6 <> '' THEN ?9 ELSE rom_md5 END, "
                      "rom_sha256 = CASE WHEN ?6 <> '' THEN ?10 ELSE rom_sha256 END WHERE id = ?5");
  const catalogue_cartridge &c = e.cartridge;
  rc = names.text(1, c.game)
           .text(2, c.dat)
           .number_or_null(3, c.header_checksum)
           .number_or_null(4, c.global_checksum)
           .number(5, cartridge)
           .text(6, c.sha1)
           .number(7, c.size)
           .number(8, c.crc32)
           .text(9, c.md5)
           .text(10, c.sha256)
           .run();
  // Other kinds, a restore among them, end here: their rows are in the history, but the last_
  // columns describe backups only.
  if (rc != SQLITE_OK || !is_backup(e.kind)) return rc;
  // A save alone says nothing of the ROM: the verdict of the last ROM read stays.
  bool rom = e.kind != "dump-save" && e.kind != "photos";
  statement last(db, "UPDATE cartridges SET last_at = ?1, last_kind = ?2, last_status = ?3, "
                     "last_verdict = CASE WHEN ?4 THEN ?5 ELSE last_verdict END WHERE id = ?6");
  return last.number(1, e.at)
      .text(2, e.kind)
      .number(3, e.status)
      .number(4, rom ? 1 : 0)
      .text(5, e.verdict)
      .number(6, cartridge)
      .run();
}

// Sets *known to whether f is recorded already, at its path with its SHA-1.
// Returns SQLITE_OK or the error.
int is_known(catalogue_db &db, const catalogue_file &f, bool *known) {
  statement s(db, "SELECT 1 FROM files WHERE path = ? AND sha1 = ? LIMIT 1");
  int rc = s.text(1, f.path).text(2, f.sha1).step();
  *known = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Adds folder to the list of folders beside the catalogue at path.
void note_folder(const std::string &path, const std::string &folder) {
  FILE *list = fopen((path + ".folders").c_str(), "ab");
  if (list == nullptr) return;
  (void)fprintf(list, "%s\n", folder.c_str());
  (void)fclose(list);
}

// Reads the parts and files of the event entry. Returns SQLITE_OK or the error.
int read_entry_rows(sqlite3 *db, catalogue_entry *entry) {
  // parts has no id column, so SQLite's implicit rowid gives the order in which they were
  // recorded.
  statement p(db, "SELECT what, verdict, reads, agreed FROM parts WHERE event = ? ORDER BY rowid");
  p.number(1, entry->id);
  int rc;
  while ((rc = p.step()) == SQLITE_ROW)
    entry->parts.push_back(catalogue_part{p.column_text(0), p.column_text(1),
                                          static_cast<int>(p.column_number(2)),
                                          p.column_number(3) != 0});
  if (rc != SQLITE_DONE) return rc;
  statement f(db, "SELECT role, path, coalesce(size, -1), sha1 FROM files WHERE event = ? "
                  "ORDER BY id");
  f.number(1, entry->id);
  while ((rc = f.step()) == SQLITE_ROW)
    entry->files.push_back(
        catalogue_file{f.column_text(0), f.column_text(1), f.column_number(2), f.column_text(3)});
  if (rc != SQLITE_DONE) return rc;
  // Left joins, because either side of a restore may be NULL; it then reads as "". An event that
  // is no restore has no row here, which is not an error, and leaves both fields as they were.
  statement r(db, "SELECT coalesce(w.sha1, ''), coalesce(b.sha1, '') FROM restores r "
                  "LEFT JOIN saves w ON w.id = r.written LEFT JOIN saves b ON b.id = r.backup "
                  "WHERE r.event = ?");
  rc = r.number(1, entry->id).step();
  if (rc == SQLITE_ROW) {
    entry->restored = r.column_text(0);
    entry->backup = r.column_text(1);
    return SQLITE_OK;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Reads the history of the cartridge of id into out. Returns SQLITE_OK or the error.
int read_history(sqlite3 *db, long long id, catalogue_history *out) {
  // This statement is left on its one row until the function returns, which keeps its read
  // transaction open: the queries below all see the same state, even when another program commits
  // between them. SQLITE_NOTFOUND stands for an unknown id and is told apart in
  // catalogue_read_history.
  statement c(db, LIST_COLUMNS "WHERE c.id = ?");
  int rc = c.number(1, id).step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_NOTFOUND : rc;
  out->cartridge = row_of(c);
  statement h(db, "SELECT title, type, rom_code, ram_code, coalesce(header_checksum, -1), "
                  "coalesce(global_checksum, -1), game, dat FROM cartridges WHERE id = ?");
  rc = h.number(1, id).step();
  if (rc != SQLITE_ROW) return rc;
  // The size and digests of the ROM are not read here, so they carry the values for unknown: -1, 0
  // and "". The braces fill the fields by position.
  out->header = catalogue_cartridge{out->cartridge.sha1,
                                    -1,
                                    0,
                                    "",
                                    "",
                                    h.column_text(0),
                                    static_cast<int>(h.column_number(1)),
                                    static_cast<int>(h.column_number(2)),
                                    static_cast<int>(h.column_number(3)),
                                    static_cast<int>(h.column_number(4)),
                                    static_cast<int>(h.column_number(5)),
                                    h.column_text(6),
                                    h.column_text(7)};
  statement e(db, "SELECT id, kind, front_end, at, folder, report, verdict, status FROM events "
                  "WHERE cartridge = ? ORDER BY at DESC, id DESC");
  e.number(1, id);
  while ((rc = e.step()) == SQLITE_ROW) {
    catalogue_entry entry{e.column_number(0),
                          e.column_text(1),
                          e.column_text(2),
                          static_cast<time_t>(e.column_number(3)),
                          e.column_text(4),
                          e.column_text(5),
                          e.column_text(6),
                          static_cast<int>(e.column_number(7)),
                          {},
                          {},
                          "",
                          ""};
    out->events.push_back(entry);
  }
  if (rc != SQLITE_DONE) return rc;
  // The events are all read before their parts and files, so the references into out->events stay
  // valid: nothing is appended to it during this loop.
  for (catalogue_entry &entry : out->events) {
    rc = read_entry_rows(db, &entry);
    if (rc != SQLITE_OK) return rc;
  }
  statement v(db, "SELECT sha1, size, first_at, path, event FROM saves WHERE cartridge = ? "
                  "ORDER BY first_at DESC, id DESC");
  v.number(1, id);
  while ((rc = v.step()) == SQLITE_ROW)
    out->versions.push_back(catalogue_version_row{v.column_text(0), v.column_number(1),
                                                  static_cast<time_t>(v.column_number(2)),
                                                  v.column_text(3), v.column_number(4)});
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

} // namespace

// A change to the tables is a new step at the end: a catalogue already at version n never runs the
// first n steps again, so editing one would not reach it. The count must equal CATALOGUE_VERSION,
// for upgrade stores the count while ready compares with the constant; with more steps, a
// catalogue just made would be refused as too new at the next open.
const std::vector<std::string> &catalogue_upgrades() {
  static const std::vector<std::string> steps = {SCHEMA_1};
  return steps;
}

int catalogue_open(const std::string &path, bool create, catalogue *out, std::string *why) {
  *out = catalogue(nullptr, close_db);
  // Checked apart so that a catalogue not made yet gives CATALOGUE_ABSENT, and not the general
  // fault of a file that cannot be opened.
  if (!create && !host_exists(path.c_str())) {
    *why = "there is none yet";
    return CATALOGUE_ABSENT;
  }
  // SQLite gives up at once, without waiting, where two programs that
  // make the catalogue's log at the same time would wait for each other:
  // the open is tried again for as long as a write would wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CATALOGUE_BUSY_MS);
  for (;;) {
    // Each try starts with a new connection, and one that failed is closed by close_db when it
    // goes out of scope. *out is filled only after ready succeeded, so the caller gets either a
    // usable catalogue or an empty one.
    catalogue opened(new catalogue_db, close_db);
    opened->path = path;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &opened->db, flags, nullptr);
    // SQLite hands back a connection even when the open fails, except when memory runs out, so the
    // words can still be drawn from it. A failure here is returned at once; the loop retries only
    // a lock met in ready.
    if (rc != SQLITE_OK) return failed(opened->db, rc, why);
    int fault = ready(opened->db, why);
    if (fault == CATALOGUE_OK) *out = std::move(opened);
    // The clock is looked at after the try, so there is at least one. ready may itself wait for
    // the busy timeout, so the whole can last longer than CATALOGUE_BUSY_MS.
    if (fault != CATALOGUE_LOCKED || std::chrono::steady_clock::now() > until) return fault;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Gives 0 when the version cannot be read, the same as for a database without a version.
int catalogue_version(catalogue_db &db) {
  int version = 0;
  bool tables = false;
  (void)read_version(db.db, &version, &tables);
  return version;
}

// An event skipped because it is known already also returns CATALOGUE_OK, as the flag that would
// tell is dropped here; a caller that needs it uses catalogue_record_all.
int catalogue_record(catalogue_db &db, const catalogue_event &event, std::string *why) {
  std::vector<bool> recorded;
  return catalogue_record_all(db, std::vector<catalogue_event>{event}, &recorded, why);
}

int catalogue_record_all(catalogue_db &db, const std::vector<catalogue_event> &events,
                         std::vector<bool> *recorded, std::string *why) {
  recorded->assign(events.size(), false);
  // One transaction serves the whole batch, so thousands of events cost one commit, and the write
  // lock is held from the first check for known files to the end: no other program can record the
  // same file in between.
  int rc = exec(db.db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return failed(db.db, rc, why);
  std::vector<std::string> folders;
  for (size_t i = 0; rc == SQLITE_OK && i < events.size(); ++i) {
    bool known = false, new_folder = false;
    // Only the first file decides, by path and SHA-1 together, so a changed file at a known path
    // is recorded again. An event without files is recorded even with unless_known set. Rows added
    // earlier in this batch count as known too.
    if (events[i].unless_known && !events[i].files.empty())
      rc = is_known(db, events[i].files[0], &known);
    if (rc != SQLITE_OK || known) continue;
    rc = record_rows(db, events[i], &new_folder);
    (*recorded)[i] = rc == SQLITE_OK;
    if (new_folder && std::find(folders.begin(), folders.end(), events[i].folder) == folders.end())
      folders.push_back(events[i].folder);
  }
  if (rc == SQLITE_OK) rc = exec(db.db, "COMMIT");
  if (rc != SQLITE_OK) {
    // The words are taken before the rollback, which would replace the connection's last error.
    // The flags are then cleared, since events marked as recorded are undone with the rest.
    int fault = failed(db.db, rc, why);
    (void)exec(db.db, "ROLLBACK");
    recorded->assign(events.size(), false);
    return fault;
  }
  // Done after the commit, so that the list does not name folders of a batch that was rolled back.
  for (const std::string &folder : folders)
    note_folder(db.path, folder);
  return CATALOGUE_OK;
}

int catalogue_list(catalogue_db &db, std::vector<catalogue_row> *rows, std::string *why) {
  statement s(db.db, LIST_COLUMNS "ORDER BY name COLLATE NOCASE, c.id");
  int rc = read_rows(s, rows);
  return rc == SQLITE_OK ? CATALOGUE_OK : failed(db.db, rc, why);
}

int catalogue_find(catalogue_db &db, const std::string &key, std::vector<catalogue_row> *rows,
                   std::string *why) {
  std::string lower;
  // A key of 6 to 40 hex digits may be the start of a SHA-1 (40 digits in full), and is still
  // compared with titles and games as well. "FACADE" finds SHA-1s that begin with "facade" and a
  // cartridge titled "Facade"; "FACE" is too short and is tried as a name only.
  bool hex = key.size() >= 6 && key.size() <= 40;
  for (char c : key) {
    // The letters are lowered by hand for A to Z, which does not depend on the locale; the prefix
    // is compared exactly, so it matches SHA-1s stored in lower case.
    char l = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    hex = hex && ((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'));
    lower += l;
  }
  statement s(db.db, LIST_COLUMNS "WHERE (?1 AND substr(c.sha1, 1, length(?2)) = ?2) OR "
                                  "c.title = ?3 COLLATE NOCASE OR c.game = ?3 COLLATE NOCASE "
                                  "ORDER BY name COLLATE NOCASE, c.id");
  s.number(1, hex ? 1 : 0).text(2, lower).text(3, key);
  int rc = read_rows(s, rows);
  return rc == SQLITE_OK ? CATALOGUE_OK : failed(db.db, rc, why);
}

int catalogue_read_history(catalogue_db &db, long long id, catalogue_history *out,
                           std::string *why) {
  int rc = read_history(db.db, id, out);
  // Caught before failed, which would describe SQLite's code and not the missing cartridge.
  if (rc == SQLITE_NOTFOUND) {
    *why = "no such cartridge";
    return CATALOGUE_FAILED;
  }
  return rc == SQLITE_OK ? CATALOGUE_OK : failed(db.db, rc, why);
}

int catalogue_good_roms(catalogue_db &db, std::vector<catalogue_cartridge> *out, std::string *why) {
  // One event with the verdict 'good' is enough, whenever it was, so a later bad read does not
  // take the ROM off the list. The type, codes and checksums of the header are not queried and
  // carry 0 and -1.
  statement s(db.db, "SELECT c.sha1, coalesce(c.rom_size, -1), coalesce(c.rom_crc32, 0), "
                     "coalesce(c.rom_md5, ''), coalesce(c.rom_sha256, ''), c.title, c.game "
                     "FROM cartridges c WHERE c.sha1 IS NOT NULL AND EXISTS (SELECT 1 FROM "
                     "events e WHERE e.cartridge = c.id AND e.verdict = 'good') ORDER BY c.sha1");
  int rc;
  while ((rc = s.step()) == SQLITE_ROW)
    out->push_back(catalogue_cartridge{s.column_text(0), s.column_number(1),
                                       static_cast<uint32_t>(s.column_number(2)), s.column_text(3),
                                       s.column_text(4), s.column_text(5), 0, 0, 0, -1, -1,
                                       s.column_text(6), ""});
  return rc == SQLITE_DONE ? CATALOGUE_OK : failed(db.db, rc, why);
}

int catalogue_known_files(catalogue_db &db, std::vector<catalogue_known_file> *out,
                          std::string *why) {
  // The last record of each path says what it should hold now.
  statement s(db.db, "SELECT path, sha1, coalesce(size, -1) FROM files WHERE id IN "
                     "(SELECT max(id) FROM files WHERE sha1 <> '' GROUP BY path) "
                     "UNION SELECT path, sha1, size FROM saves WHERE path NOT IN "
                     "(SELECT path FROM files) ORDER BY 1");
  int rc;
  while ((rc = s.step()) == SQLITE_ROW)
    out->push_back(catalogue_known_file{s.column_text(0), s.column_text(1), s.column_number(2)});
  return rc == SQLITE_DONE ? CATALOGUE_OK : failed(db.db, rc, why);
}

void catalogue_read_folders(const std::string &path, std::vector<std::string> *out) {
  FILE *list = fopen((path + ".folders").c_str(), "rb");
  if (list == nullptr) return;
  char line[4096];
  while (fgets(line, sizeof line, list) != nullptr) {
    std::string folder = line;
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r'))
      folder.pop_back();
    bool seen = false;
    // Compared with what out already holds, including entries the caller put there, so the first
    // mention of a folder keeps its place and repeats are dropped.
    for (const std::string &f : *out)
      seen = seen || f == folder;
    if (!folder.empty() && !seen) out->push_back(folder);
  }
  (void)fclose(list);
}

int catalogue_set_aside(const std::string &path, time_t now, std::string *kept_as,
                        std::string *why) {
  tm local;
  host_local_time(now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string base = path + ".damaged-" + stamp;
  // Tries the plain name, then -2 up to -99, so two set aside in the same second both survive:
  // ".damaged-20240131-120000", then ".damaged-20240131-120000-2". EEXIST alone moves on to the
  // next number; another error would be the same for each name and ends the loop.
  for (int n = 1; n < 100; ++n) {
    std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    if (host_rename_new(path.c_str(), name.c_str()) == 0) {
      // Its log goes with it; the shared memory of the log is made again.
      (void)host_rename_new((path + "-wal").c_str(), (name + "-wal").c_str());
      // The write-ahead log can hold commits not yet copied into the main file, so it has to keep
      // the matching name; left behind, it would lie beside the next catalogue made at path. Both
      // steps may fail without harm to the result, as those files need not exist.
      host_remove((path + "-shm").c_str());
      *kept_as = name;
      return CATALOGUE_OK;
    }
    if (errno != EEXIST) break;
  }
  *why = std::string("it cannot be moved aside: ") + strerror(errno);
  return CATALOGUE_FAILED;
}
