// SPDX-License-Identifier: MIT
// The page's requests, each a job of jobs/ and its result.
#include "api.h"

#include "backup_job.h"
#include "collection_jobs.h"
#include "dats.h"
#include "documents.h"
#include "dump_jobs.h"
#include "folders.h"
#include "guard.h"
#include "host.h"
#include "photos_job.h"
#include "restore_job.h"
#include "setup_jobs.h"
#include "verify.h"
#include "verify_job.h"
#include "words.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

using nlohmann::json;

namespace {

const char *const JSON_TYPE = "application/json; charset=utf-8";

// The most rows of a verify one request gets.
const long ROWS_PAGE_MAX = 1000;

// A job of the page run at once on the server's thread (the lists): its
// events go nowhere but for the page's words, and nothing stops it.
struct quick_run {
  page_words events;
  std::atomic<bool> never;
  job_context context;
  quick_run() : events(""), never(false), context{events, never, {}} {}
};

// The envelope of a result: its status and the lines it said.
json envelope(int status, const std::vector<std::string> &said) {
  return json{{"status", status}, {"said", said}};
}

// The fields of a POST's body, each checked as a verb checks its argument.
class fields {
public:
  explicit fields(const json &body) : body_(body) {}

  // Reads the text field name into out ("" when absent and not required).
  // Refuses another type, or a text that holds a NUL (no argument can).
  void text(const char *name, std::string *out, bool required) {
    if (!body_.contains(name)) {
      if (required) fail(std::string(name) + ": missing");
      return;
    }
    const json &value = body_[name];
    if (!value.is_string()) return fail(std::string(name) + ": not a text");
    *out = value.get<std::string>();
    if (out->find('\0') != std::string::npos) return fail(std::string(name) + ": holds a NUL");
    if (required && out->empty()) fail(std::string(name) + ": an empty value");
  }

  // Reads the number field name into out, from low to high.
  void number(const char *name, int *out, int low, int high) {
    if (!body_.contains(name)) return;
    const json &value = body_[name];
    if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high)
      return fail(std::string(name) + ": not a number from " + std::to_string(low) + " to " +
                  std::to_string(high));
    *out = value.get<int>();
  }

  void flag(const char *name, bool *out) {
    if (!body_.contains(name)) return;
    if (!body_[name].is_boolean()) return fail(std::string(name) + ": not true or false");
    *out = body_[name].get<bool>();
  }

  // Returns "" when every field read was good, else what was wrong first.
  const std::string &error() const { return error_; }

private:
  void fail(const std::string &why) {
    if (error_.empty()) error_ = why;
  }
  const json &body_;
  std::string error_;
};

// Reads the reader's port and rate of body over the defaults.
reader_choice reader_of(fields &f, const port_choice &defaults) {
  port_choice port = defaults;
  f.text("port", &port.name, false);
  f.number("baud", &port.baud, 0, 100000000);
  return reader_choice{port, nullptr};
}

// Reads which DATs a check uses: {"dat": "none"} for none, else those kept.
dat_choice dats_of(fields &f) {
  std::string dat;
  f.text("dat", &dat, false);
  return dat_choice{{}, dat == "none"};
}

// Returns the folder asked for, or the page's default one (made when it
// is missing, also when it is asked for by its name: the page offers it
// before it exists); "" after saying why there is none.
std::string folder_or_default(const std::string &asked, job_context &context) {
  if (!asked.empty() && asked != default_folder_path()) return asked;
  std::string folder;
  return default_folder(&folder, context) == EXIT_DONE ? folder : "";
}

json header_result(const reader_choice &reader, job_context &context) {
  header_outcome out = run_header(reader, context);
  json result = envelope(out.status, out.said);
  result["document"] = out.status == EXIT_DONE ? header_document(out) : json(nullptr);
  return result;
}

