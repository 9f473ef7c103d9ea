// SPDX-License-Identifier: MIT
// The DAT reader: a hand-written scan of the Logiqx XML subset No-Intro
// uses and of clrmamepro's text, over a window onto the input. Before a
// tag or a token is read, the window holds it whole, so that the scan
// reads it in place; what must outlast it (the names of the open elements,
// the game's name, a header field) is copied.
#include "dat.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum {
  MAX_DEPTH = 32,
  SHOWN_NAME = 32,
  WINDOW = 256 * 1024, // the window's size, unless the input asks for another
  ENTITY_ROOM = 16,    // more than the longest entity, and the bytes its message shows
  LOOKAHEAD_MIN = 2 * ENTITY_ROOM,
  DETECT = 4096,     // what is looked at to tell what the file is
  FIELD_KEEP = 4096, // the text of a header field kept: more than its decoded name holds
};

struct span {
  const char *start;
  size_t length;
};

// The header's fields the scan keeps.
enum header_field { FIELD_NONE, FIELD_NAME, FIELD_VERSION };

struct scan {
  const dat_input *input;
  std::vector<char> window;
  size_t size;      // the window's size, when no tag or token needs more
  size_t lookahead; // held ahead of each tag or token, so that most need no more
  const char *p;    // where the scan is, within the window
  const char *end;  // the end of the text held
  bool eof;         // the input has ended
  int line;         // the line that counted lies on
  const char *counted;
  dat_rom_handler on_rom;
  void *context;
  dat_header *header;
  dat_result *result;
  // XML
  std::string open[MAX_DEPTH]; // the names of the open elements
  int depth;
  bool root_seen;
  bool in_game;
  char game[DAT_NAME_SIZE]; // the game's name, decoded
  int field;                // the header field whose text is being read
  std::string field_text;   // that text as it came, entities and all
};

// Returns how many line feeds lie between from and to.
int line_feeds(const char *from, const char *to) {
  int n = 0;
  for (const char *c = from; c < to; ++c) {
    c = static_cast<const char *>(memchr(c, '\n', static_cast<size_t>(to - c)));
    if (c == nullptr) break;
    ++n;
  }
  return n;
}

// Returns the line (from 1) that the place at, within the window, lies on.
int line_at(scan &s, const char *at) {
  if (at < s.counted) return s.line - line_feeds(at, s.counted);
  s.line += line_feeds(s.counted, at);
  s.counted = at;
  return s.line;
}

// Records a parse error on a line; returns false for the caller to pass on.
bool fail_with(scan &s, int line, const char *format, va_list args) {
  vsnprintf(s.result->message, sizeof s.result->message, format, args);
  s.result->outcome = DAT_PARSE_ERROR;
  s.result->line = line;
  return false;
}

bool fail_line(scan &s, int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  fail_with(s, line, format, args);
  va_end(args);
  return false;
}

// Records a parse error found at a place of the window; returns false.
bool fail(scan &s, const char *at, const char *format, ...) {
  int line = line_at(s, at);
  va_list args;
  va_start(args, format);
  fail_with(s, line, format, args);
  va_end(args);
  return false;
}

// Makes the window hold need bytes from s.p, or all that is left of the
// text: the bytes before s.p go, once their lines are counted. Returns
// false when the input failed.
bool hold(scan &s, size_t need) {
  if (static_cast<size_t>(s.end - s.p) >= need || s.eof) return true;
  // The lines are counted up to s.p: no line is asked for past it.
  line_at(s, s.p);
  size_t kept = static_cast<size_t>(s.end - s.p);
  size_t wanted = need + s.lookahead;
  // It grows for a long tag or token, and goes back to its size after.
  if (s.window.size() < wanted || (s.window.size() > s.size && wanted <= s.size)) {
    size_t size = s.window.size() >= wanted ? s.size : std::max(2 * s.window.size(), wanted);
    std::vector<char> other(size);
    memcpy(other.data(), s.p, kept);
    s.window.swap(other);
  } else if (kept > 0) {
    memmove(s.window.data(), s.p, kept);
  }
  char *base = s.window.data();
  s.p = base;
  s.end = base + kept;
  s.counted = base;
  // The window is filled, not only to need: an input that hands over a
  // piece at a time would else have the window moved every few KiB.
  while (!s.eof && (kept < need || s.window.size() - kept >= s.lookahead)) {
    size_t room = s.window.size() - kept;
    long n = s.input->read(s.input->context, base + kept, room);
    if (n < 0) {
      s.result->outcome = DAT_INPUT_ERROR;
      return false;
    }
    if (n == 0) s.eof = true;
    kept += static_cast<size_t>(n);
    s.end = base + kept;
  }
  return true;
}

// Finds where a unit of the text that begins at s.p ends, by find (which
// returns its length within the bytes given, or 0 when they hold no end),
// holding more until the window holds it, or the text ends. Returns false
// when the input failed.
bool hold_unit(scan &s, size_t (*find)(const char *from, const char *end)) {
  for (;;) {
    if (find(s.p, s.end) > 0 || s.eof) return true;
    if (!hold(s, 2 * static_cast<size_t>(s.end - s.p) + s.lookahead)) return false;
  }
}

// Returns true when the text from at to end begins with word.
bool starts(const char *at, const char *end, const char *word) {
  size_t n = strlen(word);
  return static_cast<size_t>(end - at) >= n && memcmp(at, word, n) == 0;
}

// Returns true when the scan's text at at begins with word.
bool starts(const scan &s, const char *at, const char *word) { return starts(at, s.end, word); }

// Character classes, one table lookup each: the scan's inner loops run over
// every byte of a DAT of tens of MiB.
enum {
  C_SPACE = 1,
  C_NAME_START = 2,
  C_NAME = 4,
  C_HEX = 8,
  C_VALUE_STOP = 16,
  C_WORD_STOP = 32, // ends a clrmamepro word: white space, parentheses, a quote
  C_TAG_STOP = 64,  // what the end of a tag is looked for at: < > and the quotes
  C_CHANGED = 128,  // what a name decodes to something else: control bytes, DEL, '&'
};

