// SPDX-License-Identifier: MIT
// The cartridge header: code tables, title, sizes, checksums, boot logo.
#include "cartridge_header.h"

#include <cstdio>
#include <cstring>

namespace {

// BANK is the unit for the odd ROM sizes and for splitting an offset; LOOP_MIN_HALF is the
// smallest half cartridge_loop_size compares.
enum { KIB = 1024, BANK = 16 * KIB, LOOP_MIN_HALF = 32 * KIB };

struct code_name {
  int code;
  const char *name;
};

// The codes are decimal here and have gaps (4, 7 and 10 among them), so the table is searched by
// code and not indexed; a code in a gap gives nullptr.
const code_name cartridge_types[] = {
    {0, "ROM ONLY"},
    {1, "MBC1"},
    {2, "MBC1+RAM"},
    {3, "MBC1+RAM+BATTERY"},
    {5, "MBC2"},
    {6, "MBC2+BATTERY"},
    {8, "ROM+RAM"},
    {9, "ROM+RAM+BATTERY"},
    {11, "MMM01"},
    {12, "MMM01+RAM"},
    {13, "MMM01+RAM+BATTERY"},
    {15, "MBC3+TIMER+BATTERY"},
    {16, "MBC3+TIMER+RAM+BATTERY"},
    {17, "MBC3"},
    {18, "MBC3+RAM"},
    {19, "MBC3+RAM+BATTERY"},
    {21, "MBC4"},
    {22, "MBC4+RAM"},
    {23, "MBC4+RAM+BATTERY"},
    {25, "MBC5"},
    {26, "MBC5+RAM"},
    {27, "MBC5+RAM+BATTERY"},
    {28, "MBC5+RUMBLE"},
    {29, "MBC5+RUMBLE+RAM"},
    {30, "MBC5+RUMBLE+RAM+BATTERY"},
    {32, "MBC6"},
    {34, "MBC7+SENSOR+RUMBLE+RAM+BATTERY"},
    {252, "Gameboy Camera"},
    {253, "BANDAI TAMA5"},
    {254, "HuC3"},
    {255, "HuC1+RAM+BATTERY"},
};

// 82, 83 and 84 are 0x52, 0x53 and 0x54 in cartridge_rom_bytes, which works out the sizes by
// itself: a code added here has to be added there too.
const code_name rom_sizes[] = {
    {0, "32KByte (no ROM banking)"}, {1, "64KByte (4 banks)"},    {2, "128KByte (8 banks)"},
    {3, "256KByte (16 banks)"},      {4, "512KByte (32 banks)"},  {5, "1MByte (64 banks)"},
    {6, "2MByte (128 banks)"},       {7, "4MByte (256 banks)"},   {8, "8MByte (512 banks)"},
    {82, "1.1MByte (72 banks)"},     {83, "1.2MByte (80 banks)"}, {84, "1.5MByte (96 banks)"},
};

// The sizes do not rise with the code: 4 is 128 KiB and 5 is 64 KiB. ram_bytes below is indexed by
// these same codes and must keep their order.
const code_name ram_sizes[] = {
    {0, "None"},
    {1, "2 KBytes"},
    {2, "8 KBytes"},
    {3, "32 KBytes (4 banks of 8Kbytes)"},
    {4, "128 KBytes (16 banks of 8Kbytes)"},
    {5, "64 KBytes (8 banks of 8Kbytes)"},
};

// Save-RAM bytes by RAM-size code, 0 to 5.
const int64_t ram_bytes[] = {0, 2 * KIB, 8 * KIB, 32 * KIB, 128 * KIB, 64 * KIB};

const unsigned char logo[LOGO_SIZE] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

// N is deduced from the array passed, so a table can gain rows without a count to update. The
// search is linear and the first match wins.
template <size_t N> const char *look_up(const code_name (&table)[N], int code) {
  for (const code_name &entry : table) {
    if (entry.code == code) return entry.name;
  }
  return nullptr;
}

// The words, or the header report's "Not found" for a code the table lacks.
const char *or_not_found(const char *words) { return words != nullptr ? words : "Not found"; }

// Returns c as a title shows it: '?' for a byte outside printable ASCII.
char title_character(unsigned char c) {
  return c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
}

// Returns true for the colour flag's values, with which 0x143 is no title byte.
bool is_colour_flag(unsigned char c) { return c == 0x80 || c == 0xC0; }

bool is_mbc1(int cartridge_type) { return cartridge_type >= 1 && cartridge_type <= 3; }

bool is_mbc2(int cartridge_type) { return cartridge_type == 5 || cartridge_type == 6; }

} // namespace

const char *cartridge_type_words(int code) { return look_up(cartridge_types, code); }