// The lines the command line shows of a part of a backup beside its
// document: its block, how its reads went, and what is wrong with it.
json part_lines(const backup_part &part) {
  bool block = part.checked && part.reads.fate != PART_DISAGREED;
  // A read the line or a Stop cut: how far it got.
  bool cut = part.reads.fate == PART_FAILED && part.reads.failure.bytes > 0;
  return json{{"what", part.what},
              {"cut_after", cut ? json(part.reads.failure.bytes) : json(nullptr)},
              {"reads", part.reads_words},
              {"problem", part.problem},
              {"verdict", block ? json(verdict_line(part.check)) : json(nullptr)},
              {"block", block ? json(verify_block(part.check)) : json(nullptr)}};
}

json backup_result(backup_request request, job_context &context) {
  request.folder = folder_or_default(request.folder, context);
  if (request.folder.empty()) return envelope(EXIT_USAGE, context.said);
  backup_outcome out = run_backup(request, context);
  record_backup(out, FRONT_END_PAGE, context);
  json result = envelope(out.status, context.said);
  // A folder typed that is not there: the page offers to make it.
  if (out.parts.empty() && !host_is_folder(request.folder.c_str()))
    result["missing_folder"] = request.folder;
  if (out.parts.empty()) return result;
  result["document"] = backup_document(out);
  json parts = json::array();
  for (const backup_part &part : out.parts)
    parts.push_back(part_lines(part));
  result["parts"] = parts;
  result["after"] = out.after;
  result["folder"] = request.folder;
  result["report_text"] = out.reported ? json(out.report_text) : json(nullptr);
  return result;
}

json restore_result(const restore_request &request, job_context &context) {
  restore_outcome out = run_restore(request, context);
  record_restore(out, FRONT_END_PAGE, context);
  json result = envelope(out.status, context.said);
  result["document"] = out.began ? restore_document(out) : json(nullptr);
  result["title"] = out.found.header_read ? json(out.found.header.title) : json(nullptr);
  return result;
}

// The events of a verify for the page: the job slot's, every one passed
// on, and each file checked kept as a row as it comes (the job keeps none).
class rows_kept : public job_events {
public:
  rows_kept(job_events &slot, verify_rows &rows) : slot_(slot), rows_(rows) {}
  void said(const std::string &line) override { slot_.said(line); }
  void transfer_began(const transfer_start &start) override { slot_.transfer_began(start); }
  void transfer_step(long long total) override { slot_.transfer_step(total); }
  void transfer_ended(const transfer_outcome &outcome) override { slot_.transfer_ended(outcome); }
  void backup_planned(const backup_plan &plan) override { slot_.backup_planned(plan); }
  std::string remedy(const job_remedy &remedy) override { return slot_.remedy(remedy); }
  void draining(const drain_progress &progress) override { slot_.draining(progress); }
  void part_kept(transfer_kind kind, const std::vector<std::string> &files) override {
    slot_.part_kept(kind, files);
  }
  bool confirm(const std::string &file, const std::string &title) override {
    return slot_.confirm(file, title);
  }
  void verify_began(const std::vector<kept_dat> &dats) override { slot_.verify_began(dats); }
  void checking(size_t done, size_t all) override { slot_.checking(done, all); }
  void file_checked(const verify_result &result, size_t done, size_t all) override {
    rows_.add(result);
    slot_.file_checked(result, done, all);
  }

private:
  job_events &slot_;
  verify_rows &rows_;
};

// The result of a verify without its files, which go into rows: the page
// fetches them in pages (/api/verify/rows), so that no event and no copy
// holds them all. A verify stopped keeps the rows of the files checked.
json verify_result_of(const verify_request &request, job_context &context, verify_rows *rows) {
  rows_kept events(context.events, *rows);
  job_context counted{events, context.cancel, {}, context.said_first, context.said_last};
  verify_outcome out = run_verify(request, counted);
  context.said_more = counted.said_more;
  json result = envelope(out.status, out.said);
  if (out.tally.files == 0) return result;
  json document = verify_document(out);
  document.erase("files");
  result["document"] = document;
  result["rows"] = rows->size();
  result["summary"] = tally_line(out.tally);
  return result;
}

