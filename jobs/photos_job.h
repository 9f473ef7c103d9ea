// SPDX-License-Identifier: MIT
// The photos of a Game Boy Camera's save: each photo of the album as a PNG
// file in the album's order, a contact sheet of them all, and the photos
// deleted from the album whose pixels are still in their slots.
//
// Errors: as every job (job.h).
#ifndef TOLLENBRIX_PHOTOS_JOB_H
#define TOLLENBRIX_PHOTOS_JOB_H

#include "camera.h"
#include "dump_jobs.h"
#include "job.h"
#include "job_reader.h"

#include <string>
#include <vector>

// What photos is asked for.
struct photos_request {
  std::string save;     // the camera's save file; "" to dump it from the reader first
  reader_choice reader; // where the save is dumped from, when save is ""
  int passes;           // the most reads of that dump
  std::string folder;   // where the pictures go; "" for this folder
  int scale;            // each pixel a square of scale x scale (1 to 8)
  bool force;           // pictures of the same names are replaced
  bool look_only;       // the album is read and nothing is written
};

// What became of a slot.
struct photo_slot {
  int number;       // 1 to 30
  int state;        // a camera_slot_state
  int place;        // a photo's place in the album, from 0; -1 for the others
  int frame;        // the frame's number
  std::string file; // the picture written, "" for an empty slot or one not written
  std::string name; // the picture's path, written or not; "" for an empty slot
};

// What photos did.
struct photos_outcome {
  int status;
  std::vector<std::string> said;
  bool dumped;                    // the save was dumped first: dump holds how
  dump_outcome dump;              // that dump
  std::string save;               // the save the photos came from
  bool read;                      // it is a camera's save: slots holds its 30 slots
  std::vector<photo_slot> slots;  // in slot order
  std::string album;              // the contact sheet written, "" for none (no photo, or unwritten)
  std::string album_name;         // its path, written or not; "" when the album has no photo
  std::vector<std::string> files; // every file written, in the order written
};

// Reads the camera's save (from its file, or dumped first as dump-save
// does), checks every name before anything is written, and writes the
// pictures: NAME-01.png ... in the album's order, NAME-album.png, and
// NAME-deleted-NN.png for slot NN's deleted photo; NAME is the save's.
photos_outcome run_photos(const photos_request &request, job_context &context);

// Makes the PNG of slot (1 to 30) of the camera's save at save, or of its
// contact sheet for slot 0, each pixel a square of scale x scale. Returns
// 0, or -1 with why (the save unreadable or no camera's, an empty slot, an
// album of no photo) and png empty.
int photos_picture(const std::string &save, int slot, int scale, std::vector<unsigned char> *png,
                   std::string *why);

// Returns the slot of out whose picture is file, or nullptr (the contact sheet).
const photo_slot *photo_of(const photos_outcome &out, const std::string &file);

#endif