const char *rom_size_words(int code, int cartridge_type) {
  // MBC1 cannot reach the banks 0x20, 0x40 and 0x60, so it has fewer.
  if (code == 5 && is_mbc1(cartridge_type)) return "1MByte (63 banks)";
  // All three unreachable banks lie within 128, which leaves 125; of code 5's 64 banks only 0x20
  // does, which leaves 63.
  if (code == 6 && is_mbc1(cartridge_type)) return "2MByte (125 banks)";
  return look_up(rom_sizes, code);
}

const char *ram_size_words(int code, int cartridge_type) {
  // MBC2 has its 512 half-bytes of RAM built in, and says 0 for them.
  if (code == 0 && cartridge_type == 6) return "512 bytes (nibbles)";
  return look_up(ram_sizes, code);
}

const char *cartridge_type_name(int code) { return or_not_found(cartridge_type_words(code)); }

const char *rom_size_name(int code, int cartridge_type) {
  return or_not_found(rom_size_words(code, cartridge_type));
}

const char *ram_size_name(int code, int cartridge_type) {
  return or_not_found(ram_size_words(code, cartridge_type));
}

bool cartridge_has_clock(int cartridge_type) {
  return cartridge_type == 0x0F || cartridge_type == 0x10;
}

// The list holds the types known to lack RAM, so false is also the answer for a type the tables do
// not have.
bool cartridge_type_without_ram(int cartridge_type) {
  static const int without[] = {0x00, 0x01, 0x0B, 0x0F, 0x11, 0x15, 0x19, 0x1C};
  for (int type : without) {
    if (type == cartridge_type) return true;
  }
  return false;
}

int64_t cartridge_rom_bytes(int code) {
  // Each code doubles 32 KiB: code 5 gives 32 KiB << 5, which is 1 MiB. The range is checked first
  // because a negative shift is undefined.
  if (code >= 0 && code <= 8) return int64_t{32 * KIB} << code;
  switch (code) {
  case 0x52:
    // These sizes are no power of two, so they are counted in banks: 72 * 16 KiB is 1,179,648
    // bytes.
    return int64_t{72} * BANK;
  case 0x53:
    return int64_t{80} * BANK;
  case 0x54:
    return int64_t{96} * BANK;
  default:
    return -1;
  }
}

int64_t cartridge_ram_bytes(int code, int cartridge_type) {
  // A reader sends MBC2's built-in half-bytes as 512 bytes, whatever the code says.
  if (is_mbc2(cartridge_type)) return 512;
  // The array's length is the limit, so codes 0 to 5 pass and the index below stays inside it.
  if (code < 0 || code >= static_cast<int>(sizeof ram_bytes / sizeof ram_bytes[0])) return -1;
  return ram_bytes[code];
}

int cartridge_title(const unsigned char *rom, size_t size, char *out) {
  int length = 0;
  if (size >= HEADER_END) {
    // On colour cartridges 0x143 is the flag, not a title byte.
    int most = is_colour_flag(rom[HEADER_COLOUR_FLAG]) ? TITLE_MAX - 1 : TITLE_MAX;
    // The length is tested before the byte is read, so a title that fills its field without a NUL
    // stops at 15 or 16.
    while (length < most && rom[HEADER_TITLE + length] != 0) {
      out[length] = title_character(rom[HEADER_TITLE + length]);
      ++length;
    }
  }
  // This is reached for a short image too, which leaves out an empty string. After a 16-byte title
  // the NUL goes to out[16], hence the TITLE_MAX + 1 bytes.
  out[length] = '\0';
  return length;
}

size_t cartridge_title_text(const char *text, char *out, size_t size) {
  // With no room even for the NUL, out is not touched; this also keeps size - 1 below from
  // wrapping.
  if (size == 0) return 0;
  size_t length = strlen(text);
  // A reader sends the title field up to its first NUL: on a colour
  // cartridge whose title fills the field, the flag comes last.
  if (length == TITLE_MAX && is_colour_flag(static_cast<unsigned char>(text[TITLE_MAX - 1]))) {
    // Only a full 16-byte text can end in the flag. In a shorter one a byte of 0x80 is part of the
    // title and is shown as '?'.
    length = TITLE_MAX - 1;
  }
  if (length >= size) length = size - 1;
  for (size_t i = 0; i < length; ++i)
    out[i] = title_character(static_cast<unsigned char>(text[i]));
  out[length] = '\0';
  return length;
}

// Each byte and a further 1 are subtracted, modulo 256. The range holds 25 bytes, so a header with
// zeros there gives -25, which is 0xE7.
int cartridge_header_checksum(const unsigned char *rom, size_t size) {
  if (size < HEADER_END) return -1;
  unsigned char x = 0;
  for (int i = HEADER_TITLE; i < HEADER_CHECKSUM; ++i)
    x = static_cast<unsigned char>(x - rom[i] - 1);
  return x;
}

