// SPDX-License-Identifier: MIT
// One job at a time for the page, on its own thread.
#include "job_slot.h"

#include "host.h"
#include "job_reader.h"
#include "verify.h"
#include "words.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

using nlohmann::json;

namespace {

// The bits of job_slot::stopping_: Stop was asked for; a save is being
// written into the cartridge, so the cancel flag waits for its end.
enum : unsigned { STOP_WANTED = 1, WRITING = 2 };

// The least time between two progress figures the page is told: what a
// person can read, and what keeps the events few on a fast line.
const long long STEP_MS = 100;

// The events kept for a page opened while a job runs: its first, which
// names the job, and the latest of the others.
const size_t EVENTS_KEPT = 256;

// The lines of a job the page keeps and is told, however many it says (a
// verify of a collection that cannot be read says one a file): the first
// ones, told as they come, then, in its end, the latest, and one line
// between that says how many more there were.
const size_t SAID_FIRST = 40;
const size_t SAID_LAST = 10;

// Returns the line that stands for the more lines a job of kind said
// than the page keeps.
std::string more_lines(size_t more, const std::string &kind) {
  std::string line = job_text("… and %zu more line%s", more, more == 1 ? "" : "s");
  return line + (kind == "verify" ? ": each file's own line is in its row of the table below"
                                  : ", left out here");
}

// Puts the line for the lines the job of kind left out between the first
// and the latest of the lines its result said.
void say_left_out(json &result, const job_context &context, const std::string &kind) {
  if (context.said_more == 0 || !result.contains("said") || !result["said"].is_array()) return;
  json &said = result["said"];
  size_t at = std::min(context.said_first, said.size());
  said.insert(said.begin() + static_cast<long>(at), more_lines(context.said_more, kind));
}

const char *kind_word(transfer_kind kind) {
  switch (kind) {
  case TRANSFER_ROM:
    return "rom";
  case TRANSFER_SAVE:
    return "save";
  default:
    return "restore";
  }
}

// The event's text: JSON on one line, bad UTF-8 (a file's name) replaced.
std::string text_of(const json &event) {
  return event.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

// The job's events as the page is told them: made on the job's thread,
// recorded on the server's.
class job_slot::events_of_job : public job_events {
public:
  explicit events_of_job(job_slot &slot)
      : slot_(slot), start_{TRANSFER_ROM, 0, 0, ""}, began_ms_(0), told_ms_(0) {}

  // The first lines are told as they come; once they are more, one line
  // says that the rest are in the job's end.
  void said(const std::string &line) override {
    ++said_;
    if (said_ <= SAID_FIRST) tell({{"type", "said"}, {"line", line}});
    if (said_ == SAID_FIRST + 1)
      tell({{"type", "said"}, {"line", "… more lines: the latest are shown when the job ends"}});
  }

  std::string remedy(const job_remedy &remedy) override { return page_remedy(remedy, slot_.kind_); }

  std::string port_words(const std::string &chosen, const std::string &device) override {
    return page_port(chosen, device);
  }

  void transfer_began(const transfer_start &start) override {
    start_ = start;
    began_ms_ = host_now_ms();
    told_ms_ = began_ms_;
    // A write with no backup before it is held from its start.
    if (start.step == "write") slot_.stopping_.fetch_or(WRITING);
    tell({{"type", "began"},
          {"kind", kind_word(start.kind)},
          {"pass", start.pass},
          {"expected", start.expected},
          {"step", start.step}});
  }

  void transfer_step(long long total) override {
    if (!time_to_tell(start_.expected > 0 && total >= start_.expected)) return;
    long long now = told_ms_;
    progress_figures f = progress_measure(total, start_.expected, now - began_ms_);
    tell({{"type", "step"},
          {"total", total},
          {"expected", start_.expected},
          {"percent", f.percent},
          {"rate", f.byte_rate},
          {"left", f.seconds_left}},
         true);
  }

  void transfer_ended(const transfer_outcome &outcome) override {
    tell({{"type", "ended"},
          {"result", transfer_result_word(outcome.result)},
          {"bytes", outcome.bytes},
          {"ms", host_now_ms() - began_ms_}});
    // Once a restore's backup is whole the write follows: it is held from
    // now until it is over, and a Stop asked for meanwhile acts then.
    if (start_.step == "backup" && outcome.result == TRANSFER_DONE) {
      slot_.stopping_.fetch_or(WRITING);
    } else if (start_.step == "write") {
      unsigned was = slot_.stopping_.fetch_and(~static_cast<unsigned>(WRITING));
      if ((was & STOP_WANTED) != 0) slot_.cancel_ = true;
    }
  }

  // The rest of a stopped read waited out before the reader is asked
  // anything: its figures, and the line that says what it waits for.
  void draining(const drain_progress &p) override {
    long long now = host_now_ms();
    if (!p.ended && drained_ms_ >= 0 && now - drained_ms_ < STEP_MS) return;
    drained_ms_ = p.ended ? -1 : now;
    tell({{"type", "draining"},
          {"bytes", p.bytes},
          {"left", p.left},
          {"seconds_left", p.seconds_left},
          {"most_bytes", p.most_bytes},
          {"most_seconds", p.most_seconds},
          {"ended", p.ended},
          {"line", drain_words(p)}},
         !p.ended);
  }

  void part_kept(transfer_kind kind, const std::vector<std::string> &files) override {
    tell({{"type", "kept"}, {"kind", kind_word(kind)}, {"files", files}});
  }

  void backup_planned(const backup_plan &plan) override {
    tell(
        {{"type", "planned"},
         {"rom", {{"bytes", plan.rom_bytes}, {"fewest", plan.rom_fewest}, {"most", plan.rom_most}}},
         {"save",
          {{"bytes", plan.save_bytes}, {"fewest", plan.save_fewest}, {"most", plan.save_most}}}});
  }

  bool confirm(const std::string &file, const std::string &title) override {
    if (slot_.cancel_) return false;
    // The job's thread waits on answers_ until the server's thread posts
    // the answer into it; the guard keeps the wait from ending before.
    auto waiting = boost::asio::make_work_guard(slot_.answers_);
    std::string text = text_of({{"type", "confirm"}, {"file", file}, {"title", title}});
    job_slot *slot = &slot_;
    boost::asio::post(slot_.server_, [slot, text] {
      slot->record(text, false);
      if (slot->cancel_) {
        slot->asking_ = true;
        slot->answer(false);
      } else {
        slot->asking_ = true;
      }
    });
    slot_.answers_.restart();
    slot_.answers_.run_one();
    return slot_.answer_;
  }

  void checking(size_t done, size_t all) override {
    if (!time_to_tell(false)) return;
    tell({{"type", "checking"}, {"done", done}, {"all", all}}, true);
  }

  // Each file checked is a figure of the progress: its row is the
  // result's, which the page fetches once the verify is over.
  void file_checked(const verify_result &result, size_t done, size_t all) override {
    if (!time_to_tell(done >= all)) return;
    const char *verdict = verdict_word(result.verdict);
    tell({{"type", "checked"},
          {"done", done},
          {"all", all},
          {"file", result.name},
          {"verdict", verdict != nullptr ? json(verdict) : json(nullptr)},
          {"line", verdict_line(result)}},
         true);
  }

private:
  // Returns true when a figure of the progress is to be told now: the
  // last one always, the others STEP_MS apart.
  bool time_to_tell(bool last) {
    long long now = host_now_ms();
    if (now - told_ms_ < STEP_MS && !last) return false;
    told_ms_ = now;
    return true;
  }

  // Tells the server's thread the event.
  void tell(const json &event, bool passing = false) {
    std::string text = text_of(event);
    job_slot *slot = &slot_;
    boost::asio::post(slot_.server_, [slot, text, passing] { slot->record(text, passing); });
  }

  job_slot &slot_;
  transfer_start start_;
  long long began_ms_, told_ms_;
  long long drained_ms_ = -1; // when the last figures of a drain were told; -1: none yet
  size_t said_ = 0;           // the lines said so far
};

job_slot::job_slot(boost::asio::io_context &server)
    : server_(server), thread_(1), busy_(false), next_id_(1), next_key_(1), asking_(false),
      cancel_(false), stopping_(0), answer_(false) {}

job_slot::~job_slot() { join(); }

std::string job_slot::busy_line() const {
  return (kind_ == "restore" || kind_ == "backup" ? "a " : "") + kind_ +
         " is running: wait for it to end, or stop it";
}

void job_slot::record(const std::string &data, bool passing) {
  // A progress figure replaces the one before it: a page opened again
  // needs only the last.
  if (passing && events_.size() > 1 && events_.back().passing) events_.pop_back();
  events_.push_back({next_id_++, data, passing});
  if (events_.size() > EVENTS_KEPT) events_.erase(events_.begin() + 1);
  // A listener may forget itself while it is told.
  std::map<long long, std::function<void(const page_event &)>> now = listeners_;
  for (auto &entry : now)
    entry.second(events_.back());
}

void job_slot::begin(const std::string &kind) {
  events_.clear();
  kind_ = kind;
  busy_ = true;
  asking_ = false;
  cancel_ = false;
  stopping_ = 0;
  record(text_of({{"type", "job"}, {"job", kind}}), false);
}

void job_slot::finish(const json &result) {
  busy_ = false;
  asking_ = false;
  held_stop_ = nullptr;
  last_kind_ = kind_;
  last_result_ = result;
  std::function<void()> done;
  done.swap(done_);
  if (done) done();
  record(text_of({{"type", "done"}, {"result", result}}), false);
  std::vector<std::function<void()>> waiting;
  waiting.swap(idle_);
  for (auto &call : waiting)
    call();
}

void job_slot::run(page_work work) {
  job_slot *slot = this;
  boost::asio::post(thread_, [slot, kind = kind_, work = std::move(work)] {
    events_of_job events(*slot);
    job_context context{events, slot->cancel_, {}, SAID_FIRST, SAID_LAST};
    json result = work(context);
    say_left_out(result, context, kind);
    boost::asio::post(slot->server_, [slot, result] { slot->finish(result); });
  });
}

bool job_slot::start(const std::string &kind, page_work work, std::function<void()> done) {
  if (busy_) return false;
  begin(kind);
  done_ = std::move(done);
  run(std::move(work));
  return true;
}

bool job_slot::hold(const std::string &kind, std::function<void()> stopped) {
  if (busy_) return false;
  begin(kind);
  held_stop_ = std::move(stopped);
  return true;
}

void job_slot::start_held(page_work work) {
  held_stop_ = nullptr;
  run(std::move(work));
}

void job_slot::end_held(int status, const std::string &line) {
  record(text_of({{"type", "said"}, {"line", line}}), false);
  finish(json{{"status", status}, {"said", json::array({line})}});
}

bool job_slot::stop() {
  if (!busy_) return false;
  if (held_stop_) {
    std::function<void()> stopped;
    stopped.swap(held_stop_);
    stopped();
    return false;
  }
  unsigned was = stopping_.fetch_or(STOP_WANTED);
  bool held = (was & WRITING) != 0;
  if (!held) cancel_ = true;
  if (asking_) answer(false);
  return held;
}

bool job_slot::answer(bool yes) {
  if (!asking_) return false;
  asking_ = false;
  bool *into = &answer_;
  boost::asio::post(answers_, [into, yes] { *into = yes; });
  record(text_of({{"type", "answered"}, {"yes", yes}}), false);
  return true;
}

long long job_slot::listen(std::function<void(const page_event &)> listener) {
  long long key = next_key_++;
  listeners_[key] = std::move(listener);
  return key;
}

void job_slot::forget(long long key) { listeners_.erase(key); }

void job_slot::when_idle(std::function<void()> done) {
  if (!busy_) {
    done();
    return;
  }
  idle_.push_back(std::move(done));
}

void job_slot::join() { thread_.join(); }
