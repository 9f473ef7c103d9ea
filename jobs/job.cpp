// SPDX-License-Identifier: MIT
// What every job shares: saying a line, and the watch of its transfers.
#include "job.h"

#include <cstdarg>
#include <cstdio>

void job_say(job_context &context, const std::string &line) {
  std::vector<std::string> &said = context.said;
  // The size test comes first because the subtraction is unsigned and would wrap. With said_first
  // 2 and said_last 3, a sixth line finds 5 kept, so the one at index 2 goes.
  if (said.size() >= context.said_first && said.size() - context.said_first >= context.said_last) {
    // The oldest of the latest lines gives way; none kept when said_last is 0.
    if (context.said_last > 0) said.erase(said.begin() + static_cast<long>(context.said_first));
    // Counts one line lost either way: the one erased above, or the new line itself when said_last
    // is 0.
    ++context.said_more;
    if (context.said_last > 0) said.push_back(line);
  } else {
    said.push_back(line);
  }
  context.events.said(line);
}

std::string job_remedy_words(job_context &context, const job_remedy &remedy) {
  return context.events.remedy(remedy);
}

namespace {

// Appends the text of format with args to out.
void append_text(std::string &out, const char *format, va_list args) {
  // Measuring the text uses up args, so the second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  if (n > 0) {
    size_t at = out.size();
    // The extra byte holds the terminating NUL vsnprintf writes; the last resize drops it again.
    out.resize(at + static_cast<size_t>(n) + 1);
    vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, again);
    out.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

} // namespace

std::string job_text(const char *format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  append_text(text, format, args);
  va_end(args);
  return text;
}

void job_append(std::string &out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  append_text(out, format, args);
  va_end(args);
}

job_watch::job_watch(job_context &context, const transfer_start &start)
    : context_(context), start_(start), began_(false), started_(false) {}

// The kind passed here replaces the one given to the constructor before the events see it.
void job_watch::begin(transfer_kind kind) {
  start_.kind = kind;
  began_ = true;
  started_ = true;
  context_.events.transfer_began(start_);
}

void job_watch::step(long long total) { context_.events.transfer_step(total); }

bool job_watch::stop() { return context_.cancel.load(); }

void job_watch::draining(const drain_progress &progress) { context_.events.draining(progress); }

transfer_outcome job_watch::finish(const transfer_outcome &outcome) {
  if (began_) context_.events.transfer_ended(outcome);
  // A second finish tells the events nothing, while started_ stays true.
  began_ = false;
  return outcome;
}

// Relies on the statuses rising with severity: EXIT_FAILED (1) and EXIT_USAGE (2) give 2.
int worse_status(int a, int b) { return a > b ? a : b; }
