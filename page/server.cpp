// SPDX-License-Identifier: MIT
// The page's server: HTTP with Boost.Beast over Boost.Asio, on one thread,
// listening on the loopback only. Every request passes the safety rules
// (guard.h) before anything else; the routes are the API's (api.h) and
// the page's own files (assets.h); the job's events go out as
// Server-Sent Events.
//
// Who may ask: the page's files are anyone's (they hold no secret); every
// route of the API needs the session's secret, in the X-Tollenbrix-Session
// header (or, for a picture's GET alone, the query's "session"). The
// page's script gets it once, by trading the launch key of the address the
// program opened (POST /api/session), and keeps it in the origin's own
// storage: no cookie, which every port of the host would be sent.
//
// What a stranger can hold: a connection that is not the page's is closed
// when it has sent no whole request head within HEAD_WAIT, and the oldest
// of those is closed when a new one would pass their cap, so that idle
// connections can never keep the page's own requests out; an upload that
// stops sending is ended after UPLOAD_SILENCE.
#include "page.h"

#include "api.h"
#include "assets.h"
#include "dats.h"
#include "guard.h"
#include "host.h"
#include "job_slot.h"
#include "listen.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// The bounds that keep the server small whatever a client sends: the
// connections not yet the page's own, and those that are.
const size_t MAX_STRANGERS = 64;
const size_t MAX_TRUSTED = 64;
const unsigned HEADER_LIMIT = 16 * 1024;
const size_t BODY_LIMIT = 64 * 1024;
const size_t EVENTS_QUEUED_MAX = 4096;
// A connection must send a whole request head this soon after it opens
// (a browser sends it at once); one of the page's own may then wait for
// its next request longer. An upload that sends nothing for UPLOAD_SILENCE
// has stopped.
const std::chrono::seconds HEAD_WAIT(5);
const std::chrono::seconds IDLE_LIMIT(60);
const std::chrono::seconds UPLOAD_SILENCE(5);
// The threads that read the lists (the DATs kept, a folder's entries).
const int LIST_THREADS = 2;

