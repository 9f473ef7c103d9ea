// SPDX-License-Identifier: MIT
// The command line's view of a running job and its results.
#include "show.h"

#include "documents.h"
#include "host.h"
#include "progress.h"
#include "say.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The lines are redrawn at most this often, and once more at the end.
const long long redraw_every_ms = 200;

// Each drawing of a transfer's line is this wide, so that it covers a
// longer one before it and stays on one line of an 80-column terminal.
const int line_width = 76;

} // namespace

command_line_events::command_line_events(files_shown shown)
    : shown_(shown), terminal_(host_is_terminal(stderr)), under_out_(host_is_terminal(stdout)),
      first_block_(true), moving_(false), start_{TRANSFER_ROM, 0, 0, ""}, total_(0), started_ms_(0),
      drawn_ms_(0), stepped_ms_(0), counting_(false), done_(0), all_(0), counted_ms_(0) {}

void command_line_events::said(const std::string &line) {
  // The line stands where it belongs among the blocks.
  clear_files();
  say("%s", line.c_str());
}

void command_line_events::draining(const drain_progress &progress) {
  // The rest of a read stopped before the job began is said once, as the
  // wait begins, so that a script that retries reads why it waited; the
  // rest of a read of this job that went wrong is said by its part.
  if (told_drain_ || progress.ended || began_any_) return;
  told_drain_ = true;
  said(drain_words(progress));
}

void command_line_events::transfer_began(const transfer_start &start) {
  began_any_ = true;
  start_ = start;
  moving_ = terminal_;
  total_ = 0;
  started_ms_ = host_now_ms();
  drawn_ms_ = 0;
  stepped_ms_ = 0;
  if (moving_) draw_transfer(false);
}

namespace {

// Returns true when a dump's expected bytes are all there: what is left is
// the silence that ends it.
bool all_came(const transfer_start &start, long long total) {
  return start.kind != TRANSFER_RESTORE && start.expected > 0 && total >= start.expected;
}

} // namespace

void command_line_events::transfer_step(long long total) {
  long long before = total_;
  total_ = total;
  if (!moving_) return;
  bool came_now = all_came(start_, total_) && before < start_.expected;
  stepped_ms_ = host_now_ms();
  // The wait for the silence is said as it begins.
  if (came_now || stepped_ms_ - drawn_ms_ >= redraw_every_ms) draw_transfer(false);
}

void command_line_events::transfer_ended(const transfer_outcome &) {
  if (!moving_) return;
  draw_transfer(true);
  fputc('\n', stderr);
  moving_ = false;
}

// Draws the transfer's line for the time until now; at the end, until the
// last bytes, so that the silence which ends a dump does not lower the rate.
void command_line_events::draw_transfer(bool at_end) {
  long long until = at_end && stepped_ms_ > 0 ? stepped_ms_ : host_now_ms();
  progress_figures f = progress_measure(total_, start_.expected, until - started_ms_);
  char text[160];
  bool step = !start_.step.empty();
  int n = snprintf(text, sizeof text, "%s%s%lld", start_.step.c_str(), step ? ": " : "", total_);
  if (start_.expected > 0) {
    n += snprintf(text + n, sizeof text - n, " / %lld bytes  %d%%", start_.expected, f.percent);
  } else {
    n += snprintf(text + n, sizeof text - n, " bytes");
  }
  if (!at_end && all_came(start_, total_)) {
    snprintf(text + n, sizeof text - n, "  waiting for the reader to finish");
    f.seconds_left = -1;
  } else if (f.byte_rate >= 0) {
    n += snprintf(text + n, sizeof text - n, "  %.1f KiB/s",
                  static_cast<double>(f.byte_rate) / 1024);
  }
  if (f.seconds_left >= 0) {
    snprintf(text + n, sizeof text - n, "  %lld:%02lld left", f.seconds_left / 60,
             f.seconds_left % 60);
  }
  fprintf(stderr, "\r%-*.*s", line_width, line_width, text);
  fflush(stderr);
  drawn_ms_ = host_now_ms();
}

