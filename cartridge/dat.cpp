// SPDX-License-Identifier: MIT
// The DAT reader: a hand-written scan of the Logiqx XML subset No-Intro uses.
// Spans point into the text; nothing is copied but the names asked for.
#include "dat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

enum { MAX_DEPTH = 32, SHOWN_NAME = 32 };

struct span {
  const char *start;
  size_t length;
};

// The header's fields the scan keeps.
enum header_field { FIELD_NONE, FIELD_NAME, FIELD_VERSION };

struct scan {
  const char *text;
  const char *end;
  const char *p;
  dat_rom_handler on_rom;
  void *context;
  dat_header *header;
  dat_result *result;
  span open[MAX_DEPTH]; // the names of the open elements
  int depth;
  bool root_seen;
  bool in_game;
  span game_name;
  int field;               // the header field whose text is being read
  const char *field_start; // where its text starts
};

// The attributes of a <rom> the scan looks at, as their spans (start null: absent).
struct rom_attributes {
  span name, size, crc, md5, sha1, status;
};

// Returns the line (from 1) that the place at lies on.
int line_at(const scan &s, const char *at) { return dat_line(s.text, at); }

// Records a parse error found at the given place; returns false for the caller to pass on.
bool fail(scan &s, const char *at, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(s.result->message, sizeof s.result->message, format, args);
  va_end(args);
  s.result->outcome = DAT_PARSE_ERROR;
  s.result->line = line_at(s, at);
  return false;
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
enum { C_SPACE = 1, C_NAME_START = 2, C_NAME = 4, C_HEX = 8, C_VALUE_STOP = 16 };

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
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') k |= C_SPACE;
    if (letter || c == '_' || c == ':') k |= C_NAME_START | C_NAME;
    if (digit || c == '-' || c == '.') k |= C_NAME;
    if (c == '<' || c == '&' || c == '"' || c == '\'') k |= C_VALUE_STOP;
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
int shown(span name) {
  return name.length < size_t{SHOWN_NAME} ? static_cast<int>(name.length) : int{SHOWN_NAME};
}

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

// Parses 40 hex digits (already checked) into the bytes of a SHA-1.
void parse_sha1(span value, unsigned char *sha1) {
  for (int i = 0; i < SHA1_SIZE; ++i)
    sha1[i] = static_cast<unsigned char>(hex_value(value.start[2 * i]) << 4 |
                                         hex_value(value.start[2 * i + 1]));
}

// Checks a <rom>'s attributes and hands the entry to the scan's handler.
// Returns false on a bad value.
bool take_rom(scan &s, const char *tag, const rom_attributes &rom) {
  dat_rom entry = {};
  if (rom.size.start != nullptr && !parse_size(rom.size, &entry.size))
    return fail(s, rom.size.start, "size \"%.*s\" is not a number", shown(rom.size),
                rom.size.start);
  if (rom.crc.start != nullptr && !is_hex(rom.crc, 1, 8))
    return fail(s, rom.crc.start, "crc \"%.*s\" is not hex of up to 8 digits", shown(rom.crc),
                rom.crc.start);
  if (rom.md5.start != nullptr && !is_hex(rom.md5, 32, 32))
    return fail(s, rom.md5.start, "md5 \"%.*s\" is not 32 hex digits", shown(rom.md5),
                rom.md5.start);
  if (rom.sha1.start != nullptr && !is_hex(rom.sha1, 40, 40))
    return fail(s, rom.sha1.start, "sha1 \"%.*s\" is not 40 hex digits", shown(rom.sha1),
                rom.sha1.start);
  entry.status = DAT_STATUS_NONE;
  if (rom.status.start != nullptr) {
    if (is(rom.status, "verified"))
      entry.status = DAT_STATUS_VERIFIED;
    else if (is(rom.status, "baddump"))
      entry.status = DAT_STATUS_BADDUMP;
    else if (is(rom.status, "nodump"))
      entry.status = DAT_STATUS_NODUMP;
    else if (!is(rom.status, "good"))
      return fail(s, rom.status.start, "unknown status \"%.*s\"", shown(rom.status),
                  rom.status.start);
  }
  if (s.on_rom == nullptr) return true;
  entry.has_size = rom.size.start != nullptr;
  entry.has_crc32 = rom.crc.start != nullptr;
  if (entry.has_crc32) entry.crc32 = hex_number(rom.crc);
  entry.has_sha1 = rom.sha1.start != nullptr;
  if (entry.has_sha1) parse_sha1(rom.sha1, entry.sha1);
  entry.game = s.game_name.start;
  entry.game_length = s.game_name.length;
  entry.name = rom.name.start;
  entry.name_length = rom.name.length;
  entry.tag = tag;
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

// Reads a start tag from just after '<' up to and with its '>' or "/>",
// and acts on it. Sets *empty for a tag that closes itself.
bool start_tag(scan &s, const char *tag, bool *empty) {
  span name = read_name(s);
  if (name.length == 0) return fail(s, tag, "\"<\" without an element name");
  const span parent = s.depth > 0 ? s.open[s.depth - 1] : span{nullptr, 0};
  bool game = is(name, "game") || is(name, "machine");
  bool rom = is(name, "rom");
  if (s.depth == 0) {
    if (s.root_seen)
      return fail(s, tag, "<%.*s> after the end of <datafile>", shown(name), name.start);
    if (!is(name, "datafile"))
      return fail(s, tag, "<%.*s> where <datafile> should be", shown(name), name.start);
    s.root_seen = true;
  } else if (game && s.depth != 1) {
    return fail(s, tag, "<%.*s> inside <%.*s>", shown(name), name.start, shown(parent),
                parent.start);
  } else if (rom && !s.in_game) {
    return fail(s, tag, "<rom> outside a game");
  }

  rom_attributes attributes = {};
  span game_name = {nullptr, 0};
  for (;;) {
    const char *before = s.p;
    skip_space(s);
    if (s.p == s.end) return fail(s, tag, "unclosed tag <%.*s", shown(name), name.start);
    if (*s.p == '>' || starts(s, s.p, "/>")) break;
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
    if (game && is(attribute, "name"))
      slot = &game_name;
    else if (rom && is(attribute, "name"))
      slot = &attributes.name;
    else if (rom && is(attribute, "size"))
      slot = &attributes.size;
    else if (rom && is(attribute, "crc"))
      slot = &attributes.crc;
    else if (rom && is(attribute, "md5"))
      slot = &attributes.md5;
    else if (rom && is(attribute, "sha1"))
      slot = &attributes.sha1;
    else if (rom && is(attribute, "status"))
      slot = &attributes.status;
    if (slot != nullptr && !keep(s, slot, attribute, value)) return false;
  }
  *empty = *s.p == '/';
  s.p += *empty ? 2 : 1;

  if (game) {
    if (game_name.start == nullptr)
      return fail(s, tag, "<%.*s> without a name", shown(name), name.start);
    s.in_game = !*empty;
    s.game_name = game_name;
  }
  if (rom && !take_rom(s, tag, attributes)) return false;
  if (!*empty && s.depth == 2 && is(s.open[1], "header")) {
    s.field = is(name, "name") ? FIELD_NAME : is(name, "version") ? FIELD_VERSION : FIELD_NONE;
    s.field_start = s.p;
  }
  if (!*empty) {
    if (s.depth == MAX_DEPTH) return fail(s, tag, "elements nested more than %d deep", MAX_DEPTH);
    s.open[s.depth++] = name;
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
  span open = s.open[s.depth - 1];
  if (open.length != name.length || memcmp(open.start, name.start, name.length) != 0)
    return fail(s, tag, "</%.*s> where </%.*s> should be", shown(name), name.start, shown(open),
                open.start);
  --s.depth;
  if (s.depth == 1) s.in_game = false;
  if (s.depth == 2 && s.field != FIELD_NONE && s.header != nullptr) {
    char *out = s.field == FIELD_NAME ? s.header->name : s.header->version;
    size_t room = s.field == FIELD_NAME ? sizeof s.header->name : sizeof s.header->version;
    dat_decode(s.field_start, static_cast<size_t>(tag - s.field_start), out, room);
  }
  s.field = FIELD_NONE;
  return true;
}

// Moves past the text up to with the given end; returns false when it is missing.
bool skip_past(scan &s, const char *at, const char *stop, const char *what) {
  size_t n = strlen(stop);
  for (const char *c = s.p; static_cast<size_t>(s.end - c) >= n; ++c) {
    c = static_cast<const char *>(memchr(c, stop[0], static_cast<size_t>(s.end - c)));
    if (c == nullptr || static_cast<size_t>(s.end - c) < n) break;
    if (memcmp(c, stop, n) == 0) {
      s.p = c + n;
      return true;
    }
  }
  return fail(s, at, "unclosed %s", what);
}

// Moves past a <!DOCTYPE ...>, its quoted parts and its [ ] part included.
bool skip_doctype(scan &s, const char *at) {
  char quote = 0;
  int brackets = 0;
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
  return fail(s, at, "unclosed <!DOCTYPE");
}

// Handles the markup at s.p ('<'); returns false when it is not well formed.
bool markup(scan &s) {
  const char *at = s.p;
  bool empty = false;
  // Most markup is a start tag: it goes first.
  if (s.end - at > 1 && has(at[1], C_NAME_START)) {
    ++s.p;
    return start_tag(s, at, &empty);
  }
  if (starts(s, at, "<!--")) {
    s.p += 4;
    return skip_past(s, at, "-->", "comment");
  }
  if (starts(s, at, "<?")) {
    s.p += 2;
    return skip_past(s, at, "?>", "<?...?>");
  }
  if (starts(s, at, "<![CDATA[")) {
    if (s.depth == 0) return fail(s, at, "CDATA outside the datafile");
    s.p += 9;
    return skip_past(s, at, "]]>", "CDATA section");
  }
  if (starts(s, at, "<!DOCTYPE")) {
    if (s.root_seen) return fail(s, at, "<!DOCTYPE after the root element");
    s.p += 9;
    return skip_doctype(s, at);
  }
  if (starts(s, at, "<!")) return fail(s, at, "unknown markup \"<!\"");
  if (starts(s, at, "</")) {
    s.p += 2;
    return end_tag(s, at);
  }
  ++s.p;
  return start_tag(s, at, &empty);
}

// Moves past character data up to the next '<', checking its entities.
bool character_data(scan &s) {
  const char *stop = static_cast<const char *>(memchr(s.p, '<', static_cast<size_t>(s.end - s.p)));
  if (stop == nullptr) stop = s.end;
  if (s.depth == 0) {
    for (; s.p < stop; ++s.p) {
      if (!is_space(*s.p)) return fail(s, s.p, "text outside the datafile");
    }
    return true;
  }
  // An entity never holds a '<', so checking one never passes stop.
  while (const char *amp =
             static_cast<const char *>(memchr(s.p, '&', static_cast<size_t>(stop - s.p)))) {
    s.p = amp;
    if (!pass_entity(s)) return false;
  }
  s.p = stop;
  return true;
}

} // namespace

int dat_line(const char *text, const char *at) {
  int line = 1;
  for (const char *c = text; c < at; ++c) {
    c = static_cast<const char *>(memchr(c, '\n', static_cast<size_t>(at - c)));
    if (c == nullptr) break;
    ++line;
  }
  return line;
}

void dat_decode(const char *start, size_t length, char *out, size_t room) {
  size_t used = 0;
  size_t boundary = 0; // where the character being added starts
  bool cut = false;
  const char *stop = start + length;
  for (const char *c = start; c < stop;) {
    char piece[4];
    size_t n = 1;
    unsigned long code = 0;
    size_t entity = *c == '&' ? read_entity(c, stop, &code) : 0;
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

int dat_match_rank(const dat_rom &rom, const dat_key &key) {
  if (!rom.has_size || !rom.has_crc32 || rom.size != key.size || rom.crc32 != key.crc32)
    return DAT_MATCH_NONE;
  if (!rom.has_sha1) return DAT_MATCH_CRC32;
  return memcmp(rom.sha1, key.sha1, SHA1_SIZE) == 0 ? DAT_MATCH_SHA1 : DAT_MATCH_SHA1_DIFFERS;
}

int dat_read(const char *text, size_t size, dat_rom_handler on_rom, void *context,
             dat_header *header, dat_result *result) {
  memset(result, 0, sizeof *result);
  if (header != nullptr) memset(header, 0, sizeof *header);
  scan s = {};
  s.text = text;
  s.end = text + size;
  s.p = text;
  s.on_rom = on_rom;
  s.context = context;
  s.header = header;
  s.result = result;
  if (starts(s, s.p, "\xEF\xBB\xBF")) s.p += 3;
  bool ok = true;
  while (ok && s.p < s.end)
    ok = *s.p == '<' ? markup(s) : character_data(s);
  if (ok && s.depth > 0) {
    span open = s.open[s.depth - 1];
    ok = fail(s, s.end, "the file ends inside <%.*s>", shown(open), open.start);
  }
  if (ok && !s.root_seen) ok = fail(s, s.end, "no <datafile> element");
  if (!ok) return result->outcome;
  result->outcome = DAT_NOT_FOUND;
  return result->outcome;
}

namespace {

// The search of one key over a scan: the best entry so far.
struct key_search {
  const dat_key *key;
  const char *text;
  int best;
  dat_rom entry;
};

void consider(void *context, const dat_rom &rom) {
  key_search &search = *static_cast<key_search *>(context);
  int match = dat_match_rank(rom, *search.key);
  // The first entry of the best kind wins.
  if (match > search.best) {
    search.best = match;
    search.entry = rom;
  }
}

} // namespace

int dat_scan(const char *text, size_t size, const dat_key *key, dat_result *result) {
  key_search search = {key, text, DAT_MATCH_NONE, {}};
  if (dat_read(text, size, key != nullptr ? consider : nullptr, &search, nullptr, result) ==
      DAT_PARSE_ERROR) {
    result->status = DAT_STATUS_NONE;
    result->game[0] = '\0';
    return result->outcome;
  }
  if (search.best == DAT_MATCH_NONE) return result->outcome;
  result->outcome = search.best == DAT_MATCH_SHA1_DIFFERS ? DAT_SHA1_DIFFERS : DAT_FOUND;
  result->status = search.entry.status;
  result->line = dat_line(text, search.entry.tag);
  dat_decode(search.entry.game, search.entry.game_length, result->game, sizeof result->game);
  return result->outcome;
}
