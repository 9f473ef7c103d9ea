// SPDX-License-Identifier: MIT
// The camera's save: the album's table and the photos' tiles.
#include "camera.h"

#include "cartridge_header.h"

#include <cstring>

namespace {

// Returns true when every byte of data (size of them) is the first one.
bool all_one_value(const unsigned char *data, size_t size) {
  for (size_t i = 1; i < size; ++i) {
    if (data[i] != data[0]) return false;
  }
  return true;
}

// Returns the reason the album's table at table is no camera's, or "".
std::string table_fault(const unsigned char *table) {
  // Places must be below 30 and unique, but gaps pass: a table holding only places 0 and 5 has no
  // fault.
  bool placed[CAMERA_SLOTS] = {};
  for (int i = 0; i < CAMERA_SLOTS; ++i) {
    unsigned char place = table[i];
    if (place == 0xFF) continue;
    if (place >= CAMERA_SLOTS) {
      return "its album's table names place " + std::to_string(place) + ", and there are " +
             std::to_string(static_cast<int>(CAMERA_SLOTS));
    }
    if (placed[place]) return "its album's table gives two photos place " + std::to_string(place);
    placed[place] = true;
  }
  return "";
}

} // namespace

// Reads fixed offsets up to 0x11D6 with no size to check, so camera_read tests the size before
// calling it.
bool camera_album_there(const unsigned char *save) {
  if (memcmp(save + CAMERA_MAGIC_AT, "Magic", 5) != 0) return false;
  unsigned sum = CAMERA_SUM_SEED, exclusive = CAMERA_XOR_SEED;
  // Runs over 35 bytes, 0x11B2 to 0x11D4: the 30 table entries and the five letters of the magic.
  for (int at = CAMERA_ALBUM_TABLE; at < CAMERA_CHECKSUM_AT; ++at) {
    sum += save[at];
    exclusive ^= save[at];
  }
  // The sum can outgrow a byte and is cut to its low 8 bits; the exclusive-or of bytes cannot.
  return save[CAMERA_CHECKSUM_AT] == (sum & 0xFF) && save[CAMERA_CHECKSUM_AT + 1] == exclusive;
}

std::vector<uint32_t> camera_greys() { return {0xFFFFFF, 0xAAAAAA, 0x555555, 0x000000}; }

picture camera_picture(const unsigned char *tiles) {
  picture p = picture_blank(CAMERA_WIDTH, CAMERA_HEIGHT, 0);
  p.palette = camera_greys();
  const int tiles_across = CAMERA_WIDTH / 8;
  for (int t = 0; t < tiles_across * (CAMERA_HEIGHT / 8); ++t) {
    const unsigned char *tile = tiles + t * 16;
    // Tiles run left to right, then down, 16 to a row: tile 17 lands at left 8, top 8.
    int left = (t % tiles_across) * 8, top = (t / tiles_across) * 8;
    for (int row = 0; row < 8; ++row) {
      unsigned char low = tile[row * 2], high = tile[row * 2 + 1];
      for (int x = 0; x < 8; ++x) {
        int bit = 7 - x;
        // Bit 7 is the leftmost pixel. The second byte of the pair gives the upper bit, so low 1
        // and high 0 make shade 1.
        int shade = (((high >> bit) & 1) << 1) | ((low >> bit) & 1);
        p.pixels[static_cast<size_t>(top + row) * CAMERA_WIDTH + left + x] =
            static_cast<unsigned char>(shade);
      }
    }
  }
  return p;
}

bool camera_read(const unsigned char *save, size_t size, std::vector<camera_slot> *slots,
                 std::string *why) {
  slots->clear();
  // Tested before the size, so that a ROM of any length, even 128 KiB, gets this reason.
  if (size >= HEADER_END && cartridge_logo_ok(save, size)) {
    *why = "it is a ROM (it holds the boot logo), not a camera's save";
    return false;
  }
  if (size != CAMERA_SAVE_SIZE) {
    *why = std::to_string(size) + " bytes, and a camera's save is " +
           std::to_string(static_cast<int>(CAMERA_SAVE_SIZE));
    return false;
  }
  if (!camera_album_there(save)) {
    *why = "not a camera's save: its album is not there: a dead battery or RAM that was not read";
    return false;
  }
  std::string fault = table_fault(save + CAMERA_ALBUM_TABLE);
  if (!fault.empty()) {
    *why = "not a camera's save: " + fault;
    return false;
  }
  for (int n = 1; n <= CAMERA_SLOTS; ++n) {
    // Slot 30 starts at 0x1F000 and ends at 0x20000, exactly the save's size.
    const unsigned char *slot = save + CAMERA_FIRST_SLOT + (n - 1) * CAMERA_SLOT_SIZE;
    unsigned char place = save[CAMERA_ALBUM_TABLE + n - 1];
    camera_slot s = {n, CAMERA_PHOTO, place, slot[CAMERA_FRAME_AT], camera_picture(slot)};
    // The picture is decoded for free slots too, so a deleted photo's pixels still reach the
    // caller.
    if (place == 0xFF) {
      s.place = -1;
      s.state = all_one_value(slot, CAMERA_PICTURE_BYTES) ? CAMERA_EMPTY : CAMERA_DELETED;
    }
    slots->push_back(s);
  }
  return true;
}