// The page is the program's own: it runs no script and loads nothing but
// its own files, is framed by no other page, and tells no other site
// where it was. No CORS header: no other origin may read it.
const std::pair<const char *, const char *> SAFETY_HEADERS[] = {
    {"Content-Security-Policy",
     "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// Why a request without the page's secret is refused, for the person who
// opened the page's address without its key.
const char *const NO_KEY = "This is Tollenbrix's page: open the address that tollenbrix gui "
                           "printed, which holds its key.";
// Why a launch key is refused.
const char *const KEY_REFUSED =
    "This key was used already, or is older than 2 minutes: open the page from the browser "
    "that opened it first, or start tollenbrix gui again for a new key.";
// The header that carries the session's secret.
const char *const SESSION_HEADER = "X-Tollenbrix-Session";

// The body of an upload: its bytes written into a file as they come.
struct upload_body {
  struct value_type {
    FILE *file = nullptr;
  };

  class reader {
  public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields> & /*header*/, value_type &body) : body_(body) {}

    void init(const boost::optional<std::uint64_t> & /*length*/, beast::error_code &ec) { ec = {}; }

    template <class Buffers> size_t put(const Buffers &buffers, beast::error_code &ec) {
      size_t n = 0;
      for (auto buffer : beast::buffers_range_ref(buffers)) {
        if (fwrite(buffer.data(), 1, buffer.size(), body_.file) != buffer.size()) {
          ec = beast::error_code(errno != 0 ? errno : EIO, beast::system_category());
          return n;
        }
        n += buffer.size();
      }
      ec = {};
      return n;
    }

    void finish(beast::error_code &ec) { ec = {}; }

  private:
    value_type &body_;
  };
};

class server;

// A connection: its requests, one after the other.
class session : public std::enable_shared_from_this<session> {
public:
  session(server &s, tcp::socket socket);
  ~session();
  session(const session &) = delete;
  session &operator=(const session &) = delete;
  void start();

private:
  void read_head();
  void on_head(beast::error_code ec);
  void answer_list(const std::string &target, bool close);
  void on_body(beast::error_code ec);
  void begin_upload(const std::string &target);
  void read_upload();
  void on_upload(beast::error_code ec);
  void stop_upload();
  void discard_upload();
  void end_upload(int status, const std::string &line, int http_status);
  void send(const page_reply &reply, bool close,
            const std::vector<std::pair<std::string, std::string>> &extra = {});
  void on_sent(bool close, beast::error_code ec);

  server &s_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  boost::optional<http::request_parser<http::empty_body>> head_;
  boost::optional<http::request_parser<http::string_body>> body_;
  boost::optional<http::request_parser<upload_body>> upload_;
  http::response<http::string_body> response_;
  std::string upload_path_;
  char upload_temp_[PATH_SIZE];
  long long key_;
  bool trusted_; // it has shown the session's secret
};

// A page listening to the job's events: Server-Sent Events, sent from the
// event after the last one it had, until it goes.
class event_stream : public std::enable_shared_from_this<event_stream> {
public:
  event_stream(server &s, tcp::socket socket);
  ~event_stream();
  event_stream(const event_stream &) = delete;
  event_stream &operator=(const event_stream &) = delete;
  // Sends the events kept after the one numbered after, then each new
  // one until the page goes; with follow false, only those kept.
  void start(long long after, bool follow);
  void close();

private:
  void push(const page_event &event);
  void write_next();

  server &s_;
  tcp::socket socket_;
  std::deque<std::string> queue_;
  bool writing_, closed_, follow_;
  long long listening_, key_;
  char byte_;
};

class server {
public:
  server(const page_options &options, page_output &output)
      : acceptor_(io_), signals_(io_), lists_(LIST_THREADS), slot_(io_), api_(slot_, options.port),
        options_(options), output_(output), next_key_(1), port_(0), key_made_ms_(0),
        key_spent_(false), stopping_(false), status_(EXIT_DONE) {}

  int run();
  void begin_stop(int status, bool by_signal);

  // The connections open, each with what closes it when the server
  // stops: a stranger's until it shows the session's secret (trust).
  long long opened(std::function<void()> closer, bool trusted);
  void trust(long long key);
  void closed(long long key) {
    strangers_.erase(key);
    trusted_.erase(key);
  }

  // Returns true when the request carries the session's secret.
  bool authorized(const http::request<http::empty_body> &request, const std::string &target) const;

  // Trades the launch key in body for the session's secret, once.
  page_reply exchange(const std::string &body);

  net::io_context io_;
  tcp::acceptor acceptor_;
  net::signal_set signals_;
  net::thread_pool lists_;
  job_slot slot_;
  page_api api_;
  page_options options_;
  page_output &output_;
  // In the order they opened (the keys only grow).
  std::map<long long, std::function<void()>> strangers_, trusted_;
  long long next_key_;
  int port_;
  std::string launch_key_, session_;
  long long key_made_ms_;
  bool key_spent_;
  std::string launch_file_; // "" when there is none
  bool stopping_;
  int status_;

private:
  void accept();
  void wait_for_signal();
  void close_all();
  void open_browser(const std::string &url);
  void remove_launch_file();
};

// Returns the headers every answer carries, as "Name: value\r\n" lines.
std::string safety_lines() {
  std::string lines;
  for (const auto &header : SAFETY_HEADERS)
    lines += std::string(header.first) + ": " + header.second + "\r\n";
  return lines;
}

// Returns an event as Server-Sent Events give it.
std::string event_text(const page_event &event) {
  return "id: " + std::to_string(event.id) + "\ndata: " + event.data + "\n\n";
}

session::session(server &s, tcp::socket socket)
    : s_(s), stream_(std::move(socket)), upload_temp_(), key_(0), trusted_(false) {}

// An upload that never ended leaves no file behind.
session::~session() {
  s_.closed(key_);
  discard_upload();
}

void session::start() {
  std::weak_ptr<session> me = shared_from_this();
  key_ = s_.opened(
      [me] {
        if (auto self = me.lock()) self->stream_.close();
      },
      false);
  read_head();
}

void session::read_head() {
  head_.emplace();
  head_->header_limit(HEADER_LIMIT);
  // The body's limit is the route's, set once the header says which.
  // (Boost 1.74 takes no limit, boost::none, for a limit of none.)
  head_->body_limit(std::numeric_limits<std::uint64_t>::max());
  body_.reset();
  // The deadline is the whole head's, however slowly its bytes come.
  stream_.expires_after(trusted_ ? IDLE_LIMIT : HEAD_WAIT);
  auto self = shared_from_this();
  http::async_read_header(stream_, buffer_, *head_,
                          [self](beast::error_code ec, size_t) { self->on_head(ec); });
}

void session::on_head(beast::error_code ec) {
  if (ec) return;
  const http::request<http::empty_body> &request = head_->get();
  std::string target(request.target());
  std::string path = target_path(target);
  bool get = request.method() == http::verb::get;
  bool post = request.method() == http::verb::post;
  // HTTP/1.0 and "Connection: close" end the connection after the answer;
  // so does a body on a GET, which is not read.
  bool close = !request.keep_alive() || (get && !head_->is_done());
  // A name rebound to the loopback by another site is refused first.
  if (!host_allowed(std::string(request[http::field::host]), s_.port_))
    return send(page_reply{403, "text/plain; charset=utf-8", "Not this page's host.\n"}, true);
  if (!get && !post) return send(refusal(405, "only GET and POST"), true);
  bool api = path.compare(0, 5, "/api/") == 0;
  if (get && !api) {
    const page_asset *asset = page_find_asset(path);
    if (asset == nullptr) return send(refusal(404, "no such page: " + path), close);
    return send(page_reply{200, asset->type,
                           std::string(reinterpret_cast<const char *>(asset->bytes), asset->size)},
                close);
  }
  // A change comes from the page itself, never from a form or script of another site's.
  if (post && !origin_allowed(std::string(request[http::field::origin]), s_.port_))
    return send(refusal(403, "a change must come from the page itself"), true);
  if (!(post && path == "/api/session")) {
    if (!s_.authorized(request, target)) return send(refusal(403, NO_KEY), true);
    if (!trusted_) s_.trust(key_);
    trusted_ = true;
  }

  if (get && path == "/api/events") {
    long long after = atoll(std::string(request["Last-Event-ID"]).c_str());
    bool given = false;
    std::string from = query_value(target, "after", &given);
    if (given) after = atoll(from.c_str());
    bool follow = query_value(target, "follow", &given) != "0";
    auto stream = std::make_shared<event_stream>(s_, stream_.release_socket());
    stream->start(after, follow);
    return;
  }
  if (get && is_list(path)) return answer_list(target, close);
  if (get) return send(s_.api_.handle({"GET", target, ""}), close);
  if (path == "/api/dats/add") return begin_upload(target);
  // A body whose length is declared is held to the limit here: the parser
  // checks that length only once, against the header's limit, and would
  // make room for all of it before a byte came.
  boost::optional<std::uint64_t> length = head_->content_length();
  if (length && *length > BODY_LIMIT) return send(refusal(413, "the request is too large"), true);
  body_.emplace(std::move(*head_));
  body_->body_limit(BODY_LIMIT);
  auto self = shared_from_this();
  http::async_read(stream_, buffer_, *body_,
                   [self](beast::error_code e, size_t) { self->on_body(e); });
}

void session::answer_list(const std::string &target, bool close) {
  // The server's thread goes on meanwhile; the guard keeps it running
  // until the answer is back on it.
  auto self = shared_from_this();
  auto running = net::make_work_guard(s_.io_);
  net::post(s_.lists_, [self, target, close, running]() mutable {
    page_reply reply = list_reply(target);
    net::post(self->s_.io_, [self, reply, close] { self->send(reply, close); });
    running.reset();
  });
}

void session::on_body(beast::error_code ec) {
  if (ec == http::error::body_limit) return send(refusal(413, "the request is too large"), true);
  if (ec) return;
  const http::request<http::string_body> &request = body_->get();
  std::string target(request.target());
  page_reply reply = target_path(target) == "/api/session"
                         ? s_.exchange(request.body())
                         : s_.api_.handle({"POST", target, request.body()});
  send(reply, !request.keep_alive());
}

void session::begin_upload(const std::string &target) {
  boost::optional<std::uint64_t> length = head_->content_length();
  page_reply refused;
  std::weak_ptr<session> me = shared_from_this();
  auto stopped = [me] {
    if (auto self = me.lock()) self->stop_upload();
  };
  if (!s_.api_.hold_upload(target, length ? static_cast<long long>(*length) : -1, stopped,
                           &upload_path_, &refused))
    return send(refused, true);
  FILE *file = host_create_beside(upload_path_.c_str(), upload_temp_, sizeof upload_temp_);
  if (file == nullptr) {
    return end_upload(EXIT_USAGE,
                      "cannot create a file beside " + upload_path_ + ": " + strerror(errno), 500);
  }
  upload_.emplace(std::move(*head_));
  upload_->body_limit(dat_size_limit());
  upload_->get().body().file = file;
  read_upload();
}

void session::read_upload() {
  // Silence, not the upload's length, ends it: 512 MiB take a while.
  stream_.expires_after(UPLOAD_SILENCE);
  auto self = shared_from_this();
  http::async_read_some(stream_, buffer_, *upload_, [self](beast::error_code e, size_t) {
    // A Stop ended it meanwhile.
    if (self->upload_->get().body().file == nullptr) return;
    if (!e && !self->upload_->is_done()) return self->read_upload();
    self->on_upload(e);
  });
}

void session::on_upload(beast::error_code ec) {
  FILE *file = upload_->get().body().file;
  upload_->get().body().file = nullptr;
  if (ec) {
    int err = ec.value();
    (void)fclose(file);
    host_remove(upload_temp_);
    if (ec == http::error::body_limit) {
      return end_upload(EXIT_USAGE,
                        job_text("cannot read %s: larger than %d MiB, which no DAT is",
                                 upload_path_.c_str(), static_cast<int>(dat_size_limit() >> 20)),
                        413);
    }
    if (ec == beast::error::timeout) {
      return end_upload(EXIT_USAGE,
                        job_text("the upload of %s stopped coming for %d s: nothing was kept",
                                 upload_path_.c_str(), static_cast<int>(UPLOAD_SILENCE.count())),
                        408);
    }
    bool disk = ec.category() == beast::system_category() && err != 0 && ec != net::error::eof &&
                ec != net::error::connection_reset;
    return end_upload(EXIT_USAGE,
                      disk ? "cannot write " + upload_path_ + ": " + strerror(err)
                           : "the upload of " + upload_path_ + " did not arrive whole",
                      400);
  }
  if (host_commit(file) != 0 || host_replace(upload_temp_, upload_path_.c_str()) != 0) {
    std::string line = "cannot write " + upload_path_ + ": " + strerror(errno);
    host_remove(upload_temp_);
    return end_upload(EXIT_USAGE, line, 500);
  }
  s_.api_.upload_arrived(upload_path_);
  send(json_reply(202, nlohmann::json{{"job", "dat add"}}), !upload_->get().keep_alive());
}

void session::stop_upload() {
  discard_upload();
  s_.api_.upload_failed(EXIT_FAILED, "stopped: the upload of " + upload_path_ + " was not kept");
  stream_.close();
}

void session::discard_upload() {
  if (!upload_ || upload_->get().body().file == nullptr) return;
  (void)fclose(upload_->get().body().file);
  upload_->get().body().file = nullptr;
  host_remove(upload_temp_);
}

void session::end_upload(int status, const std::string &line, int http_status) {
  s_.api_.upload_failed(status, line);
  send(refusal(http_status, line), true);
}

void session::send(const page_reply &reply, bool close,
                   const std::vector<std::pair<std::string, std::string>> &extra) {
  response_ = {};
  response_.version(11);
  response_.result(static_cast<unsigned>(reply.status));
  response_.set(http::field::content_type, reply.type);
  for (const auto &header : SAFETY_HEADERS)
    response_.set(header.first, header.second);
  for (const auto &header : extra)
    response_.set(header.first, header.second);
  response_.body() = reply.body;
  response_.keep_alive(!close);
  response_.prepare_payload();
  stream_.expires_after(IDLE_LIMIT);
  auto self = shared_from_this();
  http::async_write(stream_, response_,
                    [self, close](beast::error_code ec, size_t) { self->on_sent(close, ec); });
}

void session::on_sent(bool close, beast::error_code ec) {
  if (ec) return;
  if (s_.api_.quit_asked()) return s_.begin_stop(EXIT_DONE, false);
  if (close) {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    return;
  }
  read_head();
}

event_stream::event_stream(server &s, tcp::socket socket)
    : s_(s), socket_(std::move(socket)), writing_(false), closed_(false), follow_(true),
      listening_(0), key_(0), byte_(0) {}

event_stream::~event_stream() { s_.closed(key_); }

void event_stream::start(long long after, bool follow) {
  follow_ = follow;
  std::weak_ptr<event_stream> me = shared_from_this();
  key_ = s_.opened(
      [me] {
        if (auto self = me.lock()) self->close();
      },
      true);
  queue_.push_back("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n" + safety_lines() +
                   "Connection: close\r\n\r\n");
  for (const page_event &event : s_.slot_.events()) {
    if (event.id > after) queue_.push_back(event_text(event));
  }
  if (follow_) {
    listening_ = s_.slot_.listen([me](const page_event &event) {
      if (auto self = me.lock()) self->push(event);
    });
  }
  write_next();
  // The page never speaks on this connection: what comes is its end.
  auto self = shared_from_this();
  socket_.async_read_some(net::buffer(&byte_, 1),
                          [self](beast::error_code, size_t) { self->close(); });
}

void event_stream::push(const page_event &event) {
  // A page that reads nothing for this long is gone, or too slow to follow.
  if (queue_.size() >= EVENTS_QUEUED_MAX) return close();
  queue_.push_back(event_text(event));
  write_next();
}

void event_stream::write_next() {
  if (!follow_ && !writing_ && queue_.empty()) return close();
  if (writing_ || closed_ || queue_.empty()) return;
  writing_ = true;
  auto self = shared_from_this();
  net::async_write(socket_, net::buffer(queue_.front()), [self](beast::error_code ec, size_t) {
    self->writing_ = false;
    self->queue_.pop_front();
    if (ec) return self->close();
    self->write_next();
  });
}

void event_stream::close() {
  if (closed_) return;
  closed_ = true;
  if (follow_) s_.slot_.forget(listening_);
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void server::accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping_ || ec == net::error::operation_aborted) return;
    if (!ec) std::make_shared<session>(*this, std::move(socket))->start();
    accept();
  });
}