struct char_table {
  unsigned char classes[256];
  signed char hex[256];
};

// Returns the class and hex value of every byte.
constexpr char_table make_char_table() {
  char_table t = {};
  for (int c = 0; c < 256; ++c) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool digit = c >= '0' && c <= '9';
    unsigned char k = 0;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') k |= C_SPACE | C_WORD_STOP;
    if (letter || c == '_' || c == ':') k |= C_NAME_START | C_NAME;
    if (digit || c == '-' || c == '.') k |= C_NAME;
    if (c == '<' || c == '&' || c == '"' || c == '\'') k |= C_VALUE_STOP;
    if (c == '(' || c == ')' || c == '"') k |= C_WORD_STOP;
    if (c == '<' || c == '>' || c == '"' || c == '\'') k |= C_TAG_STOP;
    if (c < 0x20 || c == 0x7F || c == '&') k |= C_CHANGED;
    t.hex[c] = -1;
    if (digit) t.hex[c] = static_cast<signed char>(c - '0');
    if (c >= 'a' && c <= 'f') t.hex[c] = static_cast<signed char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') t.hex[c] = static_cast<signed char>(c - 'A' + 10);
    if (t.hex[c] >= 0) k |= C_HEX;
    t.classes[c] = k;
  }
  return t;
}

constexpr char_table chars = make_char_table();

// Returns true when c is of one of the classes k.
bool has(char c, int k) { return (chars.classes[static_cast<unsigned char>(c)] & k) != 0; }

bool is_space(char c) { return has(c, C_SPACE); }

// Returns the value of a hex digit, -1 for another character.
int hex_value(char c) { return chars.hex[static_cast<unsigned char>(c)]; }

// Returns true when the span is word.
bool is(span name, const char *word) {
  return name.length == strlen(word) && memcmp(name.start, word, name.length) == 0;
}

// Returns how much of a name a message shows.
int shown(size_t length) {
  return length < size_t{SHOWN_NAME} ? static_cast<int>(length) : int{SHOWN_NAME};
}

int shown(span name) { return shown(name.length); }

// Moves past white space.
void skip_space(scan &s) {
  while (s.p < s.end && is_space(*s.p))
    ++s.p;
}

// Reads the entity at at ('&'): stores the code point and returns the
// length up to and with ';', or 0 when it is not one of the five named
// entities or a numeric reference to a character XML allows.
size_t read_entity(const char *at, const char *end, unsigned long *code) {
  static const struct {
    const char *name;
    char c;
  } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto &entity : named) {
    if (starts(at, end, entity.name)) {
      *code = static_cast<unsigned char>(entity.c);
      return strlen(entity.name);
    }
  }
  if (!starts(at, end, "&#")) return 0;
  const char *c = at + 2;
  int base = 10;
  if (c < end && *c == 'x') {
    base = 16;
    ++c;
  }
  unsigned long value = 0;
  const char *digits = c;
  for (; c < end && *c != ';'; ++c) {
    int digit = hex_value(*c);
    if (digit < 0 || digit >= base) return 0;
    value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
    // Past the last code point: stop before the value can overflow.
    if (value > 0x10FFFF) return 0;
  }
  if (c == end || c == digits) return 0;
  bool allowed = value == 0x9 || value == 0xA || value == 0xD ||
                 (value >= 0x20 && value <= 0xD7FF) || (value >= 0xE000 && value <= 0xFFFD) ||
                 value >= 0x10000;
  if (!allowed) return 0;
  *code = value;
  return static_cast<size_t>(c + 1 - at);
}

// Checks the entity at s.p and moves past it; returns false on a bad one.
bool pass_entity(scan &s) {
  unsigned long code;
  size_t length = read_entity(s.p, s.end, &code);
  if (length == 0) {
    const char *stop = s.p + 1;
    while (stop < s.end && stop - s.p < 12 && *stop != ';' && !is_space(*stop) &&
           strchr("<\"'", *stop) == nullptr)
      ++stop;
    if (stop < s.end && *stop == ';') ++stop;
    return fail(s, s.p, "bad entity \"%.*s\"", static_cast<int>(stop - s.p), s.p);
  }
  s.p += length;
  return true;
}

