// SPDX-License-Identifier: MIT
// The jobs: the work the command line and the page do, as values. A job
// takes a request (the reader to use, the folder, the DATs, the passes,
// force, the names), does the work through the exchanges of link/, and
// returns a result that holds everything a front end shows. While it runs
// it tells the events its caller gave how far it has got, and it stops
// between reads and between the chunks or blocks of a transfer once the
// caller's cancel flag is raised (a signal handler, a Stop button).
//
// Errors: a job never prints, never exits and reads no global state. Each
// failure is one line said (the words a front end shows, without the
// program's name): kept in the context and its result, and told to the
// events the moment it is said. The result's status is the exit status it
// maps to (EXIT_DONE, EXIT_FAILED, EXIT_USAGE).
#ifndef TOLLENBRIX_JOB_H
#define TOLLENBRIX_JOB_H

#include "line.h"
#include "progress.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The exit statuses the results map to: 0 done, 1 the transfer or a check
// failed, 2 a usage, port or file error.
enum { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// Room for a path the jobs make or are given.
enum { PATH_SIZE = 4096 };

// The most reads of one part a job makes.
enum { MAX_PASSES = 9 };

// A transfer a job begins: which part, which of its reads, how large.
struct transfer_start {
  transfer_kind kind;
  int pass;           // the read of the part, from 1; 0 for a transfer that is no read of one
  long long expected; // the bytes it should move, 0 when unknown
  std::string step;   // the step of a job it is ("backup", "read-back", "write"), or ""
};

struct verify_result;
struct kept_dat;

// The remedies a line a job says may end with. The job names the one that
// applies, and what it applies to; each front end words it for its own
// controls (job_events::remedy): the verbs name the option, the page its
// button or box.
enum job_remedy_kind {
  REMEDY_REPLACE,     // the choice that replaces a file that exists
  REMEDY_KEEP_DAT,    // the choice that keeps a DAT that looks like no Game Boy DAT
  REMEDY_KEPT_DAT,    // removing the DAT kept as file; with checks, checking without DATs
  REMEDY_LIST_DATS,   // the list of the DATs kept
  REMEDY_WRITE_FIRST, // the choice that writes the first bytes of a longer save
  REMEDY_PUT_BACK,    // writing the backup file back into the cartridge, on port at baud
  REMEDY_DUMP_SAVE,   // dumping the save RAM all the same
  REMEDY_LIST_PORTS,  // the list of the ports there are, for a port that is not there
  REMEDY_GOOD_CONFIG, // choosing the port and rate config.ini holds unusable ones of
};

// A remedy and what it applies to.
struct job_remedy {
  int kind;            // a job_remedy_kind
  std::string file;    // the file it is about, "" for none
  bool checks = false; // REMEDY_KEPT_DAT: the line is a check's, which can do without DATs
  long long bytes = 0; // REMEDY_WRITE_FIRST: how many bytes
  std::string port{};  // REMEDY_PUT_BACK: the port and rate in use
  int baud = 0;
};

// The reads a backup may need, known once the header and the DATs are: the
// bytes of each part (0 for no save) and the fewest and most reads of each.
struct backup_plan {
  long long rom_bytes;
  int rom_fewest, rom_most;
  long long save_bytes;
  int save_fewest, save_most;
};

// What a job tells as it runs. Every call returns at once; each does
// nothing unless a front end makes it do something.
class job_events {
public:
  virtual ~job_events() = default;

  // A line said while the job runs: a failure, or a note such as the rate
  // a driver runs the line at. It is in the result's said too.
  virtual void said(const std::string &line) { (void)line; }

  // A transfer begins, has moved total bytes so far, has ended.
  virtual void transfer_began(const transfer_start &start) { (void)start; }
  virtual void transfer_step(long long total) { (void)total; }
  virtual void transfer_ended(const transfer_outcome &outcome) { (void)outcome; }

