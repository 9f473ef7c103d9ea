// SPDX-License-Identifier: MIT
// The page's safety rules.
#include "guard.h"

#include "host.h"

#include <cctype>
#include <cstddef>
#include <cstring>

namespace {

// The -1 for any other character lets percent_decode spot a bad escape by its sign.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes text as a query's value ("+" a space, "%41" a byte) into out.
// Returns false for a bad escape or a NUL, which no argument holds.
bool percent_decode(const std::string &text, std::string *out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%41" passes, since 0 + 2 is less than 3, while "%4"
      // is refused before text[i + 2] is read.
      if (i + 2 >= text.size()) return false;
      int high = hex_digit(text[i + 1]);
      int low = hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      // "%41" gives 4 * 16 + 1 = 65, the byte "A".
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Tested after decoding, so that "%00" is caught as well as a raw NUL.
    if (c == '\0') return false;
    *out += c;
  }
  return true;
}

} // namespace

std::string new_secret() {
  unsigned char bytes[16];
  if (host_random_bytes(bytes, sizeof bytes) != 0) return "";
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

bool same_secret(const std::string &a, const std::string &b) {
  // Differences are only ever OR-ed in, so a mismatch in length or in any byte stays set to the
  // end, with no early return.
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char other = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    differ |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ other);
  }
  // An empty a matches nothing, not even an empty b, so the "" of a failed new_secret never passes
  // as a secret here.
  return differ == 0 && !a.empty();
}

bool host_allowed(const std::string &host, int port) {
  std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool origin_allowed(const std::string &origin, int port) {
  // The prefix test comes first because substr(7) throws on an origin shorter than 7 characters.
  return origin.compare(0, 7, "http://") == 0 && host_allowed(origin.substr(7), port);
}

bool key_usable(long long now_ms, long long made_ms, bool spent) {
  // A clock that went back behind made_ms refuses the key; an age of exactly KEY_LIFETIME_MS still
  // passes.
  return !spent && now_ms >= made_ms && now_ms - made_ms <= KEY_LIFETIME_MS;
}

std::string upload_name_problem(const std::string &name) {
  if (name.size() > UPLOAD_NAME_MAX)
    return "the name is too long: " + std::to_string(name.size()) +
           " bytes, and an upload's is at most " + std::to_string(UPLOAD_NAME_MAX);
  for (char c : name) {
    // strchr also finds the terminating NUL of its list, hence the second test.
    if (strchr("<>:\"|?*", c) != nullptr && c != '\0')
      return name + ": holds " + std::string(1, c) + ", which no file name on Windows may";
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return name + ": ends in a dot or a space, which Windows drops from a file name";
  // Windows keeps these names for devices, whatever follows the first dot.
  static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  // "aux .tar.gz" is cut to "aux ", then to "aux", and compared as "AUX".
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  std::string upper;
  for (char c : base)
    upper += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  bool device = false;
  for (const char *d : devices)
    device = device || upper == d;
  if (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
      upper[3] >= '0' && upper[3] <= '9')
    device = true;
  if (device) return name + ": a name Windows keeps for a device, which no file may have";
  return "";
}

// With no "?", find returns npos and substr keeps the whole target.
std::string target_path(const std::string &target) { return target.substr(0, target.find('?')); }

std::string query_value(const std::string &target, const std::string &name, bool *found) {
  *found = false;
  size_t query = target.find('?');
  if (query == std::string::npos) return "";
  size_t at = query + 1;
  // After the last pair, at is size + 1, which ends the loop; a trailing "&" only gives one empty
  // pair.
  while (at <= target.size()) {
    size_t end = target.find('&', at);
    if (end == std::string::npos) end = target.size();
    std::string pair = target.substr(at, end - at);
    size_t equals = pair.find('=');
    std::string key = pair.substr(0, equals);
    // The name is compared undecoded, and its first occurrence decides: "?a=1&a=2" gives "1", and
    // a bad escape there ends the search.
    if (key == name) {
      std::string value;
      if (!percent_decode(equals == std::string::npos ? "" : pair.substr(equals + 1), &value))
        return "";
      *found = true;
      return value;
    }
    at = end + 1;
  }
  return "";
}
