// SPDX-License-Identifier: MIT
// The JSON documents: one function per value, the words of the text blocks
// given as codes a script can compare.
#include "documents.h"

#include "cartridge_header.h"

#include <cstdio>
#include <string>

using nlohmann::json;

namespace {

// Both ROM kinds give "rom", so a ROM too short for its header shows only in which other keys
// verify_json writes. A kind without a case, VERIFY_UNREADABLE among them, gives a null pointer,
// which word() turns into JSON null.
const char *kind_word(int kind) {
  switch (kind) {
  case VERIFY_ROM:
  case VERIFY_SHORT_ROM:
    return "rom";
  case VERIFY_SAVE:
    return "save";
  case VERIFY_OTHER:
    return "other";
  default:
    return nullptr;
  }
}

const char *size_word(int check) {
  // The check indexes the table directly, so it must be 0 to 5 and the words must stay in the
  // order of the size check's values. A new value needs its word at the same position.
  static const char *const words[] = {"as_header", "short",           "longer",
                                      "unknown",   "larger_than_any", "shorter_than_header"};
  return words[check];
}

const char *check_word(int check) {
  static const char *const words[] = {"not_checked", "ok", "differs"};
  return words[check];
}

const char *status_word(int status) {
  // Status 0 has no word: its null pointer reaches the document as JSON null through word() in
  // database_of.
  static const char *const words[] = {nullptr, "verified", "baddump", "nodump"};
  return words[status];
}

// An entry whose digests differ is named by the first of them that does,
// SHA-1 first, as before the DATs gave the others.
const char *outcome_word(int outcome, int differs) {
  switch (outcome) {
  case DAT_FOUND:
    return "found";
  case DAT_DIGEST_DIFFERS:
    // SHA-256 is the fallback and is not tested: it is named when neither the SHA-1 nor the MD5
    // bit is set. With MD5 and SHA-256 both differing the word is "md5_differs"; the full set is
    // given by differing().
    return (differs & DAT_SHA1) != 0  ? "sha1_differs"
           : (differs & DAT_MD5) != 0 ? "md5_differs"
                                      : "sha256_differs";
  default:
    return "not_found";
  }
}

// The names of the digests that differ, as the JSON gives them.
json differing(int differs) {
  // Starting from an explicit array makes "no digest differs" come out as [], where a default json
  // value would come out as null.
  json names = json::array();
  if ((differs & DAT_MD5) != 0) names.push_back("md5");
  if ((differs & DAT_SHA1) != 0) names.push_back("sha1");
  if ((differs & DAT_SHA256) != 0) names.push_back("sha256");
  return names;
}

// A text, or null for a word that is not there.
json word(const char *text) { return text != nullptr ? json(text) : json(nullptr); }

// A number of bytes, or null for -1 (unknown).
json bytes(int64_t n) { return n >= 0 ? json(n) : json(nullptr); }

// Bytes as lower-case hex, two digits each.
std::string hex_of(const unsigned char *bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    // The high half goes first, so byte 0x0A becomes "0a". The bytes being unsigned keeps the
    // shifted index within 0 to 15.
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

// Shared by verify_json and header_json, so a header found in a file and one sent by the reader
// carry the same keys; each caller then adds its own extra one. The RAM size depends on the
// cartridge type as well as on the code, and a negative size from either lookup becomes null
// through bytes().
json header_of(const char *title, int type, int rom_code, int ram_code) {
  return json{{"title", title},
              {"type", type},
              {"type_name", cartridge_type_name(type)},
              {"rom_code", rom_code},
              {"rom_size", bytes(cartridge_rom_bytes(rom_code))},
              {"rom_size_name", rom_size_name(rom_code, type)},
              {"ram_code", ram_code},
              {"ram_size", bytes(cartridge_ram_bytes(ram_code, type))},
              {"ram_size_name", ram_size_name(ram_code, type)}};
}

json checks_of(const verify_result &r) {
  json checks = {{"size", size_word(r.size_check)}};
  // A short ROM gets the size check alone: the keys below are left out of its object, not set to
  // null.
  if (r.kind != VERIFY_ROM) return checks;
  checks["header_size"] = bytes(r.header_size);
  checks["loop"] = r.loop != 0 ? json(r.loop) : json(nullptr);
  checks["boot_logo"] = check_word(r.logo);
  checks["boot_logo_bytes"] = hex_of(r.logo_bytes, sizeof r.logo_bytes);
  checks["header_checksum"] = {{"outcome", check_word(r.header_checksum)},
                               {"computed", r.header_computed},
                               {"stored", r.header_stored}};
  // A sum that was not run gives a null computed value, so a script cannot take a leftover number
  // for a result. The stored value is given either way.
  checks["global_checksum"] = {
      {"outcome", check_word(r.global_checksum)},
      {"computed", r.global_checksum != CHECK_NOT_RUN ? json(r.global_computed) : json(nullptr)},
      {"stored", r.global_stored}};
  return checks;
}

json database_of(const verify_result &r) {
  json db = {{"outcome", outcome_word(r.db_outcome, r.db_differs)}};
  // An entry that was not found leaves the outcome as the only key; a reader of the document must
  // not expect the others as null.
  if (r.db_outcome == DAT_NOT_FOUND) return db;
  // The differing bits count only when the outcome says a digest differs; for a found entry the
  // list is forced empty whatever db_differs holds.
  db["differs"] = differing(r.db_outcome == DAT_DIGEST_DIFFERS ? r.db_differs : 0);
  db["game"] = r.game;
  db["rom"] = r.rom_name.empty() ? json(nullptr) : json(r.rom_name);
  db["status"] = word(status_word(r.db_status));
  db["good"] = r.db_good;
  db["dat"] = {{"name", r.dat_name.empty() ? json(nullptr) : json(r.dat_name)},
               {"version", r.dat_version.empty() ? json(nullptr) : json(r.dat_version)},
               {"file", r.dat_file}};
  return db;
}

} // namespace

namespace {

// The word of a read's result by its size: whole, short of the header's
// size, or longer (the documents' own words, which scripts read).
const char *result_word(transfer_result result, size_t size, long long expected) {
  // This test comes first, so a short transfer is "short" whatever its size.
  if (result == TRANSFER_SHORT) return "short";
  // A negative expected size means there is nothing to compare with, and the read counts as
  // "whole". The cast keeps the comparison signed. With 32768 expected, 32769 bytes are "longer"
  // and 32768 are "whole".
  return expected >= 0 && static_cast<long long>(size) > expected ? "longer" : "whole";
}

// The word of what ended a part's reading, null for nothing.
json failure_word(const part_reads &part) {
  // Only these two fates give an object. A part not read has "not_read" as its reason in place of
  // the transfer's word, while the message is failure_said for both.
  if (part.fate != PART_FAILED && part.fate != PART_NOT_READ) return nullptr;
  const char *word = transfer_result_word(part.failure.result);
  return json{{"reason", part.fate == PART_NOT_READ ? "not_read" : word},
              {"message", part.failure_said}};
}

// The object of the file that was at a part's name, null for none.
json earlier_json(const earlier_file &e, bool rom) {
  if (e.outcome == EARLIER_NONE) return nullptr;
  // Any outcome other than same or moved, once none is ruled out above, is given as "kept".
  const char *outcome = e.outcome == EARLIER_SAME    ? "same"
                        : e.outcome == EARLIER_MOVED ? "moved"
                                                     : "kept";
  return json{{"file", e.file},
              {"outcome", outcome},
              {"verdict", rom ? word(verdict_word(e.verdict)) : json(nullptr)},
              {"database", rom ? json(e.matched) : json(nullptr)},
              {"moved_to", e.moved_to.empty() ? json(nullptr) : json(e.moved_to)}};
}

} // namespace

json part_json(const part_reads &part, const part_kept &kept, const verify_result *check) {
  json results = json::array();
  // Results and reads run in parallel: entry i of each belongs to the same read, so both must have
  // the same length.
  for (size_t i = 0; i < part.results.size(); ++i)
    results.push_back(result_word(part.results[i], part.reads[i].size(), part.expected));
  read_differences differ = differences_of(part.reads, 8);
  // The bank size is also written into the document, so that a script can turn a bank number back
  // into an offset.
  long long bank_size = part.kind == TRANSFER_ROM ? ROM_BANK_BYTES : SAVE_BANK_BYTES;
  json banks = json::array();
  for (const bank_difference &bank : differences_by_bank(part.reads, bank_size))
    banks.push_back({{"bank", bank.bank}, {"count", bank.count}, {"first", bank.first}});
  bool agreed = part.fate == PART_AGREED;
  // The chosen index is used only when the reads agreed, since only then does it name a read. -1
  // stands for no uniform byte, which leaves 0 as a real value: a save filled with zeros gives 0,
  // not null.
  int uniform = agreed && part.kind == TRANSFER_SAVE
                    ? uniform_byte(part.reads[static_cast<size_t>(part.chosen)])
                    : -1;
  json checked = check != nullptr ? verify_json(*check) : json(nullptr);
  // A check names only a file that was written.
  if (check != nullptr && kept.files.empty()) checked["file"] = nullptr;
  // Read numbers count from 1 in the document and from 0 in the code: a chosen index of 1 gives a
  // kept_read of 2. A negative agrees_with becomes null.
  return json{{"reads", part.reads.size()},
              {"results", results},
              {"agreed", agreed},
              {"kept_read", agreed ? json(part.chosen + 1) : json(nullptr)},
              {"agrees_with", part.agrees_with >= 0 ? json(part.agrees_with + 1) : json(nullptr)},
              {"good_read", part.good_read},
              {"differences",
               {{"count", differ.count},
                {"offsets", differ.offsets},
                {"bank_size", bank_size},
                {"banks", banks}}},
              {"failure", failure_word(part)},
              {"files", kept.files},
              {"bad", kept.bad},
              {"earlier", earlier_json(kept.earlier, part.kind == TRANSFER_ROM)},
              {"uniform", uniform >= 0 ? json(uniform) : json(nullptr)},
              {"check", checked}};
}

// The kind decides which keys exist. An unreadable file has its error in place of size and
// digests, a full ROM adds header and checks, a short ROM adds checks only. Database, verdict,
// reasons and renames are written for every kind. part_json, verify_document and verify_text_file
// all build on this object, so a key changed here changes in each of them.
json verify_json(const verify_result &r) {
  json file = {{"file", r.name}, {"kind", word(kind_word(r.kind))}};
  if (r.kind == VERIFY_UNREADABLE) {
    file["error"] = r.error;
  } else {
    file["size"] = r.size;
    // Eight hex digits and the terminating zero. The padding keeps the width fixed: 0x1a2b is
    // written as "00001a2b".
    char crc[9];
    snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(r.crc32));
    file["crc32"] = crc;
    file["md5"] = r.md5;
    file["sha1"] = r.sha1;
    file["sha256"] = r.sha256;
  }
  if (r.kind == VERIFY_ROM) {
    file["header"] = header_of(r.title, r.type, r.rom_code, r.ram_code);
    file["header"]["colour_flag"] = r.colour_flag;
  }
  if (r.kind == VERIFY_ROM || r.kind == VERIFY_SHORT_ROM) file["checks"] = checks_of(r);
  // Null means the file was not looked up; a lookup that found nothing is an object whose outcome
  // is "not_found".
  file["database"] = r.looked_up ? database_of(r) : json(nullptr);
  file["verdict"] = word(verdict_word(r.verdict));
  file["reasons"] = r.reasons;
  json renames = json::array();
  for (const verify_rename &rename : r.renames) {
    renames.push_back({{"from", rename.from},
                       {"to", rename.to},
                       {"done", rename.done},
                       {"error", rename.error.empty() ? json(nullptr) : json(rename.error)}});
  }
  file["renames"] = renames;
  return file;
}

