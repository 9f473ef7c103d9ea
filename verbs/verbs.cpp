// SPDX-License-Identifier: MIT
// The verbs: a job run with the command line's events, and its result
// printed as text or as its JSON document.
#include "verbs.h"

#include "collection_jobs.h"
#include "documents.h"
#include "host.h"
#include "say.h"
#include "session.h"
#include "setup_jobs.h"
#include "show.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

// The interruption that stops the job of a verb that talks to the reader
// or verifies files:
// the first Ctrl-C, SIGTERM or SIGHUP raises it, the job stops between two
// steps and keeps what it has, and the program then ends by the signal.
// Process-wide: the signal handler must reach them.
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler raises it");
std::atomic<bool> interrupted(false);
volatile sig_atomic_t interrupt_signal = 0;

void on_interrupt(int signal_number) {
  interrupt_signal = signal_number;
  interrupted.store(true);
}

// A job as a verb runs it: the command line's events, and a cancel flag. A
// job that talks to the reader, and verify, stop at the first interruption; the others
// end at once, releasing the port (see run_command_line).
struct verb_run {
  command_line_events events;
  std::atomic<bool> never;
  job_context context;
  explicit verb_run(bool stoppable = false, files_shown shown = FILES_AS_BLOCKS)
      : events(shown), never(false), context{events, stoppable ? interrupted : never, {}} {
    if (stoppable) link_stop_on_interrupt(on_interrupt);
  }
};

// Prints the "Kept..." line of each file.
void print_kept(const std::vector<std::string> &files) {
  for (const std::string &file : files)
    printf("Kept... %s\n", file.c_str());
}

// Prints what became of the file at the name of a part, when one was
// there: the kept read took its place, it was moved aside, or it stays (a
// read kept beside it says so in its own line).
void print_earlier(const earlier_file &earlier, const part_kept &kept, bool rom) {
  const char *file = earlier.file.c_str();
  std::string verdict = rom ? " (" + dump_words(earlier.verdict, earlier.matched) + ")" : "";
  switch (earlier.outcome) {
  case EARLIER_SAME:
    printf("Replaced... %s (the same bytes)\n", file);
    break;
  case EARLIER_MOVED:
    printf("Earlier... %s%s differed: kept as %s\n", file, verdict.c_str(),
           earlier.moved_to.c_str());
    break;
  case EARLIER_KEPT:
    if (!kept.bad || kept.files.empty())
      printf("Earlier... %s%s stays as it was\n", file, verdict.c_str());
    break;
  default:
    break;
  }
}

// Prints a part: its block, how its reads went and what became of the file
// there; or, when no read was kept, how the reads went, the reads kept and
// why. label heads the reads' line ("Reads", "ROM reads"), what the
// failure's ("Dump", "ROM").
void print_part(const part_reads &part, const part_kept &kept, const verify_result &check,
                const std::string &reads, const std::string &label, const std::string &what) {
  if (part.fate == PART_AGREED) {
    fputs(verify_block(check).c_str(), stdout);
    if (!reads.empty()) printf("%s... %s\n", label.c_str(), reads.c_str());
    print_earlier(kept.earlier, kept, part.kind == TRANSFER_ROM);
    return;
  }
  if (!reads.empty()) printf("%s... %s\n", label.c_str(), reads.c_str());
  print_kept(kept.files);
  print_earlier(kept.earlier, kept, part.kind == TRANSFER_ROM);
  if (part.fate == PART_FAILED) {
    printf("%s... failed: %s\n", what.c_str(), part.failure_said.c_str());
  } else if (part.fate == PART_NOT_READ) {
    printf("%s... %s\n", what.c_str(), part.failure_said.c_str());
  }
}

// Prints what a restore did.
void print_restore(const restore_outcome &a) {
  const char *file = a.file.c_str();
  if (a.clock) {
    printf("Clock... the last %lld bytes of %s are an emulator's clock: only the first %lld go "
           "to the cartridge\n",
           a.left_out, file, a.sent);
  } else if (a.left_out > 0) {
    printf("Left out... the last %lld bytes of %s: the save RAM holds %lld\n", a.left_out, file,
           a.sent);
  }
  if (!a.backup.empty()) printf("Backup... %s (%lld bytes)\n", a.backup.c_str(), a.backed_up);
  if (a.written) {
    printf("Written... %lld bytes of %s\n", a.sent, file);
  } else if (a.began_write) {
    printf("Written... %lld of %lld bytes of %s: the write stopped\n", a.went_out, a.sent, file);
  }
  if (!a.read_back) return;
  if (a.differ == 0) {
    puts("Verified");
  } else if (a.differ == 1) {
    printf("1 byte differs, at 0x%04llX\n", a.first);
  } else {
    printf("%lld bytes differ, the first at 0x%04llX\n", a.differ, a.first);
  }
}

