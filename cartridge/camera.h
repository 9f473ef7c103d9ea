// SPDX-License-Identifier: MIT
// The Game Boy Camera's save (type 0xFC, 128 KiB of RAM): its 30 photo
// slots, the album's table that says which of them hold a photo and in
// what order, and each slot's picture of 128 x 112 pixels in four greys.
//
// Errors: pure functions; camera_read returns false with the reason for
// bytes that are no camera's save. Nothing prints.
#ifndef TOLLENBRIX_CAMERA_H
#define TOLLENBRIX_CAMERA_H

#include "picture.h"

#include <cstddef>
#include <string>
#include <vector>

enum {
  CAMERA_CARTRIDGE_TYPE = 0xFC,
  CAMERA_SAVE_SIZE = 128 * 1024,
  CAMERA_SLOTS = 30,
  CAMERA_WIDTH = 128,
  CAMERA_HEIGHT = 112,
  CAMERA_ALBUM_TABLE = 0x11B2, // one byte a slot: 0xFF free, else its place in the album
  CAMERA_FIRST_SLOT = 0x2000,  // slot n (1 to 30) starts at (n + 1) * 0x1000
  CAMERA_SLOT_SIZE = 0x1000,
  CAMERA_PICTURE_BYTES = 3584, // 14 rows of 16 tiles of 16 bytes
  CAMERA_FRAME_AT = 0xFB0,     // in a slot: the number of the frame drawn around it
  CAMERA_MAGIC_AT = 0x11D0,    // "Magic", written by the camera after the album's table
  CAMERA_CHECKSUM_AT = 0x11D5, // a sum and an exclusive-or over the table up to the magic
  CAMERA_SUM_SEED = 0x4E,
  CAMERA_XOR_SEED = 0x54,
};

// What a slot holds.
enum camera_slot_state {
  CAMERA_PHOTO,   // a photo of the album
  CAMERA_DELETED, // free in the album, but a photo's pixels are still there
  CAMERA_EMPTY,   // free, and every byte of its picture is the same
};

// One slot of the save.
struct camera_slot {
  int number;    // 1 to 30
  int state;     // a camera_slot_state
  int place;     // a photo's place in the album, from 0; -1 for the others
  int frame;     // the frame's number
  picture photo; // 128 x 112, the four greys as indexes 0 (lightest) to 3
};

// Returns the palette of the photos: four greys, index 0 the lightest.
std::vector<uint32_t> camera_greys();

// Reads the slots of a camera's save of size bytes into slots (30 of them,
// in slot order). Returns true, or false with why (a size other than 128
// KiB, a ROM, no album at all: neither the word "Magic" nor its checksum,
// as in a save of a dead battery or of RAM that was never read; an album's
// table that no camera writes) and slots empty.
bool camera_read(const unsigned char *save, size_t size, std::vector<camera_slot> *slots,
                 std::string *why);

// Returns true when the save (128 KiB) carries the album the camera
// writes: the word "Magic" and the checksum over the table before it.
bool camera_album_there(const unsigned char *save);

// Returns the picture of a slot: the tiles at picture (3,584 bytes) as
// the camera lays them out, each pixel's grey index.
picture camera_picture(const unsigned char *tiles);

#endif