// Writes a code point (at most 0x10FFFF) as UTF-8; returns its length, 1 to 4.
size_t utf8_encode(unsigned long code, char *out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

// Returns what a character shows as in a name printed on a terminal: white
// space as a space, other control characters as '?'.
unsigned long printable(unsigned long code) {
  if (code == '\t' || code == '\n' || code == '\r') return ' ';
  return code < 0x20 || code == 0x7F ? '?' : code;
}

// Writes a name (length bytes at start, XML's entities resolved when
// entities is set) into out as UTF-8 that a terminal shows as it is, cut
// at a character boundary to fit room bytes with the NUL.
void decode(const char *start, size_t length, bool entities, char *out, size_t room) {
  // A name never decodes longer than it is, so one shorter than room is
  // never cut: its plain runs are copied as they are.
  if (length < room) {
    size_t used = 0;
    const char *stop = start + length;
    for (const char *c = start; c < stop;) {
      const char *run = c;
      while (c < stop && !(has(*c, C_CHANGED) && (entities || *c != '&')))
        ++c;
      memcpy(out + used, run, static_cast<size_t>(c - run));
      used += static_cast<size_t>(c - run);
      if (c == stop) break;
      unsigned long code = 0;
      size_t entity = entities && *c == '&' ? read_entity(c, stop, &code) : 0;
      if (entity > 0) {
        c += entity;
        used += utf8_encode(printable(code), out + used);
      } else {
        out[used++] = static_cast<char>(printable(static_cast<unsigned char>(*c)));
        ++c;
      }
    }
    out[used] = '\0';
    return;
  }
  size_t used = 0;
  size_t boundary = 0; // where the character being added starts
  bool cut = false;
  const char *stop = start + length;
  for (const char *c = start; c < stop;) {
    char piece[4];
    size_t n = 1;
    unsigned long code = 0;
    size_t entity = entities && *c == '&' ? read_entity(c, stop, &code) : 0;
    if (entity > 0) {
      c += entity;
      n = utf8_encode(printable(code), piece);
    } else {
      piece[0] = static_cast<char>(printable(static_cast<unsigned char>(*c)));
      ++c;
    }
    // A raw UTF-8 sequence comes byte by byte; only its lead byte starts a character.
    if ((static_cast<unsigned char>(piece[0]) & 0xC0) != 0x80) boundary = used;
    if (used + n >= room) {
      cut = true;
      break;
    }
    memcpy(out + used, piece, n);
    used += n;
  }
  out[cut ? boundary : used] = '\0';
}

// Parses decimal digits that fit 64 bits into *size; returns false when the value is not that.
bool parse_size(span value, uint64_t *size) {
  if (value.length == 0 || value.length > 20) return false;
  uint64_t n = 0;
  for (size_t i = 0; i < value.length; ++i) {
    char c = value.start[i];
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *size = n;
  return true;
}

// Returns true when value is min_digits to max_digits hex digits.
bool is_hex(span value, size_t min_digits, size_t max_digits) {
  if (value.length < min_digits || value.length > max_digits) return false;
  for (size_t i = 0; i < value.length; ++i) {
    if (!has(value.start[i], C_HEX)) return false;
  }
  return true;
}

// Returns the value of hex digits (already checked), up to 8 of them.
uint32_t hex_number(span value) {
  uint32_t n = 0;
  for (size_t i = 0; i < value.length; ++i)
    n = n << 4 | static_cast<uint32_t>(hex_value(value.start[i]));
  return n;
}

// Parses the 2 * size hex digits of value into size bytes. Returns false
// when one of them is not a hex digit.
bool parse_hex(span value, unsigned char *out, size_t size) {
  int wrong = 0;
  for (size_t i = 0; i < size; ++i) {
    int high = hex_value(value.start[2 * i]);
    int low = hex_value(value.start[2 * i + 1]);
    wrong |= high | low;
    out[i] = static_cast<unsigned char>((high & 0xF) << 4 | (low & 0xF));
  }
  return wrong >= 0;
}

// The values of a rom the reader checks, by their keys in either format.
enum rom_field {
  ROM_NAME,
  ROM_SIZE,
  ROM_CRC,
  ROM_MD5,
  ROM_SHA1,
  ROM_SHA256,
  ROM_STATUS,
  ROM_FIELDS
};

const char *const field_keys[ROM_FIELDS] = {"name", "size",   "crc",   "md5",
                                            "sha1", "sha256", "status"};

// Returns the rom_field a key names, or ROM_FIELDS for another.
int field_of(span key) {
  // Every rom's keys are looked up: by their first letter, then whole.
  int f = ROM_FIELDS;
  switch (key.length > 0 ? key.start[0] : 0) {
  case 'n':
    f = ROM_NAME;
    break;
  case 'c':
    f = ROM_CRC;
    break;
  case 'm':
    f = ROM_MD5;
    break;
  case 's':
    f = key.length == 4   ? key.start[1] == 'i' ? ROM_SIZE : ROM_SHA1
        : key.length == 6 ? key.start[1] == 'h' ? ROM_SHA256 : ROM_STATUS
                          : ROM_FIELDS;
    break;
  default:
    break;
  }
  return f < ROM_FIELDS && is(key, field_keys[f]) ? f : ROM_FIELDS;
}

// Returns the dat_status a status word names, or -1 for another word.
int status_of(span value) {
  if (is(value, "verified")) return DAT_STATUS_VERIFIED;
  if (is(value, "baddump")) return DAT_STATUS_BADDUMP;
  if (is(value, "nodump")) return DAT_STATUS_NODUMP;
  if (is(value, "good")) return DAT_STATUS_NONE;
  return -1;
}

// Checks the value of a rom's field (all but its name) and stores it in
// rom; a value that is not what its key says fails on line (-1: the line
// the value lies on in the window).
bool rom_value(scan &s, dat_rom &rom, int field, span value, int line) {
  static const struct {
    const char *what;
    size_t size;
    int bit;
  } digests[] = {{"md5", MD5_SIZE, DAT_MD5},
                 {"sha1", SHA1_SIZE, DAT_SHA1},
                 {"sha256", SHA256_SIZE, DAT_SHA256}};
  int v = shown(value);
  // The line is counted only for a value that is wrong.
  auto at = [&s, &value, line] { return line >= 0 ? line : line_at(s, value.start); };
  switch (field) {
  case ROM_SIZE:
    if (!parse_size(value, &rom.size))
      return fail_line(s, at(), "size \"%.*s\" is not a number", v, value.start);
    rom.has_size = true;
    return true;
  case ROM_CRC:
    if (!is_hex(value, 1, 8))
      return fail_line(s, at(), "crc \"%.*s\" is not hex of up to 8 digits", v, value.start);
    rom.has_crc32 = true;
    rom.crc32 = hex_number(value);
    return true;
  case ROM_STATUS: {
    int status = status_of(value);
    if (status < 0) return fail_line(s, at(), "unknown status \"%.*s\"", v, value.start);
    rom.status = status;
    return true;
  }
  default:
    break;
  }
  const auto &d = digests[field - ROM_MD5];
  unsigned char *out = field == ROM_MD5 ? rom.md5 : field == ROM_SHA1 ? rom.sha1 : rom.sha256;
  if (value.length != 2 * d.size || !parse_hex(value, out, d.size))
    return fail_line(s, at(), "%s \"%.*s\" is not %zu hex digits", d.what, v, value.start,
                     2 * d.size);
  rom.digests |= d.bit;
  return true;
}

// ---------------------------------------------------------------- XML ----

// Reads a name (element or attribute) at s.p; returns its span, empty when none is there.
span read_name(scan &s) {
  span name = {s.p, 0};
  if (s.p < s.end && has(*s.p, C_NAME_START)) {
    while (s.p < s.end && has(*s.p, C_NAME))
      ++s.p;
  }
  name.length = static_cast<size_t>(s.p - name.start);
  return name;
}

// Returns the length of the tag that begins at from ('<'): up to and with
// the first '>' outside quotes, or up to the next '<', which a well-formed
// tag never holds; 0 when the bytes up to end hold neither.
size_t tag_length(const char *from, const char *end) {
  for (const char *c = from + 1; c < end;) {
    while (c < end && !has(*c, C_TAG_STOP))
      ++c;
    if (c == end) return 0;
    if (*c == '<') return static_cast<size_t>(c - from);
    if (*c == '>') return static_cast<size_t>(c + 1 - from);
    char quote = *c++;
    while (c < end && *c != quote && *c != '<')
      ++c;
    if (c == end) return 0;
    if (*c == '<') return static_cast<size_t>(c - from);
    ++c;
  }
  return 0;
}

// The attributes of a <rom> the scan looks at, as their spans (start null: absent).
struct rom_attributes {
  span values[ROM_FIELDS];
};

// Checks a <rom>'s attributes and hands the entry to the scan's handler.
// Returns false on a bad value.
bool take_rom(scan &s, const char *tag, const rom_attributes &rom) {
  dat_rom entry = {};
  // The values are checked in this order, whatever the order of the attributes.
  static const int order[] = {ROM_SIZE, ROM_CRC, ROM_MD5, ROM_SHA1, ROM_SHA256, ROM_STATUS};
  for (int field : order) {
    span value = rom.values[field];
    if (value.start != nullptr && !rom_value(s, entry, field, value, -1)) return false;
  }
  if (s.on_rom == nullptr) return true;
  char name[DAT_NAME_SIZE];
  span given = rom.values[ROM_NAME];
  if (given.start != nullptr) decode(given.start, given.length, true, name, sizeof name);
  entry.game = s.game;
  entry.name = given.start != nullptr ? name : nullptr;
  entry.line = line_at(s, tag);
  s.on_rom(s.context, entry);
  return true;
}

// Records an attribute's value in its slot; returns false when it was given twice.
bool keep(scan &s, span *slot, span name, span value) {
  if (slot->start != nullptr)
    return fail(s, name.start, "attribute %.*s given twice", shown(name), name.start);
  *slot = value;
  return true;
}

// Reads the attributes of a start tag up to its '>' or "/>", keeping the
// game's name and a rom's values. Returns false when they are not well formed.
bool attributes(scan &s, const char *tag, span name, bool game, bool rom, span *game_name,
                rom_attributes *values) {
  for (;;) {
    const char *before = s.p;
    skip_space(s);
    if (s.p == s.end) return fail(s, tag, "unclosed tag <%.*s", shown(name), name.start);
    if (*s.p == '>' || starts(s, s.p, "/>")) return true;
    if (s.p == before)
      return fail(s, s.p, "no space before an attribute in <%.*s>", shown(name), name.start);
    span attribute = read_name(s);
    if (attribute.length == 0)
      return fail(s, s.p, "unexpected \"%c\" in <%.*s>", *s.p, shown(name), name.start);
    skip_space(s);
    if (s.p == s.end || *s.p != '=')
      return fail(s, attribute.start, "attribute %.*s without a value", shown(attribute),
                  attribute.start);
    ++s.p;
    skip_space(s);
    if (s.p == s.end || (*s.p != '"' && *s.p != '\''))
      return fail(s, attribute.start, "the value of %.*s is not in quotes", shown(attribute),
                  attribute.start);
    char quote = *s.p++;
    span value = {s.p, 0};
    for (;;) {
      while (s.p < s.end && !has(*s.p, C_VALUE_STOP))
        ++s.p;
      if (s.p == s.end || *s.p == quote) break;
      if (*s.p == '<')
        return fail(s, value.start, "unclosed value of attribute %.*s", shown(attribute),
                    attribute.start);
      if (*s.p == '&') {
        if (!pass_entity(s)) return false;
      } else {
        ++s.p;
      }
    }
    if (s.p == s.end)
      return fail(s, value.start, "unclosed value of attribute %.*s", shown(attribute),
                  attribute.start);
    value.length = static_cast<size_t>(s.p - value.start);
    ++s.p;
    span *slot = nullptr;
    if (game && is(attribute, "name")) {
      slot = game_name;
    } else if (rom) {
      int field = field_of(attribute);
      if (field < ROM_FIELDS) slot = &values->values[field];
    }
    if (slot != nullptr && !keep(s, slot, attribute, value)) return false;
  }
}

// Checks where an element may stand: the root must be <datafile>, a game
// stands in it, a rom in a game. Returns false when it may not stand there.
bool placed(scan &s, const char *tag, span name, bool game, bool rom) {
  if (s.depth == 0) {
    if (s.root_seen)
      return fail(s, tag, "<%.*s> after the end of <datafile>", shown(name), name.start);
    if (is(name, "softwarelist")) return fail(s, tag, "a MAME software list, not a DAT of dumps");
    if (!is(name, "datafile"))
      return fail(s, tag, "<%.*s> where <datafile> should be", shown(name), name.start);
    s.root_seen = true;
  } else if (game && s.depth != 1) {
    const std::string &parent = s.open[s.depth - 1];
    return fail(s, tag, "<%.*s> inside <%.*s>", shown(name), name.start, shown(parent.size()),
                parent.c_str());
  } else if (rom && !s.in_game) {
    return fail(s, tag, "<rom> outside a game");
  }
  return true;
}

// Reads a start tag from just after '<' up to and with its '>' or "/>",
// and acts on it.
bool start_tag(scan &s, const char *tag) {
  span name = read_name(s);
  if (name.length == 0) return fail(s, tag, "\"<\" without an element name");
  bool game = is(name, "game") || is(name, "machine");
  bool rom = is(name, "rom");
  if (!placed(s, tag, name, game, rom)) return false;
  rom_attributes values = {};
  span game_name = {nullptr, 0};
  if (!attributes(s, tag, name, game, rom, &game_name, &values)) return false;
  bool empty = *s.p == '/';
  s.p += empty ? 2 : 1;

  if (game) {
    if (game_name.start == nullptr)
      return fail(s, tag, "<%.*s> without a name", shown(name), name.start);
    s.in_game = !empty;
    decode(game_name.start, game_name.length, true, s.game, sizeof s.game);
  }
  if (rom && !take_rom(s, tag, values)) return false;
  if (!empty && s.depth == 2 && s.open[1] == "header") {
    s.field = is(name, "name") ? FIELD_NAME : is(name, "version") ? FIELD_VERSION : FIELD_NONE;
    s.field_text.clear();
  }
  if (!empty) {
    if (s.depth == MAX_DEPTH) return fail(s, tag, "elements nested more than %d deep", MAX_DEPTH);
    s.open[s.depth++].assign(name.start, name.length);
  }
  return true;
}

// Reads an end tag from just after "</" up to and with its '>'.
bool end_tag(scan &s, const char *tag) {
  span name = read_name(s);
  skip_space(s);
  if (name.length == 0 || s.p == s.end || *s.p != '>')
    return fail(s, tag, "unclosed end tag </%.*s", shown(name), name.start);
  ++s.p;
  if (s.depth == 0) return fail(s, tag, "</%.*s> closes nothing", shown(name), name.start);
  const std::string &open = s.open[s.depth - 1];
  if (open.size() != name.length || memcmp(open.data(), name.start, name.length) != 0)
    return fail(s, tag, "</%.*s> where </%.*s> should be", shown(name), name.start,
                shown(open.size()), open.c_str());
  --s.depth;
  if (s.depth == 1) s.in_game = false;
  if (s.depth == 2 && s.field != FIELD_NONE) {
    if (s.header != nullptr) {
      char *out = s.field == FIELD_NAME ? s.header->name : s.header->version;
      size_t room = s.field == FIELD_NAME ? sizeof s.header->name : sizeof s.header->version;
      decode(s.field_text.data(), s.field_text.size(), true, out, room);
    }
    s.field = FIELD_NONE;
  }
  return true;
}

// Moves past the text up to and with stop; what lies before it is held a
// window at a time. Returns false when it is missing (an error on line)
// or the input failed.
bool skip_past(scan &s, int line, const char *stop, const char *what) {
  size_t n = strlen(stop);
  for (;;) {
    for (const char *c = s.p; static_cast<size_t>(s.end - c) >= n; ++c) {
      c = static_cast<const char *>(memchr(c, stop[0], static_cast<size_t>(s.end - c)));
      if (c == nullptr || static_cast<size_t>(s.end - c) < n) break;
      if (memcmp(c, stop, n) == 0) {
        s.p = c + n;
        return true;
      }
    }
    if (s.eof) return fail_line(s, line, "unclosed %s", what);
    // The stop may begin among the last bytes held.
    if (static_cast<size_t>(s.end - s.p) >= n) s.p = s.end - (n - 1);
    if (!hold(s, s.lookahead)) return false;
  }
}

// Moves past a <!DOCTYPE ...>, its quoted parts and its [ ] part included.
bool skip_doctype(scan &s, int line) {
  char quote = 0;
  int brackets = 0;
  for (;;) {
    for (; s.p < s.end; ++s.p) {
      char c = *s.p;
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        ++s.p;
        return true;
      }
    }
    if (s.eof) return fail_line(s, line, "unclosed <!DOCTYPE");
    if (!hold(s, s.lookahead)) return false;
  }
}

// Handles the markup at s.p ('<'); returns false when it is not well formed.
bool markup(scan &s) {
  const char *at = s.p;
  // Most markup is a tag: it goes first, held whole.
  if (s.end - at > 1 && (has(at[1], C_NAME_START) || at[1] == '/')) {
    if (!hold_unit(s, tag_length)) return false;
    at = s.p;
    s.p += at[1] == '/' ? 2 : 1;
    return at[1] == '/' ? end_tag(s, at) : start_tag(s, at);
  }
  if (starts(s, at, "<!--")) {
    s.p += 4;
    return skip_past(s, line_at(s, at), "-->", "comment");
  }
  if (starts(s, at, "<?")) {
    s.p += 2;
    return skip_past(s, line_at(s, at), "?>", "<?...?>");
  }
  if (starts(s, at, "<![CDATA[")) {
    if (s.depth == 0) return fail(s, at, "CDATA outside the datafile");
    s.p += 9;
    return skip_past(s, line_at(s, at), "]]>", "CDATA section");
  }
  if (starts(s, at, "<!DOCTYPE")) {
    if (s.root_seen) return fail(s, at, "<!DOCTYPE after the root element");
    s.p += 9;
    return skip_doctype(s, line_at(s, at));
  }
  if (starts(s, at, "<!")) return fail(s, at, "unknown markup \"<!\"");
  if (!hold_unit(s, tag_length)) return false;
  at = s.p;
  ++s.p;
  return start_tag(s, at);
}

// Moves past character data up to the next '<', checking its entities and
// keeping a header field's text, a window at a time.
bool character_data(scan &s) {
  for (;;) {
    const char *lt = static_cast<const char *>(memchr(s.p, '<', static_cast<size_t>(s.end - s.p)));
    const char *stop = lt != nullptr ? lt : s.end;
    // An entity is checked only once it is held whole.
    if (lt == nullptr && !s.eof)
      stop = static_cast<size_t>(s.end - s.p) > ENTITY_ROOM ? s.end - ENTITY_ROOM : s.p;
    const char *from = s.p;
    if (s.depth == 0) {
      for (; s.p < stop; ++s.p) {
        if (!is_space(*s.p)) return fail(s, s.p, "text outside the datafile");
      }
    } else {
      // An entity never holds a '<', so checking one never passes the window.
      while (const char *amp =
                 static_cast<const char *>(memchr(s.p, '&', static_cast<size_t>(stop - s.p)))) {
        s.p = amp;
        if (!pass_entity(s)) return false;
        if (s.p >= stop) break;
      }
      if (s.p < stop) s.p = stop;
    }
    if (s.field != FIELD_NONE && s.field_text.size() < FIELD_KEEP)
      s.field_text.append(from, static_cast<size_t>(s.p - from));
    if (lt != nullptr || s.eof) return true;
    if (!hold(s, s.lookahead)) return false;
  }
}

// Reads an XML DAT from s.p to its end.
bool read_xml(scan &s) {
  for (;;) {
    if (!hold(s, s.lookahead)) return false;
    if (s.p == s.end) break;
    if (!(*s.p == '<' ? markup(s) : character_data(s))) return false;
  }
  if (s.depth > 0) {
    const std::string &open = s.open[s.depth - 1];
    return fail(s, s.end, "the file ends inside <%.*s>", shown(open.size()), open.c_str());
  }
  if (!s.root_seen) return fail(s, s.end, "no <datafile> element");
  return true;
}

// --------------------------------------------------------- clrmamepro ----

enum token_kind { T_END, T_OPEN, T_CLOSE, T_WORD, T_STRING };

// A token of clrmamepro's text. Its text lies in the window: it lasts
// until the next token is read.
struct token {
  int kind;
  span text; // a word's, or a string's without its quotes
  int line;
};

// Returns the length of the token that begins at from: a parenthesis, a
// quoted string up to its closing quote, or a word up to white space, a
// parenthesis or a quote; 0 when the bytes up to end do not hold its end.
size_t token_length(const char *from, const char *end) {
  if (*from == '(' || *from == ')') return 1;
  const char *c = from + 1;
  if (*from == '"') {
    while (c < end && *c != '"' && *c != '\n' && *c != '\r')
      ++c;
    return c < end ? static_cast<size_t>(c + 1 - from) : 0;
  }
  while (c < end && !has(*c, C_WORD_STOP))
    ++c;
  return c < end ? static_cast<size_t>(c - from) : 0;
}

// Reads the next token into t. Returns false on a string that does not
// end on its line, or when the input failed.
bool next_token(scan &s, token *t) {
  for (;;) {
    skip_space(s);
    if (s.p < s.end) break;
    if (s.eof) {
      t->kind = T_END;
      t->line = line_at(s, s.p);
      return true;
    }
    if (!hold(s, s.lookahead)) return false;
  }
  if (!hold_unit(s, token_length)) return false;
  const char *at = s.p;
  t->line = line_at(s, at);
  size_t length = token_length(at, s.end);
  if (*at == '(' || *at == ')') {
    t->kind = *at == '(' ? T_OPEN : T_CLOSE;
    t->text = span{at, 1};
  } else if (*at == '"') {
    if (length == 0 || at[length - 1] != '"')
      return fail_line(s, t->line, "unclosed string: a quoted string ends on its line");
    t->kind = T_STRING;
    t->text = span{at + 1, length - 2};
  } else {
    if (length == 0) length = static_cast<size_t>(s.end - at);
    t->kind = T_WORD;
    t->text = span{at, length};
  }
  s.p = at + (length > 0 ? length : static_cast<size_t>(s.end - at));
  return true;
}

// A block's name kept for its messages.
struct block_name {
  char text[SHOWN_NAME + 1];
  int line;
};

block_name name_of(const token &t) {
  block_name b;
  snprintf(b.text, sizeof b.text, "%.*s", shown(t.text), t.text.start);
  b.line = t.line;
  return b;
}

// Fails on a token that cannot stand where a key must.
bool not_a_key(scan &s, const token &t, const block_name &inside) {
  switch (t.kind) {
  case T_END:
    return fail_line(s, t.line, "the file ends inside %s (", inside.text);
  case T_OPEN:
    return fail_line(s, t.line, "\"(\" where a key should be, in %s (", inside.text);
  default:
    return fail_line(s, t.line, "a quoted string where a key should be, in %s (", inside.text);
  }
}

// Moves past the rest of a block whose "(" has been read, blocks inside
// it included. Returns false when it is not well formed.
bool skip_block(scan &s, const block_name &block, int depth) {
  token t = {};
  int open = 1;
  while (open > 0) {
    if (!next_token(s, &t)) return false;
    if (t.kind == T_END) return fail_line(s, t.line, "the file ends inside %s (", block.text);
    if (t.kind == T_OPEN && ++depth > MAX_DEPTH)
      return fail_line(s, t.line, "blocks nested more than %d deep", MAX_DEPTH);
    if (t.kind == T_OPEN) ++open;
    if (t.kind == T_CLOSE) {
      --open;
      --depth;
    }
  }
  return true;
}

// Reads a key's value into t: a word, a string or a block's "(" (whose
// rest the caller reads). Returns false when there is none.
bool value_of(scan &s, const block_name &key, token *t) {
  if (!next_token(s, t)) return false;
  if (t->kind == T_END || t->kind == T_CLOSE)
    return fail_line(s, key.line, "%s without a value", key.text);
  return true;
}

// An entry of a game, kept until the game ends: its name may come last.
struct pending_rom {
  dat_rom rom;
  bool named;
  std::string name; // decoded
};

// Reads a rom block whose "(" has been read into pending.
bool rom_block(scan &s, const block_name &block, pending_rom *pending) {
  dat_rom &rom = pending->rom;
  rom = dat_rom{};
  rom.line = block.line;
  pending->named = false;
  bool given[ROM_FIELDS + 1] = {};
  token key = {}, value = {};
  for (;;) {
    if (!next_token(s, &key)) return false;
    if (key.kind == T_CLOSE) return true;
    if (key.kind != T_WORD) return not_a_key(s, key, block);
    block_name key_name = name_of(key);
    int field = field_of(key.text);
    bool flags = is(key.text, "flags");
    if (!value_of(s, key_name, &value)) return false;
    if (value.kind == T_OPEN) {
      if (field < ROM_FIELDS || flags)
        return fail_line(s, value.line, "%s is a block, not a value", key_name.text);
      if (!skip_block(s, key_name, 2)) return false;
      continue;
    }
    if (field < ROM_FIELDS && given[field])
      return fail_line(s, key.line, "%s given twice in rom (", key_name.text);
    given[field] = true;
    if (field == ROM_NAME) {
      char name[DAT_NAME_SIZE];
      decode(value.text.start, value.text.length, false, name, sizeof name);
      pending->name = name;
      pending->named = true;
    } else if (flags) {
      // Flags other than a status say nothing the check uses.
      int status = status_of(value.text);
      if (status >= 0) rom.status = status;
    } else if (field < ROM_FIELDS && !rom_value(s, rom, field, value.text, value.line)) {
      return false;
    }
  }
}

// Reads a game block whose "(" has been read, and hands its entries over
// once it has ended.
bool game_block(scan &s, const block_name &block) {
  std::vector<pending_rom> roms;
  bool named = false;
  token key = {}, value = {};
  for (;;) {
    if (!next_token(s, &key)) return false;
    if (key.kind == T_CLOSE) break;
    if (key.kind != T_WORD) return not_a_key(s, key, block);
    block_name key_name = name_of(key);
    bool rom = is(key.text, "rom");
    bool name = is(key.text, "name");
    if (!value_of(s, key_name, &value)) return false;
    if (rom) {
      if (value.kind != T_OPEN)
        return fail_line(s, key.line, "rom without its ( ... ), in %s (", block.text);
      roms.emplace_back();
      if (!rom_block(s, key_name, &roms.back())) return false;
    } else if (name) {
      if (value.kind == T_OPEN) return fail_line(s, value.line, "name is a block, not a value");
      if (named) return fail_line(s, key.line, "name given twice in %s (", block.text);
      decode(value.text.start, value.text.length, false, s.game, sizeof s.game);
      named = true;
    } else if (value.kind == T_OPEN && !skip_block(s, key_name, 2)) {
      return false;
    }
  }
  if (!named) return fail_line(s, block.line, "%s ( without a name", block.text);
  if (s.on_rom == nullptr) return true;
  for (pending_rom &p : roms) {
    p.rom.game = s.game;
    p.rom.name = p.named ? p.name.c_str() : nullptr;
    s.on_rom(s.context, p.rom);
  }
  return true;
}

// Reads the header block (clrmamepro ( ... )) whose "(" has been read.
bool header_block(scan &s, const block_name &block) {
  token key = {}, value = {};
  for (;;) {
    if (!next_token(s, &key)) return false;
    if (key.kind == T_CLOSE) return true;
    if (key.kind != T_WORD) return not_a_key(s, key, block);
    block_name key_name = name_of(key);
    char *field = nullptr;
    if (s.header != nullptr && is(key.text, "name")) field = s.header->name;
    if (s.header != nullptr && is(key.text, "version")) field = s.header->version;
    if (!value_of(s, key_name, &value)) return false;
    if (value.kind == T_OPEN) {
      if (!skip_block(s, key_name, 2)) return false;
    } else if (field != nullptr) {
      decode(value.text.start, value.text.length, false, field, DAT_NAME_SIZE);
    }
  }
}

// Reads a clrmamepro DAT from s.p to its end: blocks, each a word and
// "(": the header, games (or machines), and others, which are skipped.
bool read_clrmamepro(scan &s) {
  token t = {};
  for (;;) {
    if (!next_token(s, &t)) return false;
    if (t.kind == T_END) return true;
    if (t.kind == T_CLOSE) return fail_line(s, t.line, "\")\" closes nothing");
    if (t.kind == T_OPEN) return fail_line(s, t.line, "\"(\" without a word before it");
    if (t.kind == T_STRING)
      return fail_line(s, t.line, "\"%.*s\" outside a block", shown(t.text), t.text.start);
    block_name block = name_of(t);
    bool header = is(t.text, "clrmamepro");
    bool game = is(t.text, "game") || is(t.text, "machine");
    bool rom = is(t.text, "rom");
    if (!next_token(s, &t)) return false;
    if (t.kind != T_OPEN)
      return fail_line(s, block.line, "%s outside a block: a block is a word and ( ... )",
                       block.text);
    if (rom) return fail_line(s, block.line, "rom ( outside a game");
    bool read = header ? header_block(s, block)
                : game ? game_block(s, block)
                       : skip_block(s, block, 1);
    if (!read) return false;
  }
}

// ------------------------------------------------------ what the file is --

// Returns true when the first bytes are UTF-16: a byte-order mark, or
// ASCII with a NUL byte beside each character.
bool utf16(const unsigned char *b, size_t n) {
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) return true;
  return n >= 4 && ((b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0) ||
                    (b[0] == 0 && b[1] != 0 && b[2] == 0 && b[3] != 0));
}

