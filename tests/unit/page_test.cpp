// SPDX-License-Identifier: MIT
// The page's safety rules, and the banks where reads differ.
#include "guard.h"
#include "job_slot.h"
#include "reads.h"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PageGuard, HostAndOrigin) {
  struct {
    const char *value;
    bool host, origin;
  } cases[] = {
      {"127.0.0.1:8080", true, false},
      {"localhost:8080", true, false},
      {"http://127.0.0.1:8080", false, true},
      {"http://localhost:8080", false, true},
      {"127.0.0.1:80800", false, false},
      {"127.0.0.1:808", false, false},
      {"127.0.0.1", false, false},
      {"evil.example:8080", false, false},
      {"localhost.evil.example:8080", false, false},
      {"http://evil.example", false, false},
      {"https://127.0.0.1:8080", false, false},
      {"http://127.0.0.1:8080/", false, false},
      {"null", false, false},
      {"", false, false},
  };
  for (const auto &c : cases) {
    // Each value goes through both checks, so a good host must also fail as an origin, and a good
    // origin as a host.
    EXPECT_EQ(host_allowed(c.value, 8080), c.host) << c.value;
    EXPECT_EQ(origin_allowed(c.value, 8080), c.origin) << c.value;
  }
}

TEST(PageGuard, Secrets) {
  std::string a = new_secret(), b = new_secret();
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(same_secret(a, a));
  EXPECT_FALSE(same_secret(a, b));
  EXPECT_FALSE(same_secret(a, a.substr(0, 31)));
  EXPECT_FALSE(same_secret(a, a + "0"));
  // Equality is not enough: an empty secret matches nothing, not even another empty one.
  EXPECT_FALSE(same_secret("", ""));
}

// A key is usable while unspent and while its age lies between 0 and KEY_LIFETIME_MS, both ends
// included. One millisecond past the lifetime, or one before the key was made, is refused.
TEST(PageGuard, LaunchKeyOnceAndShortLived) {
  const long long made = 1000000;
  struct {
    long long now;
    bool spent, usable;
  } cases[] = {
      {made, false, true},
      {made + KEY_LIFETIME_MS, false, true},
      {made + KEY_LIFETIME_MS + 1, false, false},
      {made + 1, true, false},
      {made - 1, false, false}, // a clock that went back
  };
  for (const auto &c : cases)
    EXPECT_EQ(key_usable(c.now, made, c.spent), c.usable) << c.now - made << " " << c.spent;
}

// Device names are matched in any letter case, on the part before the first dot with trailing
// spaces dropped: "Con .tar.gz" counts as CON, while CONSOLE and com10 pass. The length limit is
// inclusive: UPLOAD_NAME_MAX - 4 letters plus ".dat" just fits, and one letter more does not.
TEST(PageGuard, UploadNames) {
  struct {
    std::string name;
    bool good;
  } cases[] = {
      {"No-Intro Game Boy (20261221).dat", true},
      {"a.b.c.zip", true},
      {"console.dat", true},
      {"com10.dat", true},
      {"CONSOLE", true},
      {std::string(UPLOAD_NAME_MAX - 4, 'x') + ".dat", true},
      {std::string(UPLOAD_NAME_MAX - 3, 'x') + ".dat", false},
      {std::string(250, 'x'), false},
      {"CON", false},
      {"aux.dat", false},
      {"NUL.dat", false},
      {"COM1.dat", false},
      {"lpt9", false},
      {"Con .tar.gz", false},
      {"conin$.dat", false},
      {"a:stream.dat", false},
      {"what?.dat", false},
      {"a<b>.dat", false},
      {"quoted\".dat", false},
      {"pipe|.dat", false},
      {"star*.dat", false},
      {"dot.", false},
      {"space.dat ", false},
  };
  for (const auto &c : cases) {
    std::string problem = upload_name_problem(c.name);
    EXPECT_EQ(problem.empty(), c.good) << c.name << ": " << problem;
  }
  EXPECT_EQ(upload_name_problem("a:b"), "a:b: holds :, which no file name on Windows may");
}

// A job that says a thousand lines: a page opened after it is told the
// job's first event and the latest, in a bounded memory.
// Runs work as the job called kind on a slot until it ends; returns the
// slot's events kept.
std::deque<page_event> events_of(const std::string &kind, page_work work) {
  boost::asio::io_context server;
  job_slot slot(server);
  EXPECT_TRUE(slot.start(kind, std::move(work)));
  // run() returns as soon as the context has nothing left to do, so this guard holds it open while
  // the job may still have events to post.
  auto running = boost::asio::make_work_guard(server);
  // Dropping the guard is what lets run() return; without it the test would hang. Capturing it by
  // reference is sound because run() ends before this function does.
  slot.when_idle([&running] { running.reset(); });
  server.run();
  return slot.events();
}

// The job makes 1002 events: its start, a thousand parts and its result. At most 300 stay, and the
// dropped ones come from the middle.
TEST(PageJobSlot, KeepsTheFirstAndTheLatestEvents) {
  std::deque<page_event> kept = events_of("backup", [](job_context &context) {
    for (int i = 0; i < 1000; ++i)
      context.events.part_kept(TRANSFER_ROM, {"part " + std::to_string(i)});
    return nlohmann::json{{"status", 0}};
  });
  ASSERT_LE(kept.size(), 300u);
  EXPECT_EQ(kept.front().data, R"({"job":"backup","type":"job"})");
  EXPECT_EQ(kept[kept.size() - 2].data, R"({"files":["part 999"],"kind":"rom","type":"kept"})");
  EXPECT_EQ(kept.back().data.rfind(R"({"result":)", 0), 0u) << kept.back().data;
  // Ids must rise but may jump, since dropped events keep their numbers: the last is still 1002.
  for (size_t i = 1; i < kept.size(); ++i)
    EXPECT_LT(kept[i - 1].id, kept[i].id);
  EXPECT_EQ(kept.back().id, 1002);
}

