// SPDX-License-Identifier: MIT
// The PNG writer's rows and refusals, and the camera's album table, on
// small pictures where a viewer would show nothing wrong at a glance.
#include "camera.h"
#include "picture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> bytes;

// Returns the inflated IDAT data of a PNG that holds one IDAT chunk, and
// the bit depth and colour type of its header.
bytes rows_of(const bytes &png, int *depth, int *colour) {
  size_t at = 8;
  bytes data;
  while (at + 8 <= png.size()) {
    size_t length = (size_t{png[at]} << 24) | (size_t{png[at + 1]} << 16) |
                    (size_t{png[at + 2]} << 8) | png[at + 3];
    std::string kind(png.begin() + at + 4, png.begin() + at + 8);
    const unsigned char *body = png.data() + at + 8;
    if (kind == "IHDR") {
      *depth = body[8];
      *colour = body[9];
    }
    if (kind == "IDAT") data.assign(body, body + length);
    at += 12 + length;
  }
  bytes raw(4096);
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
  raw.resize(size);
  return raw;
}

TEST(Png, RowsArePackedAtTheFewestBitsAndPaddedToAByte) {
  const struct {
    const char *name;
    size_t colours;
    int depth;
    bytes rows; // each row: the filter byte 0, then the packed pixels
  } cases[] = {
      {"two colours, one bit", 2, 1, {0, 0xA8, 0, 0x50, 0, 0xA8}},
      {"four greys, two bits", 4, 2, {0, 0x1B, 0x00, 0, 0xE4, 0xC0, 0, 0x1B, 0x00}},
      {"sixteen, four bits",
       16,
       4,
       {0, 0x01, 0x23, 0x00, 0, 0x32, 0x10, 0x30, 0, 0x01, 0x23, 0x00}},
  };
  for (const auto &c : cases) {
    // 5 x 3: a width that fills no whole byte at 1, 2 or 4 bits.
    picture p = picture_blank(5, 3, 0);
    p.palette.assign(c.colours, 0x808080);
    const unsigned char two[] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    const unsigned char four[] = {0, 1, 2, 3, 0, 3, 2, 1, 0, 3, 0, 1, 2, 3, 0};
    for (size_t i = 0; i < 15; ++i)
      p.pixels[i] = c.colours == 2 ? two[i] : four[i];
    bytes png;
    std::string why;
    ASSERT_EQ(png_encode(p, &png, &why), 0) << c.name << ": " << why;
    int depth = 0, colour = -1;
    EXPECT_EQ(rows_of(png, &depth, &colour), c.rows) << c.name;
    EXPECT_EQ(depth, c.depth) << c.name;
    EXPECT_EQ(colour, 3) << c.name;
  }
  picture grey = picture_blank(3, 1, 200);
  bytes png;
  std::string why;
  ASSERT_EQ(png_encode(grey, &png, &why), 0);
  int depth = 0, colour = -1;
  EXPECT_EQ(rows_of(png, &depth, &colour), (bytes{0, 200, 200, 200}));
  EXPECT_EQ(depth, 8);
  EXPECT_EQ(colour, 0);
}

TEST(Png, PicturesItCannotWrite) {
  picture none = picture_blank(0, 4, 0);
  picture short_pixels = picture_blank(4, 4, 0);
  short_pixels.pixels.pop_back();
  picture outside = picture_blank(2, 2, 0);
  outside.palette = {0, 0xFFFFFF};
  outside.pixels[3] = 2;
  picture huge_palette = picture_blank(1, 1, 0);
  huge_palette.palette.assign(257, 0);
  for (const picture *p : {&none, &short_pixels, &outside, &huge_palette}) {
    bytes png = {1};
    std::string why;
    EXPECT_EQ(png_encode(*p, &png, &why), -1);
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(png.empty());
  }
}

// Writes "Magic" and the checksum the camera writes after the album's table.
void sign_album(bytes &save) {
  memcpy(&save[CAMERA_MAGIC_AT], "Magic", 5);
  unsigned sum = 0x4E, exclusive = 0x54;
  for (size_t at = CAMERA_ALBUM_TABLE; at < CAMERA_CHECKSUM_AT; ++at) {
    sum += save[at];
    exclusive ^= save[at];
  }
  save[CAMERA_CHECKSUM_AT] = static_cast<unsigned char>(sum);
  save[CAMERA_CHECKSUM_AT + 1] = static_cast<unsigned char>(exclusive);
}

// A camera's save with table at the album's table and slot 1 drawn with fill.
bytes camera_save(const bytes &table, unsigned char fill) {
  bytes save(CAMERA_SAVE_SIZE, 0);
  for (size_t i = 0; i < table.size(); ++i)
    save[CAMERA_ALBUM_TABLE + i] = table[i];
  sign_album(save);
  for (size_t i = 0; i < CAMERA_PICTURE_BYTES; ++i)
    save[CAMERA_FIRST_SLOT + i] = static_cast<unsigned char>(fill + (i % 3 == 0 ? 1 : 0));
  return save;
}

