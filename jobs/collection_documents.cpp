// SPDX-License-Identifier: MIT
// The JSON documents of the collection's results. Times are both the
// seconds since 1970 ("at") and the local time as the text shows it
// ("time").
#include "collection_jobs.h"

#include "documents.h"

using nlohmann::json;

namespace {

// Returns text, or null for "".
json text_or_null(const std::string &text) { return text.empty() ? json(nullptr) : json(text); }

// Builds the object both the list and the show document start from. The show adds its own keys to
// it, so this must stay a JSON object.
json row_json(const catalogue_row &r) {
  // Stays null when last_at is 0, so a reader tests this one key instead of looking for empty
  // fields inside it.
  json last = nullptr;
  if (r.last_at != 0) {
    last = json{{"at", static_cast<long long>(r.last_at)},
                {"time", collection_time(r.last_at)},
                {"kind", r.last_kind},
                {"verdict", text_or_null(r.last_verdict)},
                {"status", r.last_status}};
  }
  return json{
      {"id", r.id},   {"name", r.name},   {"title", r.title},  {"sha1", text_or_null(r.sha1)},
      {"last", last}, {"saves", r.saves}, {"events", r.events}};
}

// A negative size means none was recorded and becomes null: a report, stored with -1, gives null,
// while an empty file gives 0. Whether the file is there is the caller's to find out; nothing here
// touches the disk.
json file_json(const catalogue_file &f, bool present) {
  return json{{"role", f.role},
              {"path", f.path},
              {"size", f.size >= 0 ? json(f.size) : json(nullptr)},
              {"sha1", text_or_null(f.sha1)},
              {"present", present}};
}

// The flags in present run parallel to e.files, in the same order.
json entry_json(const catalogue_entry &e, const std::vector<bool> &present) {
  json parts = json::array(), files = json::array();
  for (const catalogue_part &p : e.parts)
    parts.push_back(json{{"what", p.what},
                         {"verdict", text_or_null(p.verdict)},
                         {"reads", p.reads},
                         {"kept", p.agreed}});
  // The length is tested before the flag is read, since reading past the end of a vector is
  // undefined. With three files and two flags, the third file is told as not present.
  for (size_t i = 0; i < e.files.size(); ++i)
    files.push_back(file_json(e.files[i], i < present.size() && present[i]));
  return json{{"at", static_cast<long long>(e.at)},
              {"time", collection_time(e.at)},
              {"kind", e.kind},
              {"front_end", e.front_end},
              {"folder", e.folder},
              {"report", text_or_null(e.report)},
              {"status", e.status},
              {"verdict", text_or_null(e.verdict)},
              {"parts", parts},
              {"files", files},
              {"restored", text_or_null(e.restored)},
              {"backup", text_or_null(e.backup)}};
}

} // namespace

// With no catalogue made yet, the rows are empty and "cartridges" is [], not null, beside the path
// where the catalogue would be.
json collection_list_document(const collection_list &out) {
  json rows = json::array();
  for (const catalogue_row &r : out.rows)
    rows.push_back(row_json(r));
  return json{{"catalogue", out.catalogue}, {"cartridges", rows}};
}

// Needs one element in out.present for each event and one in out.versions_present for each
// version, as both are indexed unchecked. run_collection_show fills them in step with the history
// when it finds a single cartridge.
json collection_show_document(const collection_show &out) {
  const catalogue_history &h = out.history;
  json cartridge = row_json(h.cartridge);
  const catalogue_cartridge &c = h.header;
  // A checksum of -1 means that no ROM's check gave one, and becomes null; 0 is a checksum like
  // another and stays a number.
  cartridge["header"] =
      json{{"title", c.title},
           {"type", c.type},
           {"rom_code", c.rom_code},
           {"ram_code", c.ram_code},
           {"header_checksum", c.header_checksum >= 0 ? json(c.header_checksum) : json(nullptr)},
           {"global_checksum", c.global_checksum >= 0 ? json(c.global_checksum) : json(nullptr)}};
  cartridge["game"] = text_or_null(c.game);
  cartridge["dat"] = text_or_null(c.dat);
  json events = json::array(), saves = json::array();
  for (size_t i = 0; i < h.events.size(); ++i)
    events.push_back(entry_json(h.events[i], out.present[i]));
  for (size_t i = 0; i < h.versions.size(); ++i) {
    const catalogue_version_row &v = h.versions[i];
    saves.push_back(json{{"sha1", v.sha1},
                         {"size", v.size},
                         {"at", static_cast<long long>(v.first_seen)},
                         {"time", collection_time(v.first_seen)},
                         {"path", v.path},
                         {"present", out.versions_present[i]}});
  }
  return json{{"cartridge", cartridge}, {"events", events}, {"saves", saves}};
}

// Each game name of the DATs is in just one of the two lists, so their sizes add up to "games": 3
// had and 7 missing make 10. "have" and "miss" are counts, "had" and "missing" the names.
json collection_missing_document(const collection_missing &out) {
  json dats = json::array();
  for (const kept_dat &d : out.dats)
    dats.push_back(dat_json(d));
  return json{{"dats", dats},
              {"games", out.have.size() + out.missing.size()},
              {"have", out.have.size()},
              {"miss", out.missing.size()},
              {"had", out.have},
              {"missing", out.missing}};
}

// "files" can exceed the three lists together, because a save matched to its ROM goes into none of
// them: a new ROM with two saves gives 3 files and one name in "recorded".
json collection_import_document(const collection_import &out) {
  return json{{"files", out.verified.files.size()},
              {"recorded", out.recorded},
              {"known", out.known},
              {"unmatched", out.unmatched}};
}

// The digest and size are those the catalogue recorded, not those found now, so a changed file
// still shows its old SHA-1 and only "state" tells of the change.
json collection_check_document(const collection_check &out) {
  json files = json::array();
  for (const collection_checked &c : out.files)
    files.push_back(json{{"path", c.file.path},
                         {"sha1", c.file.sha1},
                         {"size", c.file.size >= 0 ? json(c.file.size) : json(nullptr)},
                         {"state", collection_state_word(c.state)}});
  // Files in order have no count of their own: they are what remains of "files" after these three.
  return json{{"files", files},
              {"missing", out.missing},
              {"changed", out.changed},
              {"unreadable", out.unreadable}};
}