// Of many lines said, the first are told as they come, and the end keeps
// them, how many more there were, and the latest; a few are kept whole.
TEST(PageJobSlot, KeepsTheFirstAndTheLatestLines) {
  auto saying = [](int lines) {
    // lines is captured by value because the returned work runs after saying has returned.
    return [lines](job_context &context) {
      for (int i = 0; i < lines; ++i)
        job_say(context, "line " + std::to_string(i));
      return nlohmann::json{{"status", 1}, {"said", context.said}};
    };
  };
  auto lines = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i)
      out.push_back("line " + std::to_string(i));
    return out;
  };
  struct {
    int said;
    std::vector<std::string> told, kept;
  } cases[] = {
      {3, lines(0, 3), lines(0, 3)},
      {50, lines(0, 40), lines(0, 50)},
      {1000, lines(0, 40), lines(0, 40)},
  };
  // At 50 lines the two lists part: telling stops after 40 with this one notice, yet the result
  // keeps all 50, being the first 40 and the latest 10.
  cases[1].told.push_back("… more lines: the latest are shown when the job ends");
  cases[2].told.push_back("… more lines: the latest are shown when the job ends");
  // For 1000 lines the sum is 40 first + 950 left out + 10 latest.
  cases[2].kept.push_back("… and 950 more lines, left out here");
  for (const std::string &line : lines(990, 1000))
    cases[2].kept.push_back(line);
  for (const auto &c : cases) {
    std::deque<page_event> kept = events_of("backup", saying(c.said));
    std::vector<std::string> told;
    for (const page_event &event : kept) {
      nlohmann::json data = nlohmann::json::parse(event.data);
      if (data["type"] == "said") told.push_back(data["line"]);
    }
    EXPECT_EQ(told, c.told) << c.said;
    EXPECT_EQ(nlohmann::json::parse(kept.back().data)["result"]["said"], nlohmann::json(c.kept))
        << c.said;
  }
}

// An empty value still counts as found, with or without its equals sign. A broken escape such as
// %zz or %4, or an encoded zero byte, makes the whole parameter not found, and its value comes
// back empty.
TEST(PageGuard, Query) {
  struct {
    const char *target, *name, *value;
    bool found;
  } cases[] = {
      {"/?token=abc", "token", "abc", true},
      {"/api/folders?path=%2Fhome%2Fme%20x&files=1", "path", "/home/me x", true},
      {"/api/folders?a=1&path=C%3A%5Croms+x", "path", "C:\\roms x", true},
      {"/api/folders?path=", "path", "", true},
      {"/api/folders?path", "path", "", true},
      {"/api/folders?path=%zz", "path", "", false},
      {"/api/folders?path=%4", "path", "", false},
      {"/api/folders?path=a%00b", "path", "", false},
      {"/api/folders?paths=x", "path", "", false},
      {"/api/folders", "path", "", false},
  };
  for (const auto &c : cases) {
    // Starting from the opposite of the expected answer proves that query_value sets the flag in
    // every case.
    bool found = !c.found;
    EXPECT_EQ(query_value(c.target, c.name, &found), c.value) << c.target;
    EXPECT_EQ(found, c.found) << c.target;
  }
  EXPECT_EQ(target_path("/api/folders?path=x"), "/api/folders");
  EXPECT_EQ(target_path("/"), "/");
}

TEST(DifferencesByBank, OneEntryPerBankThatDiffers) {
  bytes_read a(0x10000, 0), b = a, c = a;
  b[0x4010] = 1;
  b[0x4011] = 1;
  c[0xFFFF] = 2;
  // With banks of 0x4000 bytes, 0x4010 falls in bank 1 and 0xFFFF in bank 3; banks 0 and 2 agree
  // and get no entry. first is an offset into the whole read, not into its bank.
  auto banks = differences_by_bank({a, b, c}, 0x4000);
  ASSERT_EQ(banks.size(), 2u);
  EXPECT_EQ(banks[0].bank, 1);
  EXPECT_EQ(banks[0].count, 2);
  EXPECT_EQ(banks[0].first, 0x4010);
  EXPECT_EQ(banks[1].bank, 3);
  EXPECT_EQ(banks[1].count, 1);
  EXPECT_EQ(banks[1].first, 0xFFFF);
  EXPECT_TRUE(differences_by_bank({a, a}, 0x4000).empty());
  // A read that stops short differs in every byte it lacks.
  bytes_read shorter(0x2001, 0);
  banks = differences_by_bank({shorter, a}, 0x4000);
  // The short read ends inside bank 0, so that bank differs from 0x2001 on, 0x1FFF bytes, and
  // banks 1 to 3 are missing entirely.
  ASSERT_EQ(banks.size(), 4u);
  EXPECT_EQ(banks[0].first, 0x2001);
  EXPECT_EQ(banks[0].count, 0x4000 - 0x2001);
}

} // namespace
