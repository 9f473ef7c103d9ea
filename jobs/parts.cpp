// SPDX-License-Identifier: MIT
// Reads of a part until two agree, and what is kept of them.
#include "parts.h"

#include "host.h"
#include "protocol.h"
#include "transfer.h"

#include <cstdio>

namespace {

// Returns true for a result that ends the reading: the line, not the read, failed.
bool line_failed(transfer_result result) {
  return result != TRANSFER_DONE && result != TRANSFER_SHORT;
}

// Returns the first free name of path tagged "read<n>", counting from first.
std::string free_read_name(const std::string &path, int first) {
  for (int n = first;; ++n) {
    std::string name = tagged_path(path, ("read" + std::to_string(n)).c_str());
    if (!host_exists(name.c_str())) return name;
  }
}

// Writes data into path, adding it to kept. Returns false after saying why not.
bool write_into(const std::string &path, const bytes_read &data, part_kept &kept,
                job_context &context) {
  transfer_outcome written = write_whole_file(path.c_str(), data.data(), data.size());
  if (written.result != TRANSFER_DONE) {
    kept.status = file_failed(context, written, path.c_str());
    return false;
  }
  kept.files.push_back(path);
  return true;
}

} // namespace

part_reads read_part(job_reader &reader, transfer_kind kind, int passes, const dat_index *dats,
                     job_context &context) {
  part_reads part = {};
  part.kind = kind;
  part.expected = header_dump_bytes(reader.header, kind);
  part.fate = PART_FAILED;
  part.chosen = -1;
  part.agrees_with = -1;
  part.failure = transfer_outcome{TRANSFER_DONE, 0, 0};
  const char *command = kind == TRANSFER_ROM ? READER_READROM : READER_READRAM;
  dump_size size = {part.expected, early_end_ms(reader.port.baud)};
  long long started = reader.line->now_ms();
  for (int pass = 1; pass <= passes; ++pass) {
    if (context.cancel.load()) {
      part.failure = transfer_outcome{TRANSFER_CANCELLED, 0, 0};
      break;
    }
    bytes_read data;
    job_watch watch(context, transfer_start{kind, pass, part.expected > 0 ? part.expected : 0, ""});
    transfer_outcome got =
        watch.finish(dump_to_memory(*reader.line, command, kind, size, data, watch));
    if (line_failed(got.result)) {
      part.failure = got;
      break;
    }
    part.reads.push_back(data);
    part.results.push_back(got.result);
    int last = static_cast<int>(part.reads.size()) - 1;
    if (passes == 1) {
      part.chosen = last;
      break;
    }
    // The global checksum covers every byte, and a database entry covers
    // them again: a ROM read that verifies good needs no other to agree.
    if (kind == TRANSFER_ROM && got.result == TRANSFER_DONE &&
        verify_image("read", data.data(), data.size(), VERIFY_AS_ROM, dats).verdict ==
            VERDICT_GOOD) {
      part.good_read = true;
      part.chosen = last;
      break;
    }
    // Two reads at least: a save is the one copy there is, and one read
    // alone proves nothing of it.
    int match = matching_read(part.reads);
    if (match >= 0) {
      part.chosen = last;
      part.agrees_with = match;
      break;
    }
  }
  part.elapsed_ms = reader.line->now_ms() - started;
  if (part.chosen >= 0) {
    part.fate = PART_AGREED;
  } else if (!part.reads.empty()) {
    part.fate = PART_DISAGREED;
  }
  return part;
}

bool part_is_bad(const part_reads &part, const verify_result *check) {
  if (part.chosen < 0) return false;
  if (part.results[static_cast<size_t>(part.chosen)] == TRANSFER_SHORT) return true;
  return check != nullptr && check->verdict == VERDICT_BAD;
}

std::string tagged_path(const std::string &path, const char *tag) {
  size_t folder = host_folder_length(path.c_str());
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < folder || dot == folder) return path + "." + tag;
  return path.substr(0, dot) + "." + tag + path.substr(dot);
}

part_kept keep_part(const part_reads &part, const std::string &path, const verify_result *check,
                    job_context &context) {
  part_kept kept = {{}, false, EXIT_DONE};
  if (part.fate == PART_AGREED) {
    kept.bad = part_is_bad(part, check);
    std::string target = kept.bad ? tagged_path(path, "bad") : path;
    write_into(target, part.reads[static_cast<size_t>(part.chosen)], kept, context);
  } else {
    int next = 1;
    for (const bytes_read &read : part.reads) {
      std::string name = free_read_name(path, next);
      if (!write_into(name, read, kept, context)) break;
      next = std::stoi(name.substr(name.rfind(".read") + 5)) + 1;
    }
  }
  context.events.part_kept(part.kind, kept.files);
  return kept;
}

std::string reads_words(const part_reads &part) {
  size_t made = part.reads.size();
  if (made <= 1 && !part.good_read && part.fate != PART_DISAGREED) return "";
  read_differences differ = differences_of(part.reads, 8);
  std::string where = differ.count > 0
                          ? "; they differ at " + offsets_words(differ, part.kind == TRANSFER_ROM)
                          : "";
  if (part.good_read && made == 1) return "1 read: a good dump on its first read";
  if (part.good_read) {
    return std::to_string(made) + " reads: read " + std::to_string(made) + " is a good dump" +
           where;
  }
  if (part.fate == PART_AGREED) {
    return "2 of " + std::to_string(made) + " reads agree (reads " +
           std::to_string(part.agrees_with + 1) + " and " + std::to_string(part.chosen + 1) + ")" +
           where;
  }
  return "no two of " + std::to_string(made) + " reads agree" + where;
}