// Returns the name of path without its folder.
std::string file_name_of(const std::string &path) {
  return path.substr(host_folder_length(path.c_str()));
}

json photos_result(photos_request request, job_context &context) {
  // The pictures go beside the save, unless the page names a folder.
  if (request.folder.empty())
    request.folder = request.save.substr(0, host_folder_length(request.save.c_str()));
  photos_outcome out = run_photos(request, context);
  record_photos(out, FRONT_END_PAGE, context);
  json result = envelope(out.status, context.said);
  if (!out.read) return result;
  result["document"] = photos_document(out);
  // What the page shows of each picture, written or not, and its slot
  // (GET /api/picture?n=SLOT draws it from the save): the album's photos
  // in its order, then the deleted ones.
  std::vector<const photo_slot *> shown;
  for (const photo_slot &p : out.slots)
    if (p.state == CAMERA_PHOTO) shown.push_back(&p);
  std::sort(shown.begin(), shown.end(),
            [](const photo_slot *a, const photo_slot *b) { return a->place < b->place; });
  for (const photo_slot &p : out.slots)
    if (p.state == CAMERA_DELETED) shown.push_back(&p);
  json pictures = json::array();
  for (const photo_slot *p : shown) {
    pictures.push_back({{"slot", p->number},
                        {"deleted", p->state == CAMERA_DELETED},
                        {"place", p->place >= 0 ? json(p->place + 1) : json(nullptr)},
                        {"frame", p->frame},
                        {"name", file_name_of(p->name)},
                        {"written", !p->file.empty()}});
  }
  result["pictures"] = pictures;
  result["looked"] = request.look_only;
  result["scale"] = request.scale;
  result["folder"] = request.folder;
  result["album_name"] =
      out.album_name.empty() ? json(nullptr) : json(file_name_of(out.album_name));
  return result;
}

// The events of a DAT brought by the page: each line said names the
// user's own file, not the place it waits in.
class upload_events : public job_events {
public:
  upload_events(job_events &to, const std::string &path, const std::string &name)
      : to_(to), path_(path), name_(name) {}
  void said(const std::string &line) override { to_.said(named(line)); }
  std::string remedy(const job_remedy &remedy) override { return to_.remedy(remedy); }
  std::string named(std::string line) const {
    for (size_t at = line.find(path_); at != std::string::npos; at = line.find(path_, at))
      line.replace(at, path_.size(), name_);
    return line;
  }

private:
  job_events &to_;
  std::string path_, name_;
};

json dat_add_reply(const std::string &path, job_context &outer) {
  upload_events events(outer.events, path, file_name_of(path));
  job_context context{events, outer.cancel, {}, outer.said_first, outer.said_last};
  dat_add_result out = run_dat_add({path}, false, context);
  outer.said_more = context.said_more;
  for (std::string &line : out.said)
    line = events.named(line);
  // What the page brought is kept in the DATs' folder now, or refused.
  host_remove(path.c_str());
  json result = envelope(out.status, out.said);
  json added = json::array();
  for (const kept_dat &dat : out.added)
    added.push_back(dat_json(dat));
  result["added"] = added;
  return result;
}

json dat_remove_reply(const std::string &name, job_context &context) {
  dat_remove_result out = run_dat_remove(name, context);
  json result = envelope(out.status, out.said);
  result["removed"] = out.removed.empty() ? json(nullptr) : json(out.removed);
  return result;
}

} // namespace

page_reply json_reply(int status, const json &document) {
  return page_reply{status, JSON_TYPE, json_text(document)};
}

page_reply refusal(int status, const std::string &line) {
  return json_reply(status, json{{"error", line}});
}