// Returns the key of a connection just opened. A new one is never turned
// away: the oldest of its kind makes room for it.
long long server::opened(std::function<void()> closer, bool trusted) {
  std::map<long long, std::function<void()>> &kind = trusted ? trusted_ : strangers_;
  if (kind.size() >= (trusted ? MAX_TRUSTED : MAX_STRANGERS)) {
    std::function<void()> oldest = std::move(kind.begin()->second);
    kind.erase(kind.begin());
    oldest();
  }
  kind[next_key_] = std::move(closer);
  return next_key_++;
}

void server::trust(long long key) {
  auto found = strangers_.find(key);
  if (found == strangers_.end()) return;
  std::function<void()> closer = std::move(found->second);
  strangers_.erase(found);
  if (trusted_.size() >= MAX_TRUSTED) {
    std::function<void()> oldest = std::move(trusted_.begin()->second);
    trusted_.erase(trusted_.begin());
    oldest();
  }
  trusted_[key] = std::move(closer);
}

bool server::authorized(const http::request<http::empty_body> &request,
                        const std::string &target) const {
  std::string given(request[SESSION_HEADER]);
  // Only a picture, which an element fetches and no header reaches, may
  // carry the secret in its address; every other route wants the header.
  if (given.empty() && request.method() == http::verb::get &&
      target_path(target) == "/api/picture") {
    bool found = false;
    given = query_value(target, "session", &found);
  }
  return same_secret(given, session_);
}

