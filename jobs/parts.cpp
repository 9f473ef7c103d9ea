// SPDX-License-Identifier: MIT
// Reads of a part until two agree, and what is kept of them.
#include "parts.h"

#include "file_name.h"
#include "host.h"
#include "protocol.h"
#include "transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Returns true when a failure of the line leaves it fit for another part.
bool leaves_line_usable(transfer_result result) {
  return result != TRANSFER_PORT_READ && result != TRANSFER_PORT_WRITE &&
         result != TRANSFER_NOT_QUIET && result != TRANSFER_CANCELLED;
}

// Ends the reading of part with the failure got, said at once.
void fail(part_reads &part, const transfer_outcome &got, const job_reader &reader,
          job_context &context) {
  part.failure = got;
  part.failure_status = transfer_failed(context, got, nullptr, reader.port);
  part.failure_said = context.said.empty() ? "" : context.said.back();
  part.line_usable = leaves_line_usable(got.result);
}

// Returns a part of kind not read yet, of expected bytes.
part_reads blank_part(transfer_kind kind, long long expected) {
  part_reads part = {};
  part.kind = kind;
  part.expected = expected;
  part.fate = PART_FAILED;
  part.chosen = -1;
  part.agrees_with = -1;
  part.failure = transfer_outcome{TRANSFER_DONE, 0, 0};
  part.failure_status = EXIT_DONE;
  part.line_usable = true;
  return part;
}

// Returns the first free name of path tagged "read<n>", counting from first.
std::string free_read_name(const std::string &path, int first) {
  for (int n = first;; ++n) {
    std::string name = tagged_path(path, ("read" + std::to_string(n)).c_str());
    if (!host_exists(name.c_str())) return name;
  }
}

// Writes data into path, adding it to kept; with earlier, a file at path
// whose bytes differ is first given that name (*moved says so). Returns
// false after saying why not.
bool write_into(const std::string &path, const bytes_read &data, part_kept &kept,
                job_context &context, const char *earlier = nullptr, bool *moved = nullptr) {
  transfer_outcome written =
      write_whole_file(path.c_str(), data.data(), data.size(), earlier, moved);
  if (written.result != TRANSFER_DONE) {
    kept.status = file_failed(context, written, path.c_str());
    kept.failure = context.said.empty() ? "" : context.said.back();
    return false;
  }
  kept.files.push_back(path);
  return true;
}

// Writes every read of part as path.read1, path.read2, ... into kept.
void keep_every_read(const part_reads &part, const std::string &path, part_kept &kept,
                     job_context &context) {
  int next = 1;
  for (const bytes_read &read : part.reads) {
    std::string name = free_read_name(path, next);
    if (!write_into(name, read, kept, context)) break;
    next = std::stoi(name.substr(name.rfind(".read") + 5)) + 1;
  }
}

// Returns how good a ROM is by its check: 4 a good dump the database names
// good, 3 a good dump, 2 doubtful, 1 bad, 0 no dump that could be checked.
int rom_rank(const verify_result &r) {
  if (r.kind != VERIFY_ROM && r.kind != VERIFY_SHORT_ROM) return 0;
  switch (r.verdict) {
  case VERDICT_GOOD:
    return r.db_good ? 4 : 3;
  case VERDICT_DOUBTFUL:
    return 2;
  case VERDICT_BAD:
    return 1;
  default:
    return 0;
  }
}

// Returns the file at path as a part of kind finds it before anything is
// written: none, or one that stays, a ROM with its verdict by the same
// check (dats). A folder, FIFO or device there is no earlier file.
earlier_file earlier_at(const std::string &path, transfer_kind kind, const dat_index *dats,
                        verify_result *old) {
  earlier_file earlier = {EARLIER_NONE, "", VERDICT_NOT_CHECKED, false, ""};
  if (!host_exists(path.c_str()) || host_is_irregular(path.c_str())) return earlier;
  earlier.outcome = EARLIER_KEPT;
  earlier.file = path;
  if (kind == TRANSFER_ROM) {
    *old = verify_path(path.c_str(), VERIFY_AS_ROM, dats);
    earlier.verdict = old->verdict;
    earlier.matched = old->db_good;
  }
  return earlier;
}

