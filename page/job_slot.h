// SPDX-License-Identifier: MIT
// One job at a time for the page: the job runs on a thread of its own,
// and what it tells as it runs comes back to the server's thread as the
// events the page is shown. The job's first event and its most recent
// ones are kept, so that a page opened again is shown which job runs and
// where it is, in a bounded memory whatever the job says: of the lines it
// says, the first few are told and kept, then the latest, and how many
// more there were is said between them in its end. The server's
// side only reads those events; Stop
// raises the job's cancel flag, except while a save is being written into
// the cartridge, which is never cut in half: then the flag is raised the
// moment the write is over.
//
// Errors: start, reserve, stop and answer return whether they did
// anything; the job's own failures are the lines it says, in its events.
#ifndef TOLLENBRIX_JOB_SLOT_H
#define TOLLENBRIX_JOB_SLOT_H

#include "job.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// An event of the job as the page is told it: its number, which only
// grows, and its JSON text.
struct page_event {
  long long id;
  std::string data;
  bool passing; // a progress figure that the next one replaces
};

// What a job of the page does on the job's thread: runs a job of jobs/
// with the context, and returns the result the page shows.
typedef std::function<nlohmann::json(job_context &)> page_work;

class job_slot {
public:
  explicit job_slot(boost::asio::io_context &server);
  ~job_slot();
  job_slot(const job_slot &) = delete;
  job_slot &operator=(const job_slot &) = delete;

  // Every call below is made on the server's thread.

  // Returns true while a job runs (or is held for an upload).
  bool busy() const { return busy_; }

  // Returns the line a request for another job gets while one runs.
  std::string busy_line() const;

  // Starts work as the job called kind on the job's thread, unless one is
  // busy, and calls done (when given) on the server's thread once it has
  // ended, before its end is told. Returns false when one is busy.
  bool start(const std::string &kind, page_work work, std::function<void()> done = {});

  // Holds the slot for the job called kind while what it needs arrives
  // (an upload's bytes), then start_held or end_held; a Stop meanwhile
  // calls stopped, which must end it (end_held). Returns false when one is
  // busy.
  bool hold(const std::string &kind, std::function<void()> stopped);
  void start_held(page_work work);
  // Ends a held job that never started, with the status and the line said.
  void end_held(int status, const std::string &line);

  // Stops the job: raises its cancel flag, at once or, while a save is
  // being written, once it is written; answers its question with no; ends
  // a held job at once. Returns true when the stop waits for a write to end.
  bool stop();

  // Answers the job's question. Returns false when it asks none.
  bool answer(bool yes);

  // The events kept of the last job: its first, and the latest.
  const std::deque<page_event> &events() const { return events_; }

  // The kind and the result of the last job that ended ("" and null while
  // none has), for what a later request serves of it (the pictures).
  const std::string &last_kind() const { return last_kind_; }
  const nlohmann::json &last_result() const { return last_result_; }

  // Has each new event told to listener until forget(the key returned).
  long long listen(std::function<void(const page_event &)> listener);
  void forget(long long key);

  // Calls done once no job runs: at once, or when the running one ends.
  void when_idle(std::function<void()> done);

  // Waits for the job's thread to end. Called once, as the server ends.
  void join();

  // What the job's thread reaches: its events and questions.
  class events_of_job;

private:
  void record(const std::string &data, bool passing);
  void begin(const std::string &kind);
  void finish(const nlohmann::json &result);
  void run(page_work work);

  boost::asio::io_context &server_;
  boost::asio::thread_pool thread_;
  boost::asio::io_context answers_; // the job's thread waits on it for the page's answer
  bool busy_;
  std::string kind_;
  std::string last_kind_;
  nlohmann::json last_result_;
  long long next_id_, next_key_;
  std::deque<page_event> events_;
  std::function<void()> done_;      // called as the running job ends
  std::function<void()> held_stop_; // ends the held job at a Stop
  std::map<long long, std::function<void(const page_event &)>> listeners_;
  std::vector<std::function<void()>> idle_;
  bool asking_; // the job waits for an answer
  std::atomic<bool> cancel_;
  std::atomic<unsigned> stopping_; // STOP_WANTED, WRITING
  bool answer_;
};

#endif
