// SPDX-License-Identifier: MIT
// The photos of a camera's save, as PNG files.
#include "photos_job.h"

#include "host.h"
#include "transfer.h"
#include "verify.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The largest save file read: a camera's is 128 KiB; anything far larger is no save.
const size_t SAVE_READ_LIMIT = size_t{16} << 20;

// The contact sheet: at most this many photos a row, this far apart, on a
// dark ground, so that a photo's white edge still shows where it ends.
enum { SHEET_COLUMNS = 6, SHEET_GAP = 6 };
const uint32_t SHEET_GROUND = 0x3A3A3A;

// Returns the name of the save's pictures: its file's name without its
// folder and its extension.
std::string stem_of(const std::string &save) {
  std::string name = save.substr(host_folder_length(save.c_str()));
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Returns folder joined with name, or "" when it is too long.
std::string joined(const std::string &folder, const std::string &name) {
  if (folder.empty()) return name;
  char path[PATH_SIZE];
  return host_join(folder.c_str(), name.c_str(), path, sizeof path) == 0 ? path : "";
}

// Returns "NAME-TAG.png" in folder.
std::string picture_path(const std::string &folder, const std::string &stem,
                         const std::string &tag) {
  return joined(folder, stem + "-" + tag + ".png");
}

// Returns the number n as two digits.
std::string two_digits(int n) {
  char text[16];
  snprintf(text, sizeof text, "%02d", n);
  return text;
}

// Returns the contact sheet of the album's photos, in the album's order.
picture contact_sheet(const std::vector<const camera_slot *> &album) {
  int count = static_cast<int>(album.size());
  int columns = std::min(count, static_cast<int>(SHEET_COLUMNS));
  int rows = (count + SHEET_COLUMNS - 1) / SHEET_COLUMNS;
  std::vector<uint32_t> palette = camera_greys();
  palette.push_back(SHEET_GROUND);
  picture sheet = picture_blank(SHEET_GAP + columns * (CAMERA_WIDTH + SHEET_GAP),
                                SHEET_GAP + rows * (CAMERA_HEIGHT + SHEET_GAP),
                                static_cast<unsigned char>(palette.size() - 1));
  sheet.palette = palette;
  for (int i = 0; i < count; ++i) {
    picture_paste(sheet, album[static_cast<size_t>(i)]->photo,
                  SHEET_GAP + (i % SHEET_COLUMNS) * (CAMERA_WIDTH + SHEET_GAP),
                  SHEET_GAP + (i / SHEET_COLUMNS) * (CAMERA_HEIGHT + SHEET_GAP));
  }
  return sheet;
}

// Returns the photos of the album in slots, in the album's order.
std::vector<const camera_slot *> album_of(const std::vector<camera_slot> &slots) {
  std::vector<const camera_slot *> album;
  for (const camera_slot &s : slots)
    if (s.state == CAMERA_PHOTO) album.push_back(&s);
  std::sort(album.begin(), album.end(),
            [](const camera_slot *a, const camera_slot *b) { return a->place < b->place; });
  return album;
}

// A picture to write, and where.
struct to_write {
  std::string path;
  picture image;
};

// Writes each picture of list, scaled, after checking that every name may
// be taken. Returns EXIT_DONE, or the status after saying why (what was
// written before a failure stays, and is in out.files).
int write_pictures(const std::vector<to_write> &list, const photos_request &request,
                   photos_outcome &out, job_context &context) {
  for (const to_write &w : list) {
    if (w.path.empty()) {
      job_say(context, "the folder's name is too long for the pictures' names");
      return EXIT_USAGE;
    }
    if (host_is_irregular(w.path.c_str())) {
      job_say(context, "cannot create " + w.path + ": not a regular file");
      return EXIT_USAGE;
    }
    if (!request.force && host_exists(w.path.c_str())) {
      job_say(context,
              w.path + " exists" + job_remedy_words(context, job_remedy{REMEDY_REPLACE, w.path}));
      return EXIT_USAGE;
    }
  }
  for (const to_write &w : list) {
    std::vector<unsigned char> png;
    std::string why;
    if (png_encode(picture_scaled(w.image, request.scale), &png, &why) != 0) {
      job_say(context, "cannot make " + w.path + ": " + why);
      return EXIT_FAILED;
    }
    transfer_outcome written = write_whole_file(w.path.c_str(), png.data(), png.size());
    if (written.result != TRANSFER_DONE) {
      job_say(context, job_text("cannot %s %s: %s",
                                written.result == TRANSFER_FILE_CREATE ? "create" : "write",
                                w.path.c_str(), strerror(written.error)));
      return written.result == TRANSFER_FILE_CREATE ? EXIT_USAGE : EXIT_FAILED;
    }
    out.files.push_back(w.path);
  }
  return EXIT_DONE;
}

// Reads the save at out.save into bytes. Returns EXIT_DONE, or EXIT_USAGE
// after saying why not.
int read_save(photos_outcome &out, std::vector<char> *bytes, job_context &context) {
  int error = read_whole_file(out.save.c_str(), SAVE_READ_LIMIT, bytes);
  if (error == EFBIG) {
    job_say(context, "cannot use " + out.save + ": far larger than any save, not a camera's save");
    return EXIT_USAGE;
  }
  if (error != 0) {
    job_say(context, "cannot read " + out.save + ": " + read_error_text(error));
    return EXIT_USAGE;
  }
  return EXIT_DONE;
}

// Dumps the camera's save as dump-save does into out. Returns the status.
int dump_first(const photos_request &request, photos_outcome &out, job_context &context) {
  dump_request dump = {};
  dump.reader = request.reader;
  dump.rom = false;
  dump.passes = request.passes;
  out.dump = run_dump(dump, context);
  out.dumped = true;
  if (out.dump.status != EXIT_DONE) return out.dump.status;
  const header_info &header = out.dump.found.header;
  if (header.type != CAMERA_CARTRIDGE_TYPE) {
    job_say(context,
            job_text("%s is the save of %s, a %s, not a Game Boy Camera's: it holds no "
                     "photos",
                     out.dump.path.c_str(), header.title, cartridge_type_name(header.type)));
    return EXIT_FAILED;
  }
  out.save = out.dump.path;
  return EXIT_DONE;
}

// Runs the photos of request into out. Returns the exit status.
int photos(const photos_request &request, photos_outcome &out, job_context &context) {
  if (!request.folder.empty() && !host_is_folder(request.folder.c_str())) {
    job_say(context, request.folder + ": no such folder");
    return EXIT_USAGE;
  }
  out.save = request.save;
  if (out.save.empty()) {
    int status = dump_first(request, out, context);
    if (status != EXIT_DONE) return status;
  }
  std::vector<char> bytes;
  int status = read_save(out, &bytes, context);
  if (status != EXIT_DONE) return status;
  std::vector<camera_slot> slots;
  std::string why;
  if (!camera_read(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &slots,
                   &why)) {
    job_say(context, out.save + ": " + why);
    // Bytes the reader sent that are no camera's are a read that failed.
    return out.dumped ? EXIT_FAILED : EXIT_USAGE;
  }
  out.read = true;
  std::string stem = stem_of(out.save);
  std::vector<const camera_slot *> album = album_of(slots), deleted;
  for (const camera_slot &s : slots) {
    photo_slot p = {s.number, s.state, s.place, s.frame, "", ""};
    if (s.state == CAMERA_PHOTO) {
      p.name = picture_path(request.folder, stem, two_digits(s.place + 1));
    } else if (s.state == CAMERA_DELETED) {
      p.name = picture_path(request.folder, stem, "deleted-" + two_digits(s.number));
      deleted.push_back(&s);
    }
    p.file = p.name;
    out.slots.push_back(p);
  }
  // The album's photos in its order, then the deleted ones by slot.
  std::vector<to_write> list;
  for (const std::vector<const camera_slot *> *group : {&album, &deleted}) {
    for (const camera_slot *s : *group) {
      list.push_back(to_write{out.slots[static_cast<size_t>(s->number - 1)].file, s->photo});
    }
  }
  if (!album.empty()) {
    out.album_name = picture_path(request.folder, stem, "album");
    out.album = out.album_name;
    list.push_back(to_write{out.album, contact_sheet(album)});
  }
  if (!request.look_only) status = write_pictures(list, request, out, context);
  // A picture a failure left unwritten is named nowhere: only out.files are there.
  auto unwritten = [&out](const std::string &file) {
    return std::find(out.files.begin(), out.files.end(), file) == out.files.end();
  };
  for (photo_slot &p : out.slots)
    if (unwritten(p.file)) p.file.clear();
  if (unwritten(out.album)) out.album.clear();
  return status;
}

} // namespace

