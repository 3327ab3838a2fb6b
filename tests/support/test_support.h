// Helpers shared by the tests: a fresh folder per test, a pinned clock, a
// loopback HTTP client and a fixture that runs the real server.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "uapi.h"
#include "udb.h"

namespace testing_support {

// A new empty folder under /tmp, removed with everything in it on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  // Always ends in "/".
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Pins the clock for the life of the object.
class PinnedClock {
 public:
  PinnedClock(int year, int month, int day, int hour = 10, int minute = 30, int second = 0);
  ~PinnedClock();
};

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  nlohmann::json Json() const;  // the body parsed; raises when it is not JSON
};

// One request over a fresh loopback connection ("Connection: close").
// Returns status 0 when the connection failed or closed without a reply.
HttpResponse HttpCall(uint16_t port, const std::string& method, const std::string& target, const std::string& body = "",
                      const std::map<std::string, std::string>& headers = {});

// A ledger in a fresh folder (data/tendaro.sqlite3 under it).
class LedgerTest : public ::testing::Test {
 protected:
  LedgerTest();
  std::string DbPath() const { return folder_.Path() + "data/tendaro.sqlite3"; }
  TempFolder folder_;
  std::unique_ptr<TShopDB> db_;
};

// The real server on a free loopback port, over a ledger in a fresh folder.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest();
  ~ServerTest() override;
  HttpResponse Get(const std::string& target) { return HttpCall(port_, "GET", target); }
  HttpResponse Post(const std::string& target, const std::string& body) {
    return HttpCall(port_, "POST", target, body);
  }
  HttpResponse Post(const std::string& target, const nlohmann::json& body) { return Post(target, body.dump()); }
  // Posts and parses the JSON reply.
  nlohmann::json PostJson(const std::string& target, const nlohmann::json& body) { return Post(target, body).Json(); }
  // The platform's confirmation callback with the shop's callback key.
  std::string C2BTarget() const { return "/api/mpesa/c2b?key=" + api_->C2BKey(); }

  TempFolder folder_;
  std::unique_ptr<TShopDB> db_;
  std::unique_ptr<TTendaroApiThread> api_;
  uint16_t port_ = 0;
};

// One mpesa_inbox row as stored; `found` is false when no row has the code.
struct InboxRow {
  bool found = false;
  std::string phone, name, time, status, linked;
  double amount = 0;
};
InboxRow ReadInboxRow(TShopDB& db, const std::string& code);

// A recording stand-in for a program, put first on PATH for the life of the
// object: each run appends the number of its arguments and then each
// argument in brackets, one a line, to Log(), and exits with `exitCode`.
class FakeProgram {
 public:
  explicit FakeProgram(const std::string& name, int exitCode = 0);
  ~FakeProgram();
  std::string Log() const { return folder_.Path() + name_ + ".log"; }
  // What the runs have logged so far ("" when none).
  std::string Logged() const;
  // Waits (up to 5 s) for the log to hold `lines` lines and returns it.
  std::string WaitForLines(size_t lines) const;
  const TempFolder& Folder() const { return folder_; }

 private:
  TempFolder folder_;
  std::string name_;
  std::string oldPath_;
};

// A port on which nothing listens right now.
uint16_t FreePort();

}  // namespace testing_support