// Says line when there is one.
void say_if(const std::string &line) {
  if (!line.empty()) say("%s", line.c_str());
}

} // namespace

// A failed write to standard output is said once, for every verb, when the
// results are flushed: the verbs do not look at print_json's result.

int verb_ports(bool json) {
  verb_run run;
  ports_outcome out = run_ports(run.events);
  if (json) {
    (void)print_json(ports_document(out));
  } else {
    print_lines(out.lines);
  }
  return EXIT_DONE;
}

int verb_config(const std::string &name, int baud) {
  verb_run run;
  config_outcome out = run_config(name, baud, run.context);
  print_lines(out.lines);
  return out.status;
}

int verb_interruption() { return interrupt_signal; }

int verb_header(const port_choice &port, bool json) {
  verb_run run(true);
  header_outcome out = run_header(reader_choice{port, nullptr}, run.context);
  if (out.status != EXIT_DONE) return out.status;
  if (json) {
    (void)print_json(header_document(out));
  } else {
    write_header_report(stdout, out.found.header, false);
  }
  return out.status;
}

int verb_dump(const dump_request &request, bool json) {
  verb_run run(true);
  dump_outcome out = run_dump(request, run.context);
  record_dump(request, out, FRONT_END_VERB, run.context);
  // Nothing was read: why is said already.
  const part_reads &part = out.part;
  if (!out.read || (part.fate == PART_FAILED && part.reads.empty())) return out.status;
  if (json) {
    (void)print_json(dump_document(out));
  } else {
    print_part(part, out.kept, out.check, out.reads, "Reads", "Dump");
  }
  say_if(out.problem);
  return out.status;
}

int verb_backup(const backup_request &request, bool json) {
  verb_run run(true);
  backup_outcome out = run_backup(request, run.context);
  record_backup(out, FRONT_END_VERB, run.context);
  // Nothing was read, or a name was taken: why is said already.
  if (out.parts.empty()) return out.status;
  if (json) (void)print_json(backup_document(out));
  for (size_t i = 0; i < out.parts.size(); ++i) {
    const backup_part &part = out.parts[i];
    if (!json) {
      if (i > 0) printf("\n");
      print_part(part.reads, part.kept, part.check, part.reads_words,
                 std::string(part.what) + " reads", part.what);
    }
    say_if(part.problem);
  }
  if (!json) {
    if (out.ram == 0) printf("\nSave... none: this cartridge has no save RAM\n");
    if (out.reported) printf("\nReport... %s\n", out.report.c_str());
  }
  for (const std::string &line : out.after)
    say_if(line);
  return out.status;
}

int verb_restore(const restore_request &request, bool json) {
  // The question is asked on standard error and answered on standard input:
  // where either is no terminal, nobody would see it or answer it.
  if (!request.confirmed && !(host_is_terminal(stdin) && host_is_terminal(stderr))) {
    say("restore replaces the save on the cartridge: give --yes, or run it on a terminal to be "
        "asked");
    return EXIT_USAGE;
  }
  verb_run run(true);
  restore_outcome out = run_restore(request, run.context);
  record_restore(out, FRONT_END_VERB, run.context);
  if (!out.began) return out.status;
  if (json) {
    (void)print_json(restore_document(out));
  } else {
    print_restore(out);
  }
  return out.status;
}

int verb_verify(const verify_request &request, bool json) {
  // Stopped between two files, as the page's Stop does: a rename under way
  // moves its dump, save and report together, and what was checked is
  // printed whole (the blocks, the summary, a JSON document that parses).
  verb_run run(true, json ? FILES_AS_JSON : FILES_AS_BLOCKS);
  // Each file is printed as it is checked, and none is kept.
  verify_outcome out = run_verify(request, run.context);
  run.events.checked_all();
  // The DATs or a folder stopped it before any file: why is said already.
  if (out.tally.files == 0) return out.status;
  if (json) {
    (void)run.events.end_document(out);
  } else if (out.collection) {
    if (run.events.printed_block()) fputc('\n', stdout);
    printf("%s\n", tally_line(out.tally).c_str());
  }
  if (!json && !out.logo.empty()) printf("Boot logo drawn... %s\n", out.logo.c_str());
  return out.status;
}

