// SPDX-License-Identifier: MIT
// The page's requests: each route of the page's API, which runs a job of
// jobs/ (through the job slot, one at a time, for those that use the
// reader or change files; at once for the lists) and answers with its
// result as the JSON documents of jobs/documents.h, in an envelope that
// adds the lines a front end shows beside them. No HTTP library here: the
// server (server.cpp) has checked who asks and hands the request over.
//
// Errors: every route answers; a refusal is an HTTP status with
// {"error": LINE}, the line the verb would say where there is one.
#ifndef TOLLENBRIX_API_H
#define TOLLENBRIX_API_H

#include "job_reader.h"
#include "job_slot.h"
#include "verify_rows.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A request as the API sees it.
struct page_request {
  std::string method; // "GET" or "POST"
  std::string target; // the path and the query
  std::string body;   // a POST's JSON
};

// What the API answers.
struct page_reply {
  int status;       // the HTTP status
  std::string type; // the Content-Type
  std::string body;
};

// Returns a reply of status whose body is the document.
page_reply json_reply(int status, const nlohmann::json &document);

// Returns a refusal of status: {"error": line}.
page_reply refusal(int status, const std::string &line);

// Returns true for the routes that read the disk at length (the DATs kept,
// a folder's entries, the collection's catalogue): the server answers them with list_reply on a
// thread of their own, so that Stop and the rest are never kept waiting.
bool is_list(const std::string &path);

// Answers a GET of a list route. It reads nothing of the page's state, so
// it may run on any thread.
page_reply list_reply(const std::string &target);

class page_api {
public:
  // port holds the defaults of the page's reader (--port, --baud).
  page_api(job_slot &slot, const port_choice &port);

  // Answers every route but the events, the upload, the key's exchange
  // and the lists.
  page_reply handle(const page_request &request);

  // Returns true once the page's Quit was answered: the server then stops.
  bool quit_asked() const { return quit_; }

  // The upload of a DAT to add: hold_upload takes the slot for it and
  // writes where its bytes go (length: its Content-Length, -1 when not
  // given), or returns false with the refusal; then the server either
  // starts the job on the file with upload_arrived or ends it with
  // upload_failed and the line that says why. A Stop meanwhile calls
  // stopped, which ends the upload with upload_failed.
  bool hold_upload(const std::string &target, long long length, std::function<void()> stopped,
                   std::string *path, page_reply *refused);
  void upload_arrived(const std::string &path);
  void upload_failed(int status, const std::string &line);

private:
  page_reply get(const std::string &path, const std::string &target);
  page_reply post(const std::string &path, const nlohmann::json &body);
  page_reply start(const std::string &kind, page_work work);
  page_reply picture(const std::string &target);
  page_reply rows_page(const std::string &target);

  job_slot &slot_;
  // The rows of the last verify, the files of its document: kept here as
  // their text, and served in pages.
  std::shared_ptr<const verify_rows> rows_;
  port_choice port_;
  bool quit_;
};

#endif
