// SPDX-License-Identifier: MIT
// The page's own words for what the jobs leave to a front end: the remedy
// a line ends with, named by the page's buttons and boxes.
//
// Errors: pure functions; they cannot fail.
#ifndef TOLLENBRIX_PAGE_WORDS_H
#define TOLLENBRIX_PAGE_WORDS_H

#include "job.h"

#include <string>

// Returns the words that end a line of the job of kind (the page's name of
// it: "backup", "photos", ...) with remedy; "" where the page has no
// control for it.
std::string page_remedy(const job_remedy &remedy, const std::string &kind);

// Returns the words the page calls a port by: as the user chose it
// (chosen, "" for the usual port), and what it is on this system (device)
// where the two differ.
std::string page_port(const std::string &chosen, const std::string &device);

// Events that do nothing but word the remedies and the ports as the page does.
class page_words : public job_events {
public:
  explicit page_words(std::string kind) : kind_(std::move(kind)) {}
  std::string remedy(const job_remedy &remedy) override { return page_remedy(remedy, kind_); }
  std::string port_words(const std::string &chosen, const std::string &device) override {
    return page_port(chosen, device);
  }

private:
  std::string kind_;
};

#endif
