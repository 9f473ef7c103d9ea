// SPDX-License-Identifier: MIT
// The page's server: HTTP with Boost.Beast over Boost.Asio, on one thread,
// listening on the loopback only. Every request passes the safety rules
// (guard.h) before anything else; the routes are the API's (api.h) and
// the page's own files (assets.h); the job's events go out as
// Server-Sent Events.
#include "page.h"

#include "api.h"
#include "assets.h"
#include "dats.h"
#include "guard.h"
#include "host.h"
#include "job_slot.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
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

// The bounds that keep the server small whatever a client sends.
const size_t MAX_CONNECTIONS = 64;
const unsigned HEADER_LIMIT = 16 * 1024;
const size_t BODY_LIMIT = 64 * 1024;
const size_t EVENTS_QUEUED_MAX = 4096;
// A connection that says nothing for this long is closed; an upload may
// take longer (512 MiB over the loopback takes seconds).
const std::chrono::seconds IDLE_LIMIT(60);
const std::chrono::seconds UPLOAD_LIMIT(600);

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

// Why a request without the page's key is refused, for the person who
// opened the page's address without it.
const char *const NO_KEY = "This is Tollenbrix's page: open the address that tollenbrix gui "
                           "printed, which holds its key.\n";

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
  void on_body(beast::error_code ec);
  void begin_upload(const std::string &target);
  void on_upload(beast::error_code ec);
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
};

// A page listening to the job's events: Server-Sent Events, sent from the
// event after the last one it had, until it goes.
class event_stream : public std::enable_shared_from_this<event_stream> {
public:
  event_stream(server &s, tcp::socket socket);
  ~event_stream();
  event_stream(const event_stream &) = delete;
  event_stream &operator=(const event_stream &) = delete;
  void start(long long after);
  void close();

private:
  void push(const page_event &event);
  void write_next();

  server &s_;
  tcp::socket socket_;
  std::deque<std::string> queue_;
  bool writing_, closed_;
  long long listening_, key_;
  char byte_;
};

class server {
public:
  server(const page_options &options, page_output &output)
      : acceptor_(io_), signals_(io_), slot_(io_), api_(slot_, options.port), options_(options),
        output_(output), next_key_(1), port_(0), stopping_(false), status_(EXIT_DONE) {}

  int run();
  void begin_stop(int status, bool by_signal);

  // The connections open, each with what closes it when the server stops.
  long long opened(std::function<void()> closer) {
    open_[next_key_] = std::move(closer);
    return next_key_++;
  }
  void closed(long long key) { open_.erase(key); }