// Writes the kept read data of part into path, or beside it when it is
// worse (bad) than a dump should be or than the earlier file (judged by
// check and old), into kept. An earlier file that gives way is kept under
// a dated name when its bytes differ, and stays when the read cannot be
// written.
void keep_read(const part_reads &part, const bytes_read &data, const std::string &path,
               const verify_result *check, const verify_result &old, part_kept &kept,
               job_context &context) {
  earlier_file &earlier = kept.earlier;
  bool there = earlier.outcome == EARLIER_KEPT;
  if (there && part.kind == TRANSFER_ROM && check != nullptr && rom_rank(*check) < rom_rank(old))
    kept.bad = true;
  if (kept.bad || !there) {
    write_into(kept.bad ? free_tagged_path(path, "bad") : path, data, kept, context);
    return;
  }
  std::string moved_to = free_stamped_path(path, time(nullptr));
  bool moved = false;
  bool written = write_into(path, data, kept, context, moved_to.c_str(), &moved);
  if (moved) {
    earlier.outcome = EARLIER_MOVED;
    earlier.moved_to = moved_to;
  } else if (written) {
    earlier.outcome = EARLIER_SAME;
  }
}

} // namespace

bool database_has(const verify_result &check) {
  return check.looked_up && check.db_good && check.db_sha1;
}

part_reads read_part(job_reader &reader, transfer_kind kind, int passes, const dat_index *dats,
                     job_context &context) {
  part_reads part = blank_part(kind, header_dump_bytes(reader.header, kind));
  // One read of a ROM proves nothing the database does not confirm: a worn
  // data line can flip bits that leave its checksums as they were.
  int most = kind == TRANSFER_ROM && passes < 2 ? 2 : passes;
  long long started = reader.device->now_ms();
  for (int pass = 1; pass <= most; ++pass) {
    if (context.cancel.load()) {
      fail(part, transfer_outcome{TRANSFER_CANCELLED, 0, 0}, reader, context);
      break;
    }
    // The rest of a read that went wrong is waited out by the reader
    // before it asks again: it never becomes the start of this one.
    bytes_read data;
    job_watch watch(context, transfer_start{kind, pass, part.expected > 0 ? part.expected : 0, ""});
    transfer_outcome got = watch.finish(reader.device->dump(kind, part.expected, data, watch));
    bool came = got.result == TRANSFER_DONE || got.result == TRANSFER_SHORT;
    if (came) {
      part.reads.push_back(data);
      part.results.push_back(got.result);
    }
    if (!came) {
      fail(part, got, reader, context);
      break;
    }
    int last = static_cast<int>(part.reads.size()) - 1;
    if (passes == 1 && kind == TRANSFER_SAVE) {
      part.chosen = last;
      break;
    }
    if (kind == TRANSFER_ROM && got.result == TRANSFER_DONE &&
        database_has(verify_image("read", data.data(), data.size(), VERIFY_AS_ROM, dats))) {
      part.good_read = true;
      part.chosen = last;
      break;
    }
    int match = matching_read(part.reads);
    if (match >= 0) {
      part.chosen = last;
      part.agrees_with = match;
      break;
    }
  }
  part.elapsed_ms = reader.device->now_ms() - started;
  if (part.chosen >= 0) {
    part.fate = PART_AGREED;
  } else if (part.failure.result == TRANSFER_DONE && !part.reads.empty()) {
    part.fate = PART_DISAGREED;
  }
  return part;
}

part_reads part_not_read(transfer_kind kind, long long expected, const transfer_outcome &why,
                         const std::string &said) {
  part_reads part = blank_part(kind, expected);
  part.fate = PART_NOT_READ;
  part.failure = why;
  part.failure_said = said;
  part.failure_status = EXIT_FAILED;
  part.line_usable = false;
  return part;
}

bool part_is_bad(const part_reads &part, const verify_result *check) {
  if (part.chosen < 0) return false;
  if (part.results[static_cast<size_t>(part.chosen)] == TRANSFER_SHORT) return true;
  return check != nullptr && check->verdict == VERDICT_BAD;
}

part_kept keep_part(const part_reads &part, const std::string &path, const verify_result *check,
                    const dat_index *dats, job_context &context) {
  part_kept kept = {{}, false, {}, EXIT_DONE, ""};
  verify_result old = {};
  kept.earlier = earlier_at(path, part.kind, dats, &old);
  if (part.fate == PART_DISAGREED || part.fate == PART_FAILED) {
    keep_every_read(part, path, kept, context);
  } else if (part.fate == PART_AGREED) {
    kept.bad = part_is_bad(part, check);
    keep_read(part, part.reads[static_cast<size_t>(part.chosen)], path, check, old, kept, context);
  }
  context.events.part_kept(part.kind, kept.files);
  return kept;
}

