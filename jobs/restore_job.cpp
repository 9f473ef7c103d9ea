// SPDX-License-Identifier: MIT
// The restore: the save backed up, written and read back.
#include "restore_job.h"

#include "cartridge_header.h"
#include "file_name.h"
#include "host.h"
#include "transfer.h"
#include "verify.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// An emulator's clock after the save RAM: 48 bytes, or 44 from older emulators.
enum { RTC_TRAILER = 48, RTC_TRAILER_OLD = 44 };

// The largest save file read: the largest save RAM is 128 KiB, and an
// emulator's file adds its clock.
const size_t SAVE_FILE_LIMIT = size_t{16} << 20;

// Returns the name of a backup of the save of title in folder (the folder
// part of a path, separator included), named as a save dump with the date
// and time before the extension, as every dated copy of a save is (a blank
// title as "Untitled", never a hidden file); "" when it does not fit.
std::string backup_name(const std::string &folder, const char *title) {
  char name[PATH_SIZE];
  name_from_title(title[0] != '\0' ? title : "Untitled", ".sav", name, sizeof name);
  std::string path = free_stamped_path(folder + name, time(nullptr));
  return path.size() < PATH_SIZE ? path : "";
}

// Backs the cartridge's save (ram bytes) up into path. Returns
// TRANSFER_DONE with the bytes, or what failed (not said: the caller may
// try another place).
transfer_outcome back_up_into(job_reader &reader, const char *path, long long ram,
                              job_context &context) {
  job_watch watch(context, transfer_start{TRANSFER_SAVE, 0, ram, "backup"});
  // A short backup is kept all the same: it is all that was read of that save.
  return watch.finish(reader.device->dump_to_file(TRANSFER_SAVE, ram,
                                                  dump_file{path, path, nullptr, nullptr}, watch));
}

// Backs the cartridge's save (ram bytes) up before a restore: beside file,
// or in the program's data folder when that folder cannot take it. Returns
// 0 with the backup in out, or the exit status after saying why nothing
// will be written.
int back_up_save(job_reader &reader, const char *file, long long ram, restore_outcome &out,
                 job_context &context) {
  std::string backup =
      backup_name(std::string(file, host_folder_length(file)), reader.header.title);
  if (backup.empty()) {
    job_say(context,
            job_text("the name of a backup beside %s is too long: nothing was written", file));
    return EXIT_USAGE;
  }
  transfer_outcome got = back_up_into(reader, backup.c_str(), ram, context);
  if (got.result == TRANSFER_FILE_CREATE || got.result == TRANSFER_FILE_WRITE) {
    // A folder that may not be written, or a full disk: the data folder may take it.
    job_say(context, job_text("cannot back the save up beside %s: %s", file, strerror(got.error)));
    char data[PATH_SIZE], folder[PATH_SIZE];
    if (host_data_folder(data, sizeof data) == 0 &&
        host_join(data, "backups", folder, sizeof folder) == 0 && host_make_folders(folder) == 0 &&
        host_join(folder, "", data, sizeof data) == 0) {
      backup = backup_name(data, reader.header.title);
    } else {
      backup.clear();
    }
    if (backup.empty()) {
      job_say(context, "there is no place to back the save up either: nothing was written "
                       "(--no-backup writes without a backup)");
      return EXIT_FAILED;
    }
    got = back_up_into(reader, backup.c_str(), ram, context);
  }
  if (got.result == TRANSFER_SHORT) {
    job_say(context, job_text("the backup %s holds %lld bytes, not the %lld of the cartridge's "
                              "save RAM: nothing was written",
                              backup.c_str(), got.bytes, ram));
    return EXIT_FAILED;
  }
  if (got.result != TRANSFER_DONE) {
    int status = transfer_failed(context, got, backup.c_str(), reader.port);
    job_say(context, "the save on the cartridge could not be backed up: nothing was written");
    return status;
  }
  // More than the RAM holds is not the cartridge's save either.
  if (got.bytes != ram) {
    job_say(context, job_text("the backup %s holds %lld bytes, not the %lld of the cartridge's "
                              "save RAM: nothing was written",
                              backup.c_str(), got.bytes, ram));
    return EXIT_FAILED;
  }
  out.backup = backup;
  out.backed_up = got.bytes;
  return EXIT_DONE;
}

// Reads the save back after a restore of the first ram bytes of save and
// compares, into out. Returns the exit status.
int compare_read_back(job_reader &reader, const char *file, const std::vector<char> &save,
                      long long ram, restore_outcome &out, job_context &context) {
  std::vector<unsigned char> back;
  job_watch watch(context, transfer_start{TRANSFER_SAVE, 0, ram, "read-back"});
  transfer_outcome got = watch.finish(reader.device->dump(TRANSFER_SAVE, ram, back, watch));
  if (got.result == TRANSFER_SHORT) {
    job_say(context,
            job_text("the save could not be read back whole: %lld of %lld bytes", got.bytes, ram));
    return EXIT_FAILED;
  }
  if (got.result != TRANSFER_DONE) {
    transfer_failed(context, got, file, reader.port);
    job_say(context, "the save could not be read back to compare");
    return EXIT_FAILED;
  }
  out.read_back = true;
  out.differ = count_differences(reinterpret_cast<const unsigned char *>(save.data()),
                                 static_cast<size_t>(ram), back.data(), back.size(), &out.first);
  return out.differ == 0 ? EXIT_DONE : EXIT_FAILED;
}