page_reply server::exchange(const std::string &body) {
  nlohmann::json asked = nlohmann::json::parse(body, nullptr, false);
  std::string key = asked.is_object() && asked.value("key", nlohmann::json()).is_string()
                        ? asked["key"].get<std::string>()
                        : "";
  if (!key_usable(host_now_ms(), key_made_ms_, key_spent_) || !same_secret(key, launch_key_))
    return refusal(403, KEY_REFUSED);
  key_spent_ = true;
  remove_launch_file();
  return json_reply(200, nlohmann::json{{"session", session_}});
}

void server::wait_for_signal() {
  signals_.async_wait([this](beast::error_code ec, int signal_number) {
    if (ec) return;
    // Another while the job ends is waited for too: it must not end the
    // program in the middle of a write. The stop cancels the wait once
    // the job is over.
    wait_for_signal();
    begin_stop(128 + signal_number, true);
  });
}

void server::begin_stop(int status, bool by_signal) {
  if (stopping_) return;
  stopping_ = true;
  status_ = status;
  beast::error_code ignored;
  acceptor_.close(ignored);
  bool busy = slot_.busy();
  if (busy) slot_.stop();
  slot_.when_idle([this, by_signal, busy] {
    if (by_signal) {
      output_.said(busy ? "interrupted: the job that ran was stopped, and the page is closed"
                        : "interrupted: the page is closed");
    }
    close_all();
  });
}