enum format { FORMAT_XML, FORMAT_CLRMAMEPRO, FORMAT_REFUSED, FORMAT_FAILED };

// Returns the length of the word that begins at from and the white space
// after it, and the character that follows them (a clrmamepro DAT's first
// block has "(" there); 0 when the bytes up to end do not hold that
// character.
size_t block_start_length(const char *from, const char *end) {
  const char *c = from;
  while (c < end && has(*c, C_NAME))
    ++c;
  while (c < end && is_space(*c))
    ++c;
  return c < end ? static_cast<size_t>(c + 1 - from) : 0;
}

// Says what a file that is neither XML nor clrmamepro text is, from its
// first bytes at s.p: binary data, a tab-separated list, or what it begins with.
int refuse(scan &s) {
  if (!hold(s, DETECT)) return FORMAT_FAILED;
  size_t look = std::min(static_cast<size_t>(s.end - s.p), size_t{DETECT});
  if (memchr(s.p, '\0', look) != nullptr)
    return (fail(s, s.p, "binary data, not a DAT (DATs are text)"), FORMAT_REFUSED);
  const char *line_end = static_cast<const char *>(memchr(s.p, '\n', look));
  size_t line = static_cast<size_t>((line_end != nullptr ? line_end : s.p + look) - s.p);
  if (memchr(s.p, '\t', line) != nullptr) {
    fail(s, s.p, "a tab-separated list, not a DAT (Logiqx XML or clrmamepro text)");
    return FORMAT_REFUSED;
  }
  char begins[25];
  size_t shown_length = 0;
  for (const char *c = s.p;
       c < s.end && shown_length + 1 < sizeof begins && *c != '\n' && *c != '\r'; ++c)
    begins[shown_length++] = static_cast<char>(printable(static_cast<unsigned char>(*c)));
  begins[shown_length] = '\0';
  fail(s, s.p, "neither Logiqx XML nor clrmamepro text: it begins \"%s\"", begins);
  return FORMAT_REFUSED;
}