namespace {

// Answers the collection's routes: the list, a cartridge's history, and
// what a DAT kept has that the collection lacks.
page_reply collection_reply(const std::string &path, const std::string &target, quick_run &run) {
  bool given = false;
  if (path == "/api/collection") {
    collection_list out = run_collection_list(run.context);
    json result = envelope(out.status, out.said);
    result["document"] = collection_list_document(out);
    return json_reply(200, result);
  }
  if (path == "/api/collection/show") {
    collection_show out = run_collection_show(query_value(target, "key", &given), run.context);
    json result = envelope(out.status, out.said);
    result["document"] = out.found ? collection_show_document(out) : json(nullptr);
    return json_reply(200, result);
  }
  if (path == "/api/collection/missing") {
    // A DAT kept, by its file's name; the DATs kept when none is named.
    std::string dat = query_value(target, "dat", &given);
    dat_choice dats = {{}, false};
    if (!dat.empty()) {
      char data[PATH_SIZE], kept[PATH_SIZE];
      if (!plain_file_name(dat) || host_data_folder(data, sizeof data) != 0 ||
          host_join(data, "dats", kept, sizeof kept) != 0 ||
          host_join(kept, dat.c_str(), data, sizeof data) != 0)
        return refusal(400, "dat: not the name of a DAT kept");
      dats.files.push_back(data);
    }
    collection_missing out = run_collection_missing(dats, run.context);
    json result = envelope(out.status, out.said);
    result["document"] = out.status == EXIT_DONE ? collection_missing_document(out) : json(nullptr);
    return json_reply(200, result);
  }
  return refusal(404, "no such page: " + path);
}

} // namespace

bool is_list(const std::string &path) {
  return path == "/api/dats" || path == "/api/folders" ||
         path.compare(0, 15, "/api/collection") == 0;
}

page_reply list_reply(const std::string &target) {
  std::string path = target_path(target);
  quick_run run;
  if (path == "/api/dats") {
    dat_list_result out = run_dat_list(run.context);
    json result = envelope(out.status, out.said);
    result["document"] = out.folder.empty() ? json(nullptr) : dat_list_document(out);
    return json_reply(200, result);
  }
  if (path == "/api/folders") {
    bool given = false;
    std::string folder = query_value(target, "path", &given);
    folder = folder_or_default(folder, run.context);
    if (folder.empty()) return json_reply(200, envelope(EXIT_USAGE, run.context.said));
    folder_list out = run_folder_list(folder, run.context);
    json result = envelope(out.status, out.said);
    result["document"] = folder_document(out);
    return json_reply(200, result);
  }
  if (path.compare(0, 15, "/api/collection") == 0) return collection_reply(path, target, run);
  return refusal(404, "no such page: " + path);
}

page_api::page_api(job_slot &slot, const port_choice &port)
    : slot_(slot), port_(port), quit_(false) {}

page_reply page_api::handle(const page_request &request) {
  std::string path = target_path(request.target);
  if (request.method == "GET") return get(path, request.target);
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return refusal(400, "the request is not a JSON object");
  return post(path, body);
}

page_reply page_api::start(const std::string &kind, page_work work) {
  if (!slot_.start(kind, std::move(work))) return refusal(409, slot_.busy_line());
  return json_reply(202, json{{"job", kind}});
}

page_reply page_api::get(const std::string &path, const std::string &target) {
  if (path == "/api/state") {
    return json_reply(200, json{{"version", TOLLENBRIX_VERSION},
                                {"port", port_.name},
                                {"baud", port_.baud},
                                {"folder", default_folder_path()},
                                {"rates", port_rates()},
                                {"busy", slot_.busy()}});
  }
  if (path == "/api/ports") {
    page_words words("ports");
    ports_outcome out = run_ports(words);
    return json_reply(200, json{{"document", ports_document(out)}, {"lines", out.lines}});
  }
  if (path == "/api/verify/rows") return rows_page(target);
  if (path == "/api/picture") return picture(target);
  return refusal(404, "no such page: " + path);
}