void server::close_all() {
  beast::error_code ignored;
  signals_.cancel(ignored);
  signals_.clear(ignored);
  std::map<long long, std::function<void()>> open = strangers_;
  open.insert(trusted_.begin(), trusted_.end());
  for (auto &entry : open)
    entry.second();
}

void server::open_browser(const std::string &url) {
  // The browser is given a file of the user's alone that leads to the
  // address: its command line, which every user can read, holds no key.
  std::string html = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<title>Tollenbrix</title>\n"
                     "<meta http-equiv=\"refresh\" content=\"0; url=" +
                     url + "\">\n<p><a href=\"" + url + "\">Open Tollenbrix's page</a></p>\n";
  char path[PATH_SIZE];
  if (host_write_private_file("tollenbrix-", ".html", html.data(), html.size(), path,
                              sizeof path) != 0) {
    output_.said(std::string("cannot write the page's launch file (") + strerror(errno) +
                 "): open the address above in a browser");
    return;
  }
  launch_file_ = path;
  if (host_open_browser(path) != 0) {
    output_.said(std::string("cannot open a browser (") + strerror(errno) +
                 "): open the address above in one");
  }
}

void server::remove_launch_file() {
  if (launch_file_.empty()) return;
  host_remove(launch_file_.c_str());
  launch_file_.clear();
}