// Tells what the text is from how it begins, and moves past a UTF-8
// byte-order mark and the white space before the DAT. A file that is no
// DAT fails with what it is.
int detect(scan &s) {
  if (!hold(s, 4)) return FORMAT_FAILED;
  if (utf16(reinterpret_cast<const unsigned char *>(s.p), static_cast<size_t>(s.end - s.p)))
    return (fail_line(s, 1, "UTF-16 text: save it as UTF-8"), FORMAT_REFUSED);
  if (starts(s, s.p, "\xEF\xBB\xBF")) s.p += 3;
  for (;;) {
    skip_space(s);
    if (s.p < s.end || s.eof) break;
    if (!hold(s, s.lookahead)) return FORMAT_FAILED;
  }
  if (s.p == s.end) return (fail_line(s, 1, "an empty file"), FORMAT_REFUSED);
  if (*s.p == '<') return FORMAT_XML;
  if (has(*s.p, C_NAME_START)) {
    if (!hold_unit(s, block_start_length)) return FORMAT_FAILED;
    size_t length = block_start_length(s.p, s.end);
    if (length > 0 && s.p[length - 1] == '(') return FORMAT_CLRMAMEPRO;
  }
  return refuse(s);
}

long read_text(void *context, char *out, size_t room) {
  dat_text &text = *static_cast<dat_text *>(context);
  size_t n = text.left < room ? text.left : room;
  if (n > 0) memcpy(out, text.next, n);
  text.next += n;
  text.left -= n;
  return static_cast<long>(n);
}

} // namespace