  // A backup's reads are planned: the header and the DATs are known.
  virtual void backup_planned(const backup_plan &plan) { (void)plan; }

  // Returns the words that end a line said with remedy, in the front end's
  // own terms ("" where it has no control for it). These events word none.
  virtual std::string remedy(const job_remedy &remedy) {
    (void)remedy;
    return "";
  }

  // Returns the words a line said calls a port by: chosen as the user gave
  // it ("" for config.ini's), device what that opens on this system. These
  // events call it device.
  virtual std::string port_words(const std::string &chosen, const std::string &device) {
    (void)chosen;
    return device;
  }

  // A wait until the line is quiet has dropped more of an earlier
  // transfer that the reader still sends, or has ended (progress.ended).
  virtual void draining(const drain_progress &progress) { (void)progress; }

  // A part's reads are done and what they gave is kept in files.
  virtual void part_kept(transfer_kind kind, const std::vector<std::string> &files) {
    (void)kind;
    (void)files;
  }

  // Returns true when the user lets the save of the cartridge titled title
  // be replaced by file; asked only where the request has no answer yet.
  virtual bool confirm(const std::string &file, const std::string &title) {
    (void)file;
    (void)title;
    return false;
  }

  // A verify has read the DATs in use, dats, and begins with its files.
  virtual void verify_began(const std::vector<kept_dat> &dats) { (void)dats; }

  // A collection's file is about to be checked: done of all are checked.
  virtual void checking(size_t done, size_t all) {
    (void)done;
    (void)all;
  }

  // A collection's file has been checked: it is the done-th of all.
  virtual void file_checked(const verify_result &result, size_t done, size_t all) {
    (void)result;
    (void)done;
    (void)all;
  }
};

// What a job runs with: whom it tells, the flag that stops it, and the
// lines it has said, in order (its result takes them at the end). A front
// end that must keep what a job says in a bounded memory sets said_first
// and said_last: once there are more lines than both, said keeps the first
// said_first and the latest said_last, and said_more counts those between
// (every line is still told to the events).
struct job_context {
  job_events &events;
  const std::atomic<bool> &cancel;
  std::vector<std::string> said;
  size_t said_first = SIZE_MAX; // SIZE_MAX: every line is kept
  size_t said_last = 0;
  size_t said_more = 0;
};

// Says line for a job: keeps it in the context's said and tells the events.
void job_say(job_context &context, const std::string &line);

// Returns the words of remedy as the context's front end gives them.
std::string job_remedy_words(job_context &context, const job_remedy &remedy);

// The format checks of job_text and job_append: the C library's own,
// which on mingw-w64 is its ISO one (sizes as %zu, 64 bits as %lld).
#if defined(__MINGW_PRINTF_FORMAT)
#define JOB_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define JOB_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define JOB_FORMAT(f, a)
#endif

// Returns the text of format as printf makes it.
std::string job_text(const char *format, ...) JOB_FORMAT(1, 2);

// Appends the text of format, as printf makes it, to out.
void job_append(std::string &out, const char *format, ...) JOB_FORMAT(2, 3);

// A transfer's watch for a job: tells the events that the transfer began
// and how far it has got, and stops it once the cancel flag is raised.
class job_watch : public transfer_watch {
public:
  job_watch(job_context &context, const transfer_start &start);
  void begin(transfer_kind kind) override;
  void step(long long total) override;
  bool stop() override;
  void draining(const drain_progress &progress) override;

  // Tells the events that the transfer ended with outcome, when it began
  // (a command that never went out began nothing). Returns outcome.
  transfer_outcome finish(const transfer_outcome &outcome);

  // Returns true once the transfer began: its command went out.
  bool started() const { return started_; }

private:
  job_context &context_;
  transfer_start start_;
  bool began_;
  bool started_;
};

// Returns the larger of two exit statuses: the worse.
int worse_status(int a, int b);

#endif
