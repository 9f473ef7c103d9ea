// SPDX-License-Identifier: MIT
// How the command line shows a job as it runs and once it is done: each
// line the job says on standard error as it is said, the progress line of a
// transfer or of a collection on standard error when that is a terminal,
// the restore's question, and the results on standard output.
//
// Errors: print_json returns 0, or -1 with errno set when standard output
// cannot be written; the rest cannot fail (a failed write to standard
// output is said once, for every verb, when the results are flushed).
#ifndef TOLLENBRIX_SHOW_H
#define TOLLENBRIX_SHOW_H

#include "job.h"
#include "job_reader.h"
#include "verify.h"
#include "verify_job.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

// How a verify's files are printed as each is checked: its block of
// lines, or its object of the JSON document.
enum files_shown { FILES_AS_BLOCKS, FILES_AS_JSON };

// The command line's events: a line said is said at once; a transfer's
// progress is one line on standard error, redrawn in place, when that is a
// terminal; a collection's too, counting files, with each file printed as
// it is checked, in the form shown says.
class command_line_events : public job_events {
public:
  explicit command_line_events(files_shown shown);
  void said(const std::string &line) override;
  void draining(const drain_progress &progress) override;
  void transfer_began(const transfer_start &start) override;
  void transfer_step(long long total) override;
  void transfer_ended(const transfer_outcome &outcome) override;
  bool confirm(const std::string &file, const std::string &title) override;
  void verify_began(const std::vector<kept_dat> &dats) override;
  void checking(size_t done, size_t all) override;
  void file_checked(const verify_result &result, size_t done, size_t all) override;
  std::string remedy(const job_remedy &remedy) override;

  // Ends a collection's progress line, once the last file is checked.
  void checked_all();

  // Returns true once a file has been printed.
  bool printed_block() const { return !first_block_; }

  // Ends the JSON document the files began, with the outcome's summary and
  // logo; nothing when no file was printed. Returns 0, or -1 with errno
  // set when standard output cannot be written.
  int end_document(const verify_outcome &out);

private:
  void draw_transfer(bool at_end);
  void draw_files(bool now);
  void clear_files();

  files_shown shown_;
  std::string head_; // the JSON document's head, printed with its first file
  bool terminal_;    // standard error is a terminal
  bool under_out_;   // standard output is the same terminal: the line is cleared before a block
  bool first_block_;
  bool told_drain_ = false; // the wait for a stopped read has been said
  bool began_any_ = false;  // a transfer of the job has begun
  // The transfer under way.
  bool moving_;
  transfer_start start_;
  long long total_, started_ms_, drawn_ms_, stepped_ms_;
  // The collection's count.
  bool counting_;
  size_t done_, all_;
  long long counted_ms_;
};

// The lines of a job's run that the command line prints after its blocks.
// Prints each line of lines on standard output.
void print_lines(const std::vector<std::string> &lines);

// Writes the document and a line feed to standard output and flushes it.
// Returns 0, or -1 with errno set.
int print_json(const nlohmann::json &document);

#endif