int cartridge_global_checksum(const unsigned char *rom, size_t size) {
  // Wraps modulo 2^32 at worst, which keeps the low 16 bits right.
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i)
    sum += rom[i];
  // The stored checksum's own bytes are taken back out of the sum. The test against size matters
  // for a short image: only bytes that were added may be subtracted.
  for (size_t i = HEADER_GLOBAL_CHECKSUM; i < HEADER_END && i < size; ++i)
    sum -= rom[i];
  return static_cast<int>(sum & 0xFFFF);
}

int cartridge_stored_global_checksum(const unsigned char *rom, size_t size) {
  if (size < HEADER_END) return -1;
  return rom[HEADER_GLOBAL_CHECKSUM] << 8 | rom[HEADER_GLOBAL_CHECKSUM + 1];
}

const unsigned char *cartridge_logo() { return logo; }

bool cartridge_logo_ok(const unsigned char *rom, size_t size) {
  // The size test comes first and short-circuits, so memcmp never reads past the end of a short
  // image.
  return size >= HEADER_END && memcmp(rom + HEADER_LOGO, logo, LOGO_SIZE) == 0;
}

void cartridge_rom_offset_words(long long offset, char *out, size_t size) {
  long long bank = offset / BANK;
  // Bank 0 keeps its offset as the address; other banks appear at 0x4000. Offset 0x8010 is bank 2
  // with remainder 0x10, so it reads "0x08010 (bank 2, 0x4010)".
  long long address = bank == 0 ? offset : BANK + offset % BANK;
  snprintf(out, size, "0x%05llX (bank %lld, 0x%04llX)", offset, bank, address);
}

size_t cartridge_loop_size(const unsigned char *data, size_t size) {
  size_t length = size;
  // 128 KiB made of one 32 KiB block four times goes to 64 and then 32 KiB, where a half of 16 KiB
  // is too small and the loop ends. An odd length has no equal halves and also stops it.
  while (length % 2 == 0 && length / 2 >= LOOP_MIN_HALF &&
         memcmp(data, data + length / 2, length / 2) == 0)
    length /= 2;
  // An unchanged length means that not even the first halving matched, which is reported as 0;
  // empty data gives 0 as well.
  return length == size ? 0 : length;
}

void cartridge_seal(unsigned char *rom, size_t size) {
  if (size < HEADER_END) return;
  rom[HEADER_CHECKSUM] = static_cast<unsigned char>(cartridge_header_checksum(rom, size));
  // The sum leaves out the two bytes written next, so whatever they held before does not affect it
  // and sealing twice gives the same image.
  int global = cartridge_global_checksum(rom, size);
  rom[HEADER_GLOBAL_CHECKSUM] = static_cast<unsigned char>(global >> 8);
  rom[HEADER_GLOBAL_CHECKSUM + 1] = static_cast<unsigned char>(global);
}

int cartridge_write_header(unsigned char *rom, size_t size, const char *title, int type,
                           int rom_code, int ram_code) {
  if (size < HEADER_END) return -1;
  // The jump's operand is stored low byte first: 0x50, 0x01 is address 0x0150, just past the
  // header.
  const unsigned char entry[] = {0x00, 0xC3, 0x50, 0x01};
  memcpy(rom + HEADER_ENTRY, entry, sizeof entry);
  memcpy(rom + HEADER_LOGO, logo, LOGO_SIZE);
  // Clearing the whole field first pads a shorter title with NULs. It also clears 0x143, the
  // field's last byte, so the colour flag is 0 unless the title has 16 bytes or more.
  memset(rom + HEADER_TITLE, 0, TITLE_MAX);
  size_t length = strlen(title);
  // The bytes go in as they are, without a terminating NUL when 16 are copied; '?' is put in only
  // when a title is read back.
  memcpy(rom + HEADER_TITLE, title, length < size_t{TITLE_MAX} ? length : size_t{TITLE_MAX});
  // Three bytes are cleared, 0x144 to 0x146, which reaches up to the type at 0x147.
  memset(rom + HEADER_NEW_LICENSEE, 0, 3);
  rom[HEADER_TYPE] = static_cast<unsigned char>(type);
  rom[HEADER_ROM_SIZE] = static_cast<unsigned char>(rom_code);
  rom[HEADER_RAM_SIZE] = static_cast<unsigned char>(ram_code);
  rom[HEADER_DESTINATION] = 0x01;
  rom[HEADER_OLD_LICENSEE] = 0x33;
  rom[HEADER_VERSION] = 0x00;
  // This has to stay last: the header checksum covers the title to the version, and the global one
  // covers the whole image, so a later write would make them stale.
  cartridge_seal(rom, size);
  return 0;
}