page_reply page_api::picture(const std::string &target) {
  // Only a picture of the save the last job of the photos read is served,
  // drawn from that save as it is now: the page names the slot (0 for the
  // contact sheet), never a path.
  const json &last = slot_.last_result();
  if (slot_.last_kind() != "photos" || !last.contains("pictures"))
    return refusal(404, "no photos to show: show them first");
  std::string save = last["document"]["save"].get<std::string>();
  bool given = false, scaled = false;
  std::string n = query_value(target, "n", &given);
  std::string scale_text = query_value(target, "scale", &scaled);
  char *end = nullptr;
  long slot = strtol(n.c_str(), &end, 10);
  if (!given || n.empty() || *end != '\0' || slot < 0 || slot > CAMERA_SLOTS)
    return refusal(404, "no such picture: " + n);
  long scale = scaled ? strtol(scale_text.c_str(), &end, 10) : 1;
  if (scaled && (scale_text.empty() || *end != '\0' || scale < 1 || scale > 8))
    return refusal(400, "scale: not a number from 1 to 8");
  std::vector<unsigned char> png;
  std::string why;
  if (photos_picture(save, static_cast<int>(slot), static_cast<int>(scale), &png, &why) != 0)
    return refusal(404, why);
  return page_reply{200, "image/png", std::string(png.begin(), png.end())};
}

page_reply page_api::rows_page(const std::string &target) {
  if (slot_.last_kind() != "verify" || !rows_)
    return refusal(404, "no verify to show: run one first");
  bool given = false;
  long from = strtol(query_value(target, "from", &given).c_str(), nullptr, 10);
  std::string asked = query_value(target, "count", &given);
  long count = given ? strtol(asked.c_str(), nullptr, 10) : ROWS_PAGE_MAX;
  if (from < 0) from = 0;
  if (count < 0 || count > ROWS_PAGE_MAX) count = ROWS_PAGE_MAX;
  std::string text;
  if (!rows_->page(static_cast<size_t>(from), static_cast<size_t>(count), &text))
    return refusal(500, "the rows of the verify cannot be read back: run it again");
  return page_reply{200, JSON_TYPE, text};
}