TEST(Camera, TheAlbumsTableSaysWhatEachSlotHolds) {
  bytes table(CAMERA_SLOTS, 0xFF);
  table[0] = 0;  // slot 1 in the album
  table[29] = 1; // slot 30 in the album, its pixels all one value: still a photo
  std::vector<camera_slot> slots;
  std::string why;
  bytes save = camera_save(table, 0x10);
  ASSERT_TRUE(camera_read(save.data(), save.size(), &slots, &why)) << why;
  ASSERT_EQ(slots.size(), size_t{CAMERA_SLOTS});
  EXPECT_EQ(slots[0].state, CAMERA_PHOTO);
  EXPECT_EQ(slots[0].place, 0);
  EXPECT_EQ(slots[29].state, CAMERA_PHOTO);
  EXPECT_EQ(slots[1].state, CAMERA_EMPTY);
  table[0] = 0xFF;
  save = camera_save(table, 0x10);
  ASSERT_TRUE(camera_read(save.data(), save.size(), &slots, &why));
  EXPECT_EQ(slots[0].state, CAMERA_DELETED);
  EXPECT_EQ(slots[0].place, -1);

  const struct {
    const char *name;
    bytes table;
    size_t size;
  } refused[] = {
      {"a place beyond the slots", {30}, CAMERA_SAVE_SIZE},
      {"two photos in one place", {3, 3}, CAMERA_SAVE_SIZE},
      {"a size other than 128 KiB", {}, CAMERA_SAVE_SIZE - 1},
  };
  for (const auto &c : refused) {
    bytes t(CAMERA_SLOTS, 0xFF);
    for (size_t i = 0; i < c.table.size(); ++i)
      t[i] = c.table[i];
    bytes bad = camera_save(t, 0);
    bad.resize(c.size);
    slots.assign(1, camera_slot{});
    EXPECT_FALSE(camera_read(bad.data(), bad.size(), &slots, &why)) << c.name;
    EXPECT_TRUE(slots.empty()) << c.name;
  }
}

TEST(Camera, ASaveWithoutTheAlbumIsNoCamerasSave) {
  // A camera that never took a photo: thirty free slots, "Magic", and the
  // checksum worked out by hand (0x4E + 30 x 0xFF + "Magic"; 0x54 ^ "Magic").
  bytes fresh(CAMERA_SAVE_SIZE, 0);
  memset(&fresh[CAMERA_ALBUM_TABLE], 0xFF, CAMERA_SLOTS);
  memcpy(&fresh[CAMERA_MAGIC_AT], "Magic\x11\x15", 7);
  bytes no_magic = fresh;
  no_magic[CAMERA_MAGIC_AT] = 'm';
  bytes wrong_sum = fresh, wrong_xor = fresh, table_changed = fresh;
  wrong_sum[CAMERA_CHECKSUM_AT] ^= 1;
  wrong_xor[CAMERA_CHECKSUM_AT + 1] ^= 0x80;
  table_changed[CAMERA_ALBUM_TABLE + 4] = 0;
  const std::string absent =
      "not a camera's save: its album is not there: a dead battery or RAM that was not read";
  const struct {
    const char *name;
    bytes save;
    bool read;
  } cases[] = {
      {"a camera that never took a photo", fresh, true},
      {"every byte 0xFF (a dead battery)", bytes(CAMERA_SAVE_SIZE, 0xFF), false},
      {"every byte 0x00 (RAM never enabled)", bytes(CAMERA_SAVE_SIZE, 0x00), false},
      {"no \"Magic\"", no_magic, false},
      {"the sum wrong", wrong_sum, false},
      {"the exclusive-or wrong", wrong_xor, false},
      {"the table changed after the checksum", table_changed, false},
  };
  for (const auto &c : cases) {
    std::vector<camera_slot> slots;
    std::string why;
    EXPECT_EQ(camera_read(c.save.data(), c.save.size(), &slots, &why), c.read) << c.name;
    EXPECT_EQ(why, c.read ? "" : absent) << c.name;
    EXPECT_EQ(slots.size(), c.read ? size_t{CAMERA_SLOTS} : 0) << c.name;
  }
}

TEST(Camera, AFreeSlotIsEmptyOnlyWhenItsWholePictureIsOneValue) {
  const struct {
    const char *name;
    size_t at; // the one byte of slot 1 unlike the others
    int state;
  } cases[] = {
      {"its picture's second byte", 1, CAMERA_DELETED},
      {"its picture's last byte", CAMERA_PICTURE_BYTES - 1, CAMERA_DELETED},
      {"its thumbnail", 0xE00, CAMERA_EMPTY},
      {"its frame's number", CAMERA_FRAME_AT, CAMERA_EMPTY},
  };
  for (const auto &c : cases) {
    bytes save(CAMERA_SAVE_SIZE, 0xFF); // every slot free
    save[CAMERA_FIRST_SLOT + c.at] = 0x42;
    sign_album(save);
    std::vector<camera_slot> slots;
    std::string why;
    ASSERT_TRUE(camera_read(save.data(), save.size(), &slots, &why)) << c.name << ": " << why;
    EXPECT_EQ(slots[0].state, c.state) << c.name;
    EXPECT_EQ(slots[1].state, CAMERA_EMPTY) << c.name;
  }
}

} // namespace