dat_input dat_text_input(dat_text *text) { return dat_input{read_text, text, 0}; }

bool dat_game_boy_name(const char *name) {
  static const char *const extensions[] = {".gb", ".gbc", ".cgb", ".sgb"};
  size_t length = strlen(name);
  for (const char *ext : extensions) {
    size_t e = strlen(ext);
    if (length < e) continue;
    size_t i = 0;
    while (i < e) {
      char c = name[length - e + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != ext[i]) break;
      ++i;
    }
    if (i == e) return true;
  }
  return false;
}

int dat_match_rank(const dat_rom &rom, const dat_key &key, int *differs) {
  if (differs != nullptr) *differs = 0;
  if (!rom.has_size || !rom.has_crc32 || rom.size != key.size || rom.crc32 != key.crc32)
    return DAT_MATCH_NONE;
  if (rom.digests == 0) return DAT_MATCH_CRC32;
  int wrong = 0;
  if ((rom.digests & DAT_MD5) != 0 && memcmp(rom.md5, key.md5, MD5_SIZE) != 0) wrong |= DAT_MD5;
  if ((rom.digests & DAT_SHA1) != 0 && memcmp(rom.sha1, key.sha1, SHA1_SIZE) != 0)
    wrong |= DAT_SHA1;
  if ((rom.digests & DAT_SHA256) != 0 && memcmp(rom.sha256, key.sha256, SHA256_SIZE) != 0)
    wrong |= DAT_SHA256;
  if (differs != nullptr) *differs = wrong;
  return wrong != 0 ? DAT_MATCH_DIFFERS : DAT_MATCH_DIGESTS;
}