// Decides how much of a save file of size bytes goes into a save RAM of ram
// bytes (from the header) on a cartridge of type: all of it when the sizes
// agree, the RAM's part of an emulator's save with a clock trailer, or,
// with force, the RAM's part of a longer file. Returns the bytes to send
// (with what is left out in out), or -1 after saying why the file does not
// fit.
long long bytes_to_write(const char *file, long long size, long long ram, int type, bool force,
                         restore_outcome &out, job_context &context) {
  if (ram <= 0) {
    job_say(context, "this cartridge has no save RAM: nothing was written");
    return -1;
  }
  out.left_out = size > ram ? size - ram : 0;
  if (size == ram) return ram;
  // Emulators keep an MBC3's clock after the RAM: it is not the cartridge's.
  if (cartridge_has_clock(type) && (size == ram + RTC_TRAILER || size == ram + RTC_TRAILER_OLD)) {
    out.clock = true;
    return ram;
  }
  if (size < ram) {
    job_say(context, job_text("%s holds %lld bytes, but the cartridge's save RAM holds %lld, and "
                              "the reader takes exactly that many: nothing was written",
                              file, size, ram));
    return -1;
  }
  if (!force) {
    job_say(
        context,
        job_text("%s holds %lld bytes, but the cartridge's save RAM holds %lld", file, size, ram) +
            job_remedy_words(context, job_remedy{REMEDY_WRITE_FIRST, file, false, ram, "", 0}));
    return -1;
  }
  return ram;
}

// Returns the line that says what a write that stopped part-way left in
// the cartridge, and how the backup puts back the save it had.
std::string mixed_words(const restore_request &request, const job_reader &reader,
                        const restore_outcome &out, job_context &context) {
  std::string left =
      out.went_out > 0
          ? job_text("the write stopped after %lld of %lld bytes went out: the cartridge's save "
                     "is now mixed, its first bytes from %s and the rest its own",
                     out.went_out, out.sent, request.file.c_str())
          : job_text("the write stopped before a whole block went out: the cartridge's save may "
                     "now hold the first bytes of %s",
                     request.file.c_str());
  if (out.backup.empty()) return left + "; no backup of it was made (--no-backup)";
  return left + job_text("; the backup %s holds the save it had", out.backup.c_str()) +
         job_remedy_words(context, job_remedy{REMEDY_PUT_BACK, out.backup, false, 0,
                                              reader.port.name, reader.port.baud});
}

// Runs the restore of request into out. Returns the exit status.
int restore(const restore_request &request, restore_outcome &out, job_context &context) {
  const char *file = request.file.c_str();
  std::vector<char> save;
  int error = read_whole_file(file, SAVE_FILE_LIMIT, &save);
  if (error != 0) {
    if (error == EFBIG) {
      job_say(context, job_text("cannot read %s: larger than %d MiB, which no save is", file,
                                static_cast<int>(SAVE_FILE_LIMIT >> 20)));
    } else {
      job_say(context, job_text("cannot read %s: %s", file, read_error_text(error)));
    }
    return EXIT_USAGE;
  }
  job_reader reader;
  int status = open_reader(reader, request.reader, context);
  if (status != EXIT_DONE) return status;
  out.found = found_of(reader);
  long long ram = header_dump_bytes(reader.header, TRANSFER_RESTORE);
  out.sent = bytes_to_write(file, static_cast<long long>(save.size()), ram, reader.header.type,
                            request.force, out, context);
  if (out.sent < 0) return EXIT_USAGE;
  if (!request.confirmed && !context.events.confirm(request.file, reader.header.title)) {
    job_say(context, "not confirmed: nothing was written");
    return EXIT_FAILED;
  }
  out.began = true;
  if (!request.no_backup) status = back_up_save(reader, file, ram, out, context);
  if (status != EXIT_DONE) return status;
  if (context.cancel.load()) {
    job_say(context, "stopped as asked: nothing was written");
    return EXIT_FAILED;
  }
  job_watch watch(context, transfer_start{TRANSFER_RESTORE, 0, out.sent, "write"});
  transfer_outcome got = watch.finish(reader.device->write_ram(
      reinterpret_cast<const unsigned char *>(save.data()), static_cast<size_t>(out.sent), watch));
  out.began_write = watch.started();
  out.went_out = got.bytes;
  out.written = got.result == TRANSFER_DONE;
  if (!out.written) {
    status = transfer_failed(context, got, file, reader.port);
    if (out.began_write) job_say(context, mixed_words(request, reader, out, context));
    return status;
  }
  return compare_read_back(reader, file, save, ram, out, context);
}

} // namespace

restore_outcome run_restore(const restore_request &request, job_context &context) {
  restore_outcome out = {};
  out.file = request.file;
  out.found.port = opened_port{-1, 0, ""};
  out.first = -1;
  out.status = restore(request, out, context);
  out.said = context.said;
  return out;
}