json header_json(const header_info &header) {
  json h = header_of(header.title_line.c_str(), header.type, header.rom_code, header.ram_code);
  h["lines"] = header.lines;
  return h;
}

json port_json(const rs232_port_record &port) {
  // Tests the first character, so the pointer must not be null; an empty text becomes null.
  auto text = [](const char *s) { return s[0] != '\0' ? json(s) : json(nullptr); };
  static const char *const kinds[] = {nullptr, "usb_serial", "usb_cdc"};
  // Both numbers come from the same index, one counted from 1 and one from 0: index 2 gives
  // menu_port 3 and config_index 2. A negative index makes both null.
  return json{{"name", port.name},
              {"menu_port", port.index >= 0 ? json(port.index + 1) : json(nullptr)},
              {"config_index", port.index >= 0 ? json(port.index) : json(nullptr)},
              {"set_by", text(port.set_by)},
              {"kind", word(kinds[port.kind])},
              {"description", text(port.description)},
              {"usb_id", text(port.usb_id)},
              {"maker", text(port.maker)},
              {"product", text(port.product)},
              {"driver", text(port.driver)},
              {"stable", text(port.stable)},
              {"group", text(port.group)},
              {"present", port.present},
              {"accessible", port.accessible}};
}

json dat_json(const kept_dat &dat) {
  const dat_header &h = dat.header;
  return json{{"name", h.name[0] != '\0' ? json(h.name) : json(nullptr)},
              {"version", h.version[0] != '\0' ? json(h.version) : json(nullptr)},
              {"entries", dat.entries},
              {"file", dat.path}};
}