page_reply page_api::post(const std::string &path, const json &body) {
  fields f(body);
  if (path == "/api/header") {
    reader_choice reader = reader_of(f, port_);
    if (!f.error().empty()) return refusal(400, f.error());
    return start("header", [reader](job_context &c) { return header_result(reader, c); });
  }
  if (path == "/api/backup") {
    backup_request request = {reader_of(f, port_), "", dats_of(f), 3, false};
    f.text("folder", &request.folder, false);
    f.number("passes", &request.passes, 1, MAX_PASSES);
    f.flag("force", &request.force);
    if (!f.error().empty()) return refusal(400, f.error());
    return start("backup", [request](job_context &c) { return backup_result(request, c); });
  }
  if (path == "/api/restore") {
    // The job asks before it writes, naming the cartridge's title, and
    // backs the save up first: the page has no way around either.
    restore_request request = {reader_of(f, port_), "", false, false, false};
    f.text("file", &request.file, true);
    if (!f.error().empty()) return refusal(400, f.error());
    return start("restore", [request](job_context &c) { return restore_result(request, c); });
  }
  if (path == "/api/verify") {
    verify_request request = {{}, dats_of(f), false, false, "", 0, false};
    std::string folder;
    f.text("folder", &folder, true);
    f.flag("rename", &request.rename);
    f.flag("dry_run", &request.dry_run);
    if (!f.error().empty()) return refusal(400, f.error());
    request.paths.push_back(folder);
    auto rows = std::make_shared<verify_rows>();
    if (!slot_.start(
            "verify",
            [request, rows](job_context &c) { return verify_result_of(request, c, rows.get()); },
            [this, rows] { rows_ = rows; }))
      return refusal(409, slot_.busy_line());
    return json_reply(202, json{{"job", "verify"}});
  }
  if (path == "/api/photos") {
    photos_request request = {};
    request.passes = 1;
    request.scale = 1;
    f.text("file", &request.save, true);
    f.text("folder", &request.folder, false);
    f.number("scale", &request.scale, 1, 8);
    f.flag("force", &request.force);
    bool write = false;
    f.flag("write", &write);
    request.look_only = !write;
    if (!f.error().empty()) return refusal(400, f.error());
    return start("photos", [request](job_context &c) { return photos_result(request, c); });
  }
  if (path == "/api/dats/remove") {
    std::string name;
    f.text("name", &name, true);
    if (!f.error().empty()) return refusal(400, f.error());
    return start("dat remove", [name](job_context &c) { return dat_remove_reply(name, c); });
  }
  if (path == "/api/open") {
    // Only a folder is shown: the opener would run a program it was given.
    std::string folder;
    f.text("folder", &folder, true);
    if (!f.error().empty()) return refusal(400, f.error());
    if (folder[0] == '-')
      return refusal(400, folder + ": a name that starts with - would be taken for an option: "
                                   "give the folder's whole path");
    if (!host_is_folder(folder.c_str())) return refusal(400, folder + ": no such folder");
    if (host_open_folder(folder.c_str()) != 0)
      return refusal(500, "cannot show " + folder + ": no file browser to show it with");
    return json_reply(200, json{{"folder", folder}});
  }
  if (path == "/api/folders/make") {
    std::string folder;
    f.text("folder", &folder, true);
    if (!f.error().empty()) return refusal(400, f.error());
    quick_run run;
    if (make_folder(folder, run.context) != EXIT_DONE) return refusal(400, run.context.said.back());
    return json_reply(200, json{{"folder", folder}});
  }
  if (path == "/api/confirm") {
    bool yes = false;
    f.flag("yes", &yes);
    if (!f.error().empty()) return refusal(400, f.error());
    if (!slot_.answer(yes)) return refusal(409, "no question is waiting for an answer");
    return json_reply(200, json{{"yes", yes}});
  }
  if (path == "/api/stop") {
    if (!slot_.busy()) return refusal(409, "no job is running");
    return json_reply(200, json{{"held", slot_.stop()}});
  }
  if (path == "/api/quit") {
    if (slot_.busy()) return refusal(409, slot_.busy_line());
    quit_ = true;
    return json_reply(200, json{{"quit", true}});
  }
  return refusal(404, "no such request: " + path);
}

bool page_api::hold_upload(const std::string &target, long long length,
                           std::function<void()> stopped, std::string *path, page_reply *refused) {
  bool given = false;
  std::string name = query_value(target, "name", &given);
  if (!given || name.empty()) {
    *refused = refusal(400, "name: missing");
    return false;
  }
  std::string problem = upload_name_problem(name);
  if (!problem.empty()) {
    *refused = refusal(400, problem);
    return false;
  }
  long long limit = static_cast<long long>(dat_size_limit());
  if (length > limit) {
    *refused = refusal(413, job_text("cannot read %s: larger than %lld MiB, which no DAT is",
                                     name.c_str(), limit >> 20));
    return false;
  }
  if (!slot_.hold("dat add", std::move(stopped))) {
    *refused = refusal(409, slot_.busy_line());
    return false;
  }
  quick_run run;
  if (upload_place(name, path, run.context) != EXIT_DONE) {
    std::string line = run.context.said.empty() ? "cannot keep " + name : run.context.said.back();
    slot_.end_held(EXIT_USAGE, line);
    *refused = refusal(400, line);
    return false;
  }
  return true;
}

void page_api::upload_arrived(const std::string &path) {
  slot_.start_held([path](job_context &c) { return dat_add_reply(path, c); });
}

void page_api::upload_failed(int status, const std::string &line) { slot_.end_held(status, line); }