  net::io_context io_;
  tcp::acceptor acceptor_;
  net::signal_set signals_;
  job_slot slot_;
  page_api api_;
  page_options options_;
  page_output &output_;
  std::map<long long, std::function<void()>> open_;
  long long next_key_;
  int port_;
  std::string token_, cookie_;
  bool stopping_;
  int status_;

private:
  void accept();
  void wait_for_signal();
  void close_all();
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
    : s_(s), stream_(std::move(socket)), upload_temp_(), key_(0) {}

session::~session() {
  s_.closed(key_);
  // An upload that never ended leaves no file behind.
  if (upload_ && upload_->get().body().file != nullptr) {
    (void)fclose(upload_->get().body().file);
    host_remove(upload_temp_);
  }
}

void session::start() {
  std::weak_ptr<session> me = shared_from_this();
  key_ = s_.opened([me] {
    if (auto self = me.lock()) self->stream_.close();
  });
  read_head();
}

void session::read_head() {
  head_.emplace();
  head_->header_limit(HEADER_LIMIT);
  // The body's limit is the route's, set once the header says which.
  // (Boost 1.74 takes no limit, boost::none, for a limit of none.)
  head_->body_limit(std::numeric_limits<std::uint64_t>::max());
  body_.reset();
  stream_.expires_after(IDLE_LIMIT);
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
  // A name rebound to the loopback by another site is refused first.
  if (!host_allowed(std::string(request[http::field::host]), s_.port_))
    return send(page_reply{403, "text/plain; charset=utf-8", "Not this page's host.\n"}, true);
  if (get) {
    bool given = false;
    std::string token = query_value(target, "token", &given);
    if (given) {
      if (!same_secret(token, s_.token_))
        return send(page_reply{403, "text/plain; charset=utf-8", NO_KEY}, true);
      // The key is traded for a cookie, and leaves the address bar.
      std::string cookie =
          cookie_name(s_.port_) + "=" + s_.cookie_ + "; HttpOnly; SameSite=Strict; Path=/";
      return send(page_reply{303, "text/plain; charset=utf-8", ""}, !head_->is_done(),
                  {{"Location", path}, {"Set-Cookie", cookie}});
    }
  }
  std::string cookie =
      cookie_value(std::string(request[http::field::cookie]), cookie_name(s_.port_));
  if (!same_secret(cookie, s_.cookie_))
    return send(page_reply{403, "text/plain; charset=utf-8", NO_KEY}, true);
  if (!get && !post) return send(refusal(405, "only GET and POST"), true);
  // A change comes from the page itself, never from a form or script of another site's.
  if (post && !origin_allowed(std::string(request[http::field::origin]), s_.port_))
    return send(refusal(403, "a change must come from the page itself"), true);

  if (get && path == "/api/events") {
    long long after = atoll(std::string(request["Last-Event-ID"]).c_str());
    bool given = false;
    std::string from = query_value(target, "after", &given);
    if (given) after = atoll(from.c_str());
    auto stream = std::make_shared<event_stream>(s_, stream_.release_socket());
    stream->start(after);
    return;
  }
  if (post && path == "/api/dats/add") return begin_upload(target);
  if (get) {
    // A body on a GET is not read: the connection ends after the answer.
    bool close = !head_->is_done();
    if (path.compare(0, 5, "/api/") == 0) return send(s_.api_.handle({"GET", target, ""}), close);
    const page_asset *asset = page_find_asset(path);
    if (asset == nullptr) return send(refusal(404, "no such page: " + path), close);
    return send(page_reply{200, asset->type,
                           std::string(reinterpret_cast<const char *>(asset->bytes), asset->size)},
                close);
  }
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

void session::on_body(beast::error_code ec) {
  if (ec == http::error::body_limit) return send(refusal(413, "the request is too large"), true);
  if (ec) return;
  const http::request<http::string_body> &request = body_->get();
  send(s_.api_.handle({"POST", std::string(request.target()), request.body()}), false);
}

void session::begin_upload(const std::string &target) {
  boost::optional<std::uint64_t> length = head_->content_length();
  page_reply refused;
  if (!s_.api_.hold_upload(target, length ? static_cast<long long>(*length) : -1, &upload_path_,
                           &refused))
    return send(refused, true);
  FILE *file = host_create_beside(upload_path_.c_str(), upload_temp_, sizeof upload_temp_);
  if (file == nullptr) {
    return end_upload(EXIT_USAGE,
                      "cannot create a file beside " + upload_path_ + ": " + strerror(errno), 500);
  }
  upload_.emplace(std::move(*head_));
  upload_->body_limit(dat_size_limit());
  upload_->get().body().file = file;
  stream_.expires_after(UPLOAD_LIMIT);
  auto self = shared_from_this();
  http::async_read(stream_, buffer_, *upload_,
                   [self](beast::error_code e, size_t) { self->on_upload(e); });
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
  send(json_reply(202, nlohmann::json{{"job", "dat add"}}), false);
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
    : s_(s), socket_(std::move(socket)), writing_(false), closed_(false), listening_(0), key_(0),
      byte_(0) {}

event_stream::~event_stream() { s_.closed(key_); }

void event_stream::start(long long after) {
  std::weak_ptr<event_stream> me = shared_from_this();
  key_ = s_.opened([me] {
    if (auto self = me.lock()) self->close();
  });
  queue_.push_back("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n" + safety_lines() +
                   "Connection: close\r\n\r\n");
  for (const page_event &event : s_.slot_.events()) {
    if (event.id > after) queue_.push_back(event_text(event));
  }
  listening_ = s_.slot_.listen([me](const page_event &event) {
    if (auto self = me.lock()) self->push(event);
  });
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
  s_.slot_.forget(listening_);
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void server::accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping_ || ec == net::error::operation_aborted) return;
    if (!ec) {
      if (open_.size() >= MAX_CONNECTIONS) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<session>(*this, std::move(socket))->start();
      }
    }
    accept();
  });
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
  std::map<long long, std::function<void()>> open = open_;
  for (auto &entry : open)
    entry.second();
}

int server::run() {
  token_ = new_secret();
  cookie_ = new_secret();
  if (token_.empty() || cookie_.empty()) {
    output_.said(std::string("cannot make the page's key: ") + strerror(errno));
    return EXIT_USAGE;
  }
  beast::error_code ec;
  tcp::endpoint where(net::ip::make_address_v4("127.0.0.1"),
                      static_cast<unsigned short>(options_.listen_port));
  acceptor_.open(where.protocol(), ec);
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
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
  output_.address(url);
  if (options_.open_browser && host_open_browser(url.c_str()) != 0) {
    output_.said(std::string("cannot open a browser (") + strerror(errno) +
                 "): open the address above in one");
  }
  io_.run();
  slot_.join();
  return status_;
}

} // namespace

int run_page(const page_options &options, page_output &output) {
  server s(options, output);
  return s.run();
}