int dat_read(const dat_input &input, dat_rom_handler on_rom, void *context, dat_header *header,
             dat_result *result) {
  memset(result, 0, sizeof *result);
  if (header != nullptr) memset(header, 0, sizeof *header);
  scan s;
  s.input = &input;
  // A window holds twice what is held ahead at least, to go back to its size.
  s.size = input.window > 0 ? std::max(input.window, size_t{2 * LOOKAHEAD_MIN}) : size_t{WINDOW};
  s.lookahead = std::max(s.size / 4, size_t{LOOKAHEAD_MIN});
  s.window.resize(s.size);
  s.p = s.window.data();
  s.end = s.p;
  s.eof = false;
  s.line = 1;
  s.counted = s.p;
  s.on_rom = on_rom;
  s.context = context;
  s.header = header;
  s.result = result;
  s.depth = 0;
  s.root_seen = false;
  s.in_game = false;
  s.game[0] = '\0';
  s.field = FIELD_NONE;
  int format = detect(s);
  bool ok = format == FORMAT_XML          ? read_xml(s)
            : format == FORMAT_CLRMAMEPRO ? read_clrmamepro(s)
                                          : false;
  if (ok) result->outcome = DAT_NOT_FOUND;
  if (result->outcome == DAT_INPUT_ERROR) {
    result->line = 0;
    result->message[0] = '\0';
  }
  if (!ok && header != nullptr) memset(header, 0, sizeof *header);
  return result->outcome;
}