std::string reads_words(const part_reads &part) {
  size_t made = part.reads.size();
  if (made == 0 || (made == 1 && part.fate == PART_AGREED && !part.good_read)) return "";
  read_differences differ = differences_of(part.reads, 8);
  std::string where = differ.count > 0
                          ? "; they differ at " + offsets_words(differ, part.kind == TRANSFER_ROM)
                          : "";
  if (part.good_read && made == 1) return "1 read: the database has these bytes";
  if (part.good_read) {
    return std::to_string(made) + " reads: the database has read " + std::to_string(made) + where;
  }
  if (part.fate == PART_AGREED) {
    return "2 of " + std::to_string(made) + " reads agree (reads " +
           std::to_string(part.agrees_with + 1) + " and " + std::to_string(part.chosen + 1) + ")" +
           where;
  }
  if (made == 1) return "1 read, and no other to compare it with";
  return "no two of " + std::to_string(made) + " reads agree" + where;
}

std::string dump_words(int verdict, bool matched) {
  switch (verdict) {
  case VERDICT_GOOD:
    return matched ? "a good dump the database has" : "a good dump";
  case VERDICT_DOUBTFUL:
    return "a doubtful dump";
  case VERDICT_BAD:
    return "a bad dump";
  default:
    return "no dump that could be checked";
  }
}

int check_folder_writable(const std::string &folder, job_context &context) {
  const char *where = folder.empty() ? "." : folder.c_str();
  char probe[PATH_SIZE], temp[PATH_SIZE];
  FILE *made = nullptr;
  if (host_join(where, "tollenbrix", probe, sizeof probe) == 0)
    made = host_create_beside(probe, temp, sizeof temp);
  if (made == nullptr) {
    job_say(context, job_text("cannot create files in %s: %s", where, strerror(errno)));
    return EXIT_USAGE;
  }
  // Only a test: nothing was written that a failed close could lose.
  (void)fclose(made);
  host_remove(temp);
  return EXIT_DONE;
}

std::string kept_problem(const part_reads &part, const part_kept &kept,
                         const verify_result *rom_check, const std::string &port) {
  if (part.fate != PART_AGREED || kept.files.empty()) return "";
  const std::string &name = kept.files.front();
  const earlier_file &earlier = kept.earlier;
  long long got = static_cast<long long>(part.reads[static_cast<size_t>(part.chosen)].size());
  bool rom = part.kind == TRANSFER_ROM;
  if (part.results[static_cast<size_t>(part.chosen)] == TRANSFER_SHORT) {
    return job_text("short dump: %lld of the %lld bytes the header says came from %s, then "
                    "nothing for %d s: kept as %s",
                    got, part.expected, port.c_str(), READER_STALL_MS / 1000, name.c_str());
  }
  if (kept.bad && rom_check != nullptr && rom_check->verdict == VERDICT_BAD) {
    if (earlier.outcome == EARLIER_NONE) return job_text("a bad dump: kept as %s", name.c_str());
    return job_text("a bad dump does not replace a file: kept as %s", name.c_str());
  }
  if (kept.bad && rom_check != nullptr) {
    return job_text("%s is %s, and this read is %s: it is kept as %s, and %s stays as it was",
                    earlier.file.c_str(), dump_words(earlier.verdict, earlier.matched).c_str(),
                    dump_words(rom_check->verdict, rom_check->db_good).c_str(), name.c_str(),
                    earlier.file.c_str());
  }
  if (part.expected >= 0 && got != part.expected) {
    // Longer than the header says is kept (some cartridges are), and said.
    return job_text("%s holds %lld bytes, but the header says %lld", name.c_str(), got,
                    part.expected);
  }
  int uniform = rom ? -1 : uniform_byte(part.reads[static_cast<size_t>(part.chosen)]);
  if (uniform >= 0) {
    return job_text("every byte of the save reads 0x%02X: RAM that is not enabled or a dead "
                    "battery, or an empty save",
                    uniform);
  }
  return "";
}

part_verdict judge_kept(const part_reads &part, const part_kept &kept, const verify_result &check,
                        const std::string &port) {
  part_verdict out = {reads_words(part), "", EXIT_DONE};
  bool rom = part.kind == TRANSFER_ROM;
  switch (part.fate) {
  case PART_NOT_READ:
  case PART_FAILED:
    // The failure was said as it came.
    out.status = worse_status(EXIT_FAILED, part.failure_status);
    break;
  case PART_DISAGREED:
    out.problem =
        job_text("no two of the %d reads of the %s agree: the connection to the cartridge is "
                 "unreliable; clean its contacts, reseat it and try again (every read is kept)",
                 static_cast<int>(part.reads.size()), rom ? "ROM" : "save");
    out.status = EXIT_FAILED;
    break;
  default: {
    out.problem = kept_problem(part, kept, rom ? &check : nullptr, port);
    long long got = static_cast<long long>(part.reads[static_cast<size_t>(part.chosen)].size());
    bool wrong_size = part.expected >= 0 && got != part.expected;
    out.status = kept.bad || wrong_size ? EXIT_FAILED : verify_status(check);
    break;
  }
  }
  out.status = worse_status(out.status, kept.status);
  return out;
}
