// SPDX-License-Identifier: MIT
// The page's safety rules as pure functions over a request's parts: the
// secrets, the Host and Origin a request must carry, the launch key's
// life, the query, the names an upload may have. The server (server.cpp)
// applies them to every request.
//
// Errors: pure functions; new_secret returns "" when the platform's
// randomness fails.
#ifndef TOLLENBRIX_GUARD_H
#define TOLLENBRIX_GUARD_H

#include <string>

// Returns a new secret: 128 random bits as 32 lower-case hex digits, or "".
std::string new_secret();

// Returns true when a and b are the same text, taking as long for every
// text of a's length, so that a secret cannot be guessed by the time.
bool same_secret(const std::string &a, const std::string &b);

// Returns true when host is the page's own: "127.0.0.1:PORT" or
// "localhost:PORT". A name rebound to the loopback elsewhere is refused.
bool host_allowed(const std::string &host, int port);

// Returns true when origin is the page's own: "http://127.0.0.1:PORT" or
// "http://localhost:PORT".
bool origin_allowed(const std::string &origin, int port);

// How long the launch key of the page's address may wait for its one use.
const long long KEY_LIFETIME_MS = 2 * 60 * 1000;

// Returns true when the launch key made at made_ms may still be traded
// at now_ms: once, and within KEY_LIFETIME_MS.
bool key_usable(long long now_ms, long long made_ms, bool spent);

// The longest name an upload may have, in bytes: room is left for the
// suffix of the file it is written into before it is whole.
const size_t UPLOAD_NAME_MAX = 200;

// Returns "" when name may be an upload's on every system, else the line
// that says why not: too long, a character or an ending Windows refuses
// in a file name (":" names a stream there), or a name Windows keeps for a
// device (CON, aux.dat, COM1.txt, ...).
std::string upload_name_problem(const std::string &name);

// Returns the path of a request's target, without its query.
std::string target_path(const std::string &target);

// Returns the value of the query's field name in target, percent-decoded,
// and sets *found; "" with *found false when it is not there or does not
// decode (a "%" without two hex digits, or a NUL).
std::string query_value(const std::string &target, const std::string &name, bool *found);

#endif