std::string json_text(const json &document) {
  // Indents by two spaces and leaves UTF-8 unescaped. The replace handler matters because the
  // library's default one reports invalid UTF-8 as an error. nested_text must pass the same
  // arguments, or the pieced text of a verify stops matching this one.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

json header_document(const header_outcome &out) { return header_json(out.found.header); }

// The check is passed on only when the checked flag says it holds something; otherwise part_json
// gets a null pointer and writes null.
json dump_document(const dump_outcome &out) {
  return json{{"port", out.found.port.name},
              {"rate", out.found.port.baud},
              {"header", header_json(out.found.header)},
              {"dump", part_json(out.part, out.kept, out.checked ? &out.check : nullptr)}};
}

json backup_document(const backup_outcome &out) {
  // The ROM is the first part and the save, if there is one, the second; the list must hold at
  // least one part.
  const backup_part &rom = out.parts.front();
  // Null only for a cartridge without save RAM: a save not read says why.
  const backup_part *save = out.parts.size() > 1 ? &out.parts[1] : nullptr;
  return json{{"port", out.found.port.name},
              {"rate", out.found.port.baud},
              {"header", header_json(out.found.header)},
              {"rom", part_json(rom.reads, rom.kept, rom.checked ? &rom.check : nullptr)},
              {"save", save != nullptr ? part_json(save->reads, save->kept,
                                                   save->checked ? &save->check : nullptr)
                                       : json(nullptr)},
              {"report", out.reported ? json(out.report) : json(nullptr)},
              {"files", out.files}};
}

json restore_document(const restore_outcome &out) {
  // Null means the save was not read back. A read-back without differences gives a count of 0 and
  // a null first offset, and only that makes "verified" true below.
  json differ = out.read_back ? json{{"count", out.differ},
                                     {"first", out.first >= 0 ? json(out.first) : json(nullptr)}}
                              : json(nullptr);
  // The key "written" holds how much went out, null if writing did not begin; whether it was
  // completed is under "whole".
  return json{{"file", out.file},
              {"backup", out.backup.empty() ? json(nullptr) : json(out.backup)},
              {"written", out.began_write ? json(out.went_out) : json(nullptr)},
              {"whole", out.written},
              {"left_out", out.left_out},
              {"clock", out.clock},
              {"verified", out.read_back && out.differ == 0},
              {"differences", differ}};
}

namespace {

json summary_json(const verify_tally &t) {
  return json{{"files", t.files},           {"good", t.good},
              {"doubtful", t.doubtful},     {"bad", t.bad},
              {"unreadable", t.unreadable}, {"not_checked", t.not_checked}};
}

json dats_used_json(const std::vector<kept_dat> &dats) {
  json used = json::array();
  for (const kept_dat &d : dats)
    used.push_back(dat_json(d));
  return used;
}

json logo_json(const verify_outcome &out) {
  return out.logo.empty() ? json(nullptr) : json(out.logo);
}

// Returns the text of value as json_text writes it depth levels deep in a
// document: a string holds no line feed of its own, so each one there is
// the layout's.
std::string nested_text(const json &value, int depth) {
  std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
  // Depth 2 turns each line feed into a line feed and four spaces. The first line gets no indent
  // here, because the callers write what stands before it.
  std::string indent = "\n" + std::string(2 * static_cast<size_t>(depth), ' ');
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += indent;
    else
      out += c;
  }
  return out;
}

} // namespace