namespace {

// The search of one key over a scan: the best entry so far.
struct key_search {
  const dat_key *key;
  int best;
  int differs;
  int status;
  int line;
  char game[DAT_NAME_SIZE];
};

void consider(void *context, const dat_rom &rom) {
  key_search &search = *static_cast<key_search *>(context);
  int differs = 0;
  int match = dat_match_rank(rom, *search.key, &differs);
  // The first entry of the best kind wins.
  if (match > search.best) {
    search.best = match;
    search.differs = differs;
    search.status = rom.status;
    search.line = rom.line;
    snprintf(search.game, sizeof search.game, "%s", rom.game);
  }
}

} // namespace

int dat_scan_input(const dat_input &input, const dat_key *key, dat_result *result) {
  key_search search = {key, DAT_MATCH_NONE, 0, DAT_STATUS_NONE, 0, ""};
  int outcome = dat_read(input, key != nullptr ? consider : nullptr, &search, nullptr, result);
  if (outcome != DAT_NOT_FOUND || search.best == DAT_MATCH_NONE) return outcome;
  result->outcome = search.best == DAT_MATCH_DIFFERS ? DAT_DIGEST_DIFFERS : DAT_FOUND;
  result->status = search.status;
  result->differs = search.differs;
  result->line = search.line;
  snprintf(result->game, sizeof result->game, "%s", search.game);
  return result->outcome;
}

int dat_scan(const char *text, size_t size, const dat_key *key, dat_result *result) {
  dat_text whole = {text, size};
  return dat_scan_input(dat_text_input(&whole), key, result);
}