photos_outcome run_photos(const photos_request &request, job_context &context) {
  photos_outcome out = {};
  out.status = photos(request, out, context);
  out.said = context.said;
  return out;
}

int photos_picture(const std::string &save, int slot, int scale, std::vector<unsigned char> *png,
                   std::string *why) {
  png->clear();
  std::vector<char> bytes;
  int error = read_whole_file(save.c_str(), SAVE_READ_LIMIT, &bytes);
  if (error != 0) {
    *why = "cannot read " + save + ": " + read_error_text(error);
    return -1;
  }
  std::vector<camera_slot> slots;
  if (!camera_read(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &slots,
                   why)) {
    *why = save + ": " + *why;
    return -1;
  }
  std::vector<const camera_slot *> album = album_of(slots);
  picture image;
  if (slot == 0 && !album.empty()) {
    image = contact_sheet(album);
  } else if (slot >= 1 && slot <= CAMERA_SLOTS &&
             slots[static_cast<size_t>(slot - 1)].state != CAMERA_EMPTY) {
    image = slots[static_cast<size_t>(slot - 1)].photo;
  } else {
    *why = slot == 0 ? "the album holds no photo" : "slot " + std::to_string(slot) + " is empty";
    return -1;
  }
  return png_encode(picture_scaled(image, scale), png, why);
}

const photo_slot *photo_of(const photos_outcome &out, const std::string &file) {
  for (const photo_slot &p : out.slots)
    if (!p.file.empty() && p.file == file) return &p;
  return nullptr;
}