json verify_document(const verify_outcome &out) {
  json files = json::array();
  for (const verify_result &r : out.files)
    files.push_back(verify_json(r));
  // nlohmann::json sorts an object's keys, so the order written here is not the order in the text.
  // A key added here must also be added to the verify_text functions, at its sorted place.
  return json{{"files", files},
              {"summary", summary_json(out.tally)},
              {"dats", dats_used_json(out.dats)},
              {"logo", logo_json(out)}};
}

// The pieces follow the order json_text gives the document's keys: dats,
// files, logo, summary.
std::string verify_text_head(const std::vector<kept_dat> &dats) {
  // The array is opened with a line feed, which fits only when a file follows: json_text writes an
  // empty array as [].
  return "{\n  \"dats\": " + nested_text(dats_used_json(dats), 1) + ",\n  \"files\": [\n";
}

std::string verify_text_file(const verify_result &result, bool first) {
  // The comma is written before each later file and not after each one, so no piece needs to know
  // whether another follows.
  return (first ? "    " : ",\n    ") + nested_text(verify_json(result), 2);
}

std::string verify_text_end(const verify_outcome &out) {
  // Closes the array left open by the head, so it must come last, after at least one file's piece.
  return "\n  ],\n  \"logo\": " + nested_text(logo_json(out), 1) +
         ",\n  \"summary\": " + nested_text(summary_json(out.tally), 1) + "\n}\n";
}