bool command_line_events::confirm(const std::string &file, const std::string &title) {
  fprintf(stderr,
          "Write %s into the save RAM of \"%s\"? The save on the cartridge is replaced. [y/N] ",
          file.c_str(), title.c_str());
  fflush(stderr);
  char answer[16] = "";
  if (fgets(answer, sizeof answer, stdin) == nullptr) return false;
  return strcmp(answer, "y\n") == 0 || strcmp(answer, "yes\n") == 0 || strcmp(answer, "Y\n") == 0;
}

void command_line_events::checking(size_t done, size_t all) {
  if (done == 0) counting_ = terminal_ && all > 1;
  done_ = done;
  all_ = all;
  draw_files(done == 0);
}

void command_line_events::verify_began(const std::vector<kept_dat> &dats) {
  if (shown_ == FILES_AS_JSON) head_ = verify_text_head(dats);
}

void command_line_events::file_checked(const verify_result &result, size_t done, size_t) {
  done_ = done;
  // The document holds every file, the unreadable ones too.
  if (shown_ != FILES_AS_JSON && result.kind == VERIFY_UNREADABLE) return;
  if (under_out_) clear_files();
  if (shown_ == FILES_AS_JSON) {
    if (first_block_) fputs(head_.c_str(), stdout);
    fputs(verify_text_file(result, first_block_).c_str(), stdout);
    first_block_ = false;
    if (under_out_) fflush(stdout);
    return;
  }
  // The blocks stay apart from each other on the page.
  if (!first_block_) fputc('\n', stdout);
  first_block_ = false;
  fputs(verify_block(result).c_str(), stdout);
  if (under_out_) fflush(stdout);
}

// The command line's remedies: its options, and whole commands to run.
std::string command_line_events::remedy(const job_remedy &r) {
  switch (r.kind) {
  case REMEDY_REPLACE:
    return ": --force replaces it";
  case REMEDY_KEEP_DAT:
    return " (--force keeps it)";
  case REMEDY_KEPT_DAT:
    return " (a DAT kept in the data folder: tollenbrix dat remove \"" + r.file + "\" removes it" +
           (r.checks ? ", --no-dat checks without DATs)" : ")");
  case REMEDY_LIST_DATS:
    return " (tollenbrix dat list shows them)";
  case REMEDY_WRITE_FIRST:
    return job_text(": --force writes its first %lld bytes", r.bytes);
  case REMEDY_PUT_BACK:
    return job_text(": tollenbrix restore \"%s\" --port %s --baud %d --yes puts it back",
                    r.file.c_str(), r.port.c_str(), r.baud);
  case REMEDY_DUMP_SAVE:
    return " (tollenbrix dump-save reads one all the same)";
  case REMEDY_LIST_PORTS:
    return " (tollenbrix ports lists the ports there are)";
  case REMEDY_GOOD_CONFIG:
    return ", which the menu cannot use: tollenbrix config --port PORT --baud N writes one it can";
  default:
    return "";
  }
}

namespace {

// Writes text to standard output and flushes it. Returns 0, or -1 with
// errno set.
int write_out(const std::string &text) {
  errno = 0;
  if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0 ||
      ferror(stdout)) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  return 0;
}

} // namespace

int command_line_events::end_document(const verify_outcome &out) {
  return first_block_ ? 0 : write_out(verify_text_end(out));
}

void command_line_events::checked_all() {
  if (!counting_) return;
  draw_files(true);
  fputc('\n', stderr);
  counting_ = false;
}

void command_line_events::draw_files(bool now) {
  if (!counting_) return;
  long long t = host_now_ms();
  if (!now && t - counted_ms_ < redraw_every_ms) return;
  counted_ms_ = t;
  fprintf(stderr, "\r%zu / %zu files checked", done_, all_);
  fflush(stderr);
}

void command_line_events::clear_files() {
  if (counting_) fprintf(stderr, "\r%40s\r", "");
}

void print_lines(const std::vector<std::string> &lines) {
  for (const std::string &line : lines)
    printf("%s\n", line.c_str());
}

int print_json(const nlohmann::json &document) { return write_out(json_text(document)); }