int verb_dat_add(const std::vector<std::string> &files, bool force) {
  verb_run run;
  dat_add_result out = run_dat_add(files, force, run.context);
  for (const kept_dat &d : out.added)
    printf("Added... %s: %ld %s, in %s\n", d.words.c_str(), d.entries,
           d.entries == 1 ? "entry" : "entries", d.path.c_str());
  return out.status;
}

int verb_dat_list(bool json) {
  verb_run run;
  dat_list_result out = run_dat_list(run.context);
  // The data folder could not be found: why is said already.
  if (out.folder.empty()) return out.status;
  if (json) {
    (void)print_json(dat_list_document(out));
    return out.status;
  }
  if (out.dats.empty() && out.status == EXIT_DONE)
    printf("No DATs in %s: tollenbrix dat add FILE adds one\n", out.folder.c_str());
  for (const kept_dat &d : out.dats)
    printf("%s: %ld %s, in %s\n", d.words.c_str(), d.entries, d.entries == 1 ? "entry" : "entries",
           d.path.c_str());
  return out.status;
}

int verb_dat_files() {
  verb_run run;
  dat_files_result out = run_dat_files(run.context);
  for (const std::string &file : out.files)
    printf("%s\n", file.c_str());
  return out.status;
}

int verb_dat_remove(const std::string &name) {
  verb_run run;
  dat_remove_result out = run_dat_remove(name, run.context);
  if (out.status == EXIT_DONE) printf("Removed... %s\n", out.removed.c_str());
  return out.status;
}

int verb_photos(const photos_request &request, bool json) {
  // Only a save dumped first talks to the reader, and stops when interrupted.
  verb_run run(request.save.empty());
  photos_outcome out = run_photos(request, run.context);
  record_photos(out, FRONT_END_VERB, run.context);
  if (json) {
    if (out.read) (void)print_json(photos_document(out));
    return out.status;
  }
  if (out.dumped && out.dump.read && out.dump.kept.status == EXIT_DONE) {
    print_part(out.dump.part, out.dump.kept, out.dump.check, out.dump.reads, "Reads", "Dump");
    say_if(out.dump.problem);
    printf("\n");
  }
  if (!out.read) return out.status;
  int photos = 0, deleted = 0, empty = 0;
  for (const photo_slot &p : out.slots) {
    photos += p.state == CAMERA_PHOTO;
    deleted += p.state == CAMERA_DELETED;
    empty += p.state == CAMERA_EMPTY;
  }
  // Only the pictures written, in their order: the album's, the deleted ones, the sheet.
  for (const std::string &file : out.files) {
    const photo_slot *p = photo_of(out, file);
    if (p == nullptr) {
      printf("Album... %s: %d photo%s\n", file.c_str(), photos, photos == 1 ? "" : "s");
    } else if (p->state == CAMERA_PHOTO) {
      printf("Photo %d... %s (slot %d, frame %d)\n", p->place + 1, file.c_str(), p->number,
             p->frame);
    } else {
      printf("Deleted photo... %s: deleted from the album, its pixels still in slot %d\n",
             file.c_str(), p->number);
    }
  }
  if (out.status == EXIT_DONE) {
    printf("%d slots: %d photo%s in the album, %d deleted, %d empty\n", CAMERA_SLOTS, photos,
           photos == 1 ? "" : "s", deleted, empty);
  }
  return out.status;
}

namespace {

// The page's words in the console: its address, once, on standard output
// (the one place the key is written: the user opens it), and each line it
// says on standard error.
class console_output : public page_output {
public:
  void address(const std::string &url) override {
    printf("Page... %s\n", url.c_str());
    (void)fflush(stdout);
  }
  void said(const std::string &line) override { say("%s", line.c_str()); }
};

} // namespace

int verb_gui(const page_options &options) {
  console_output output;
  return run_page(options, output);
}
