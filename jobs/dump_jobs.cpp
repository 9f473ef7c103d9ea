// SPDX-License-Identifier: MIT
// The header and the single dumps. They use the menu's own exchanges and
// transfer loop; only what they keep and say differs.
#include "dump_jobs.h"

#include "file_name.h"
#include "host.h"

#include <cstring>

namespace {

// Returns EXIT_DONE when a dump may go into output ("" for a name from
// the title, checked once the header has given it), else EXIT_USAGE after
// saying why not. Nothing has been asked of the reader yet.
int check_output(const std::string &output, bool force, job_context &context) {
  if (output.empty()) return EXIT_DONE;
  if (output.size() >= PATH_SIZE) {
    job_say(context, "-o: the name is too long");
    return EXIT_USAGE;
  }
  if (!force && host_exists(output.c_str())) {
    job_say(context,
            output + " exists" + job_remedy_words(context, job_remedy{REMEDY_REPLACE, output}));
    return EXIT_USAGE;
  }
  return EXIT_DONE;
}

// Decides the file the dump of out goes into, from the request or the
// header's title. Returns EXIT_DONE, or the status after saying why the
// dump cannot go there.
int choose_path(const dump_request &request, dump_outcome &out, job_context &context) {
  if (!request.output.empty()) {
    out.path = request.output;
  } else {
    char name[PATH_SIZE];
    name_from_title(out.found.header.title, request.rom ? ".gb" : ".sav", name, sizeof name);
    out.path = name;
    if (!request.force && host_exists(name)) {
      job_say(context, out.path + " exists" +
                           job_remedy_words(context, job_remedy{REMEDY_REPLACE, out.path}));
      return EXIT_USAGE;
    }
  }
  // A folder, FIFO or device by that name is not replaced by a dump.
  if (host_is_irregular(out.path.c_str())) {
    job_say(context, "cannot create " + out.path + ": not a regular file");
    return EXIT_USAGE;
  }
  return EXIT_DONE;
}

// Keeps what the reads of out's part give in out's path, checks the read
// kept (a ROM against dats) and decides what is wrong with it. Returns the
// exit status.
int keep_dump(dump_outcome &out, const dat_index *dats, job_context &context) {
  const part_reads &part = out.part;
  bool rom = part.kind == TRANSFER_ROM;
  out.checked = part.fate == PART_AGREED;
  if (out.checked) {
    const bytes_read &kept = part.reads[static_cast<size_t>(part.chosen)];
    out.check = verify_image(out.path.c_str(), kept.data(), kept.size(),
                             rom ? VERIFY_AS_ROM : VERIFY_AS_SAVE, dats);
  }
  out.kept = keep_part(part, out.path, rom && out.checked ? &out.check : nullptr, dats, context);
  // A check names only a file that was written.
  if (out.checked) out.check.name = out.kept.files.empty() ? "" : out.kept.files.front();
  part_verdict verdict = judge_kept(part, out.kept, out.check, out.found.port.name);
  out.reads = verdict.reads;
  out.problem = verdict.problem;
  return verdict.status;
}

// Reads, keeps and checks the dump of request into out. Returns the exit status.
int dump(const dump_request &request, dump_outcome &out, job_context &context) {
  int status = check_output(request.output, request.force, context);
  if (status != EXIT_DONE) return status;
  // The DATs are read, and the folder is known to take files, before the
  // reader is asked for anything.
  dat_index index;
  if (request.rom && load_dats(request.dats, &index, context) != EXIT_DONE) return EXIT_USAGE;
  const dat_index *used = index.dats.empty() ? nullptr : &index;
  const std::string &output = request.output;
  std::string folder = output.substr(0, host_folder_length(output.c_str()));
  if (check_folder_writable(folder, context) != EXIT_DONE) return EXIT_USAGE;
  job_reader reader;
  status = open_reader(reader, request.reader, context);
  if (status != EXIT_DONE) return status;
  out.found = found_of(reader);
  status = choose_path(request, out, context);
  if (status != EXIT_DONE) return status;
  transfer_kind kind = request.rom ? TRANSFER_ROM : TRANSFER_SAVE;
  if (!request.rom && header_dump_bytes(reader.header, kind) == 0) {
    job_say(context, "this cartridge has no save RAM: there is nothing to dump");
    return EXIT_FAILED;
  }
  out.part = read_part(reader, kind, request.passes, used, context);
  close_reader(reader);
  out.read = true;
  // Nothing came that could be kept: the failure is said already.
  if (out.part.fate == PART_FAILED && out.part.reads.empty()) return out.part.failure_status;
  return keep_dump(out, used, context);
}

} // namespace

header_outcome run_header(const reader_choice &choice, job_context &context) {
  header_outcome out = {EXIT_DONE, {}, {}};
  job_reader reader;
  out.status = open_reader(reader, choice, context);
  if (out.status == EXIT_DONE) {
    out.found = found_of(reader);
  } else {
    out.found.port = reader.port;
  }
  out.said = context.said;
  return out;
}

dump_outcome run_dump(const dump_request &request, job_context &context) {
  dump_outcome out = {};
  out.found.port = opened_port{-1, 0, ""};
  out.status = dump(request, out, context);
  out.said = context.said;
  return out;
}