int server::run() {
  launch_key_ = new_secret();
  session_ = new_secret();
  key_made_ms_ = host_now_ms();
  if (launch_key_.empty() || session_.empty()) {
    output_.said(std::string("cannot make the page's key: ") + strerror(errno));
    return EXIT_USAGE;
  }
  beast::error_code ec;
  tcp::endpoint where(net::ip::make_address_v4("127.0.0.1"),
                      static_cast<unsigned short>(options_.listen_port));
  acceptor_.open(where.protocol(), ec);
  if (!ec) listen_options(acceptor_, ec);
  if (!ec) acceptor_.bind(where, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    output_.said("cannot listen on 127.0.0.1:" + std::to_string(options_.listen_port) + ": " +
                 ec.message());
    return EXIT_USAGE;
  }
  port_ = acceptor_.local_endpoint(ec).port();
  int signals[8];
  int count = host_stop_signals(signals, 8);
  for (int i = 0; i < count; ++i)
    signals_.add(signals[i], ec);
  wait_for_signal();
  accept();
  // The key is in the address's fragment, which a browser never sends:
  // the page's script trades it.
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/#key=" + launch_key_;
  output_.address(url);
  if (options_.open_browser) open_browser(url);
  io_.run();
  slot_.join();
  lists_.join();
  remove_launch_file();
  return status_;
}

} // namespace

int run_page(const page_options &options, page_output &output) {
  server s(options, output);
  return s.run();
}