json dat_list_document(const dat_list_result &out) {
  json list = json::array();
  for (const kept_dat &d : out.dats)
    list.push_back(dat_json(d));
  return json{{"folder", out.folder}, {"dats", list}};
}

json ports_document(const ports_outcome &out) {
  json list = json::array();
  for (const rs232_port_record &port : out.ports)
    list.push_back(port_json(port));
  // The rate is given only together with a configured port; without one both are null.
  bool named = !out.config_port.empty();
  return json{{"ports", list},
              {"config",
               {{"port", named ? json(out.config_port) : json(nullptr)},
                {"baud", named ? json(out.config_baud) : json(nullptr)}}}};
}

json folder_document(const folder_list &out) {
  return json{{"folder", out.folder},
              {"parent", out.parent.empty() ? json(nullptr) : json(out.parent)},
              {"folders", out.folders},
              {"files", out.files},
              {"more", out.more}};
}

json photos_document(const photos_outcome &out) {
  // Indexed by the slot's state, so the words must keep the order of its values.
  static const char *const states[] = {"photo", "deleted", "empty"};
  json slots = json::array();
  for (const photo_slot &p : out.slots) {
    // The place is counted from 1 in the document: place 0 is given as 1, and a negative one as
    // null.
    slots.push_back({{"slot", p.number},
                     {"state", states[p.state]},
                     {"place", p.place >= 0 ? json(p.place + 1) : json(nullptr)},
                     {"frame", p.frame},
                     {"file", p.file.empty() ? json(nullptr) : json(p.file)}});
  }
  return json{{"save", out.save},
              {"dump", out.dumped ? dump_document(out.dump) : json(nullptr)},
              {"slots", slots},
              {"album", out.album.empty() ? json(nullptr) : json(out.album)},
              {"files", out.files}};
}
