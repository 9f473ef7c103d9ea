// SPDX-License-Identifier: MIT
// The cartridge header at 0x100..0x14F: its code tables, title, sizes,
// checksums and boot logo, as pure functions over the bytes of a ROM image.
//
// Errors: nothing here prints or fails. What the bytes cannot tell is said
// in the result: -1 for a size or checksum that is not known, nullptr (or
// "Not found") for a code the tables lack, an empty title for an image
// without a whole header.
#ifndef TOLLENBRIX_CARTRIDGE_HEADER_H
#define TOLLENBRIX_CARTRIDGE_HEADER_H

#include <cstddef>
#include <cstdint>

// Offsets into a ROM image.
enum {
  HEADER_ENTRY = 0x100,
  HEADER_LOGO = 0x104,
  HEADER_TITLE = 0x134,
  HEADER_COLOUR_FLAG = 0x143,
  HEADER_NEW_LICENSEE = 0x144,
  HEADER_TYPE = 0x147,
  HEADER_ROM_SIZE = 0x148,
  HEADER_RAM_SIZE = 0x149,
  HEADER_DESTINATION = 0x14A,
  HEADER_OLD_LICENSEE = 0x14B,
  HEADER_VERSION = 0x14C,
  HEADER_CHECKSUM = 0x14D,
  HEADER_GLOBAL_CHECKSUM = 0x14E,
  HEADER_END = 0x150, // an image shorter than this has no whole header
  LOGO_SIZE = 48,
  TITLE_MAX = 16,
};

// Return the wording for a code of the header, or nullptr for a code the
// tables lack. The ROM wording depends on the type for MBC1, the RAM
// wording on it for MBC2+BATTERY.
const char *cartridge_type_words(int code);
const char *rom_size_words(int code, int cartridge_type);
const char *ram_size_words(int code, int cartridge_type);

// As the _words functions, but "Not found" for a code the tables lack, as
// the header report says it.
const char *cartridge_type_name(int code);
const char *rom_size_name(int code, int cartridge_type);
const char *ram_size_name(int code, int cartridge_type);

// Returns true for the cartridge types with a real-time clock (MBC3+TIMER),
// the only ones whose save files carry a clock after the RAM.
bool cartridge_has_clock(int cartridge_type);

// Returns true for the cartridge types that by the public table have no
// save RAM: ROM ONLY, MBC1, MMM01, MBC3+TIMER+BATTERY (its battery keeps
// the clock), MBC3, MBC4, MBC5 and MBC5+RUMBLE. A RAM-size code that gives
// such a cartridge RAM does not make it have some.
bool cartridge_type_without_ram(int cartridge_type);

// Returns the ROM bytes a ROM-size code stands for, or -1 for an unknown code.
int64_t cartridge_rom_bytes(int code);

// Returns the save-RAM bytes for a RAM-size code and a cartridge type: 0 for
// none, 512 for MBC2 (types 5 and 6, whatever the code), -1 for an unknown code.
int64_t cartridge_ram_bytes(int code, int cartridge_type);

// Copies the title into out (TITLE_MAX + 1 bytes): 0x134 up to the first NUL,
// at most 16 bytes, 15 when the colour flag is 0x80 or 0xC0; bytes outside
// 0x20..0x7E become '?'. Returns its length; an image without a whole header
// gives an empty title and 0.
int cartridge_title(const unsigned char *rom, size_t size, char *out);

// Writes a title a reader sent as text by the same rule into out (size
// bytes, cut to fit): a 16-byte title whose last byte is the colour flag
// loses it, and bytes outside 0x20..0x7E become '?'. Returns its length.
size_t cartridge_title_text(const char *text, char *out, size_t size);

// Returns the header checksum computed over 0x134..0x14C (0..255), or -1
// when the image has no whole header.
int cartridge_header_checksum(const unsigned char *rom, size_t size);

// Returns the global checksum computed over the whole image: the 16-bit sum
// of every byte but 0x14E and 0x14F.
int cartridge_global_checksum(const unsigned char *rom, size_t size);

// Returns the global checksum stored big-endian at 0x14E, or -1 when the
// image has no whole header.
int cartridge_stored_global_checksum(const unsigned char *rom, size_t size);

// Returns the 48 bytes of the boot logo the console compares.
const unsigned char *cartridge_logo();

// Returns true when the image carries the boot logo at 0x104.
bool cartridge_logo_ok(const unsigned char *rom, size_t size);

// Writes where offset of a ROM image lies, as a person looks it up, into out
// (size bytes): the offset, its 16 KiB bank and the address the console
// reads it at, "0x04010 (bank 1, 0x4010)". Bank 0 is at 0x0000 to 0x3FFF,
// every other bank at 0x4000 to 0x7FFF.
void cartridge_rom_offset_words(long long offset, char *out, size_t size);

// Returns the size after which the data repeats: while the half is at least
// 32 KiB and the second half equals the first, the size halves. Returns 0
// when the data does not repeat.
size_t cartridge_loop_size(const unsigned char *data, size_t size);

// Writes the header checksum and the global checksum into the image, in
// that order since the global sum covers 0x14D. An image without a whole
// header is left as it is.
void cartridge_seal(unsigned char *rom, size_t size);

// Fills in a header: the entry point (nop; jp 0x150), the boot logo, the
// title (cut to 16 bytes, padded with NULs), the codes, destination
// "elsewhere", licensee 0x33 with a blank new licensee, version 0, and both
// checksums. Returns 0, or -1 (image untouched) when it is shorter than a header.
int cartridge_write_header(unsigned char *rom, size_t size, const char *title, int type,
                           int rom_code, int ram_code);

#endif
