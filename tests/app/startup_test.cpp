/*
 * Checks what a start decides from its arguments, environment and address, and how the server
 * thread settles on a port. The decisions are tables of inputs and expected answers, while the
 * port tests use real sockets on this machine. Those begin at a port from FreePort() and occupy
 * chosen ones with Listener, skipping when another process got there first. The server tests
 * create the folder and database before the thread that uses them, and wait for the thread to end
 * before these go out of scope.
 */
#include "startup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "test_support.h"

using testing_support::FreePort;
using testing_support::Listener;
using testing_support::TempFolder;

namespace {

// Switches are compared whole, after trimming and without regard to case, so --headless=1 and
// -headless do not match. The environment value is stricter: it must be exactly "1", and even " 1"
// is refused.
TEST(RunModes, HeadlessSwitchesAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    bool headless;
  } cases[] = {
      {{}, nullptr, false},
      {{"--headless"}, nullptr, true},
      {{"  --HEADLESS  "}, nullptr, true},
      {{"--headless=1"}, nullptr, false},
      {{"other", "--Server-Only"}, nullptr, true},
      {{"--headless-server"}, nullptr, true},
      {{"-headless"}, nullptr, false},
      {{}, "1", true},
      {{}, " 1", false},
      {{}, "true", false},
      {{}, "0", false},
  };
  for (const Case& c : cases) {
    std::string name =
        (c.args.empty() ? std::string("(no args)") : c.args.back()) + " env=" + (c.env ? c.env : "(unset)");
    EXPECT_EQ(app::IsHeadlessRun(c.args, c.env), c.headless) << name;
  }
}

// Both answers begin with the same name and number; the line break straight after 1.2.0 is what
// marks the version text in these cases.
TEST(RunModes, HelpAndVersionAreAnsweredWithoutStarting) {
  const struct {
    std::vector<std::string> args;
    const char* starts;  // nullptr: nothing asked, the program starts
  } cases[] = {
      {{"--help"}, "Tendaro 1.2.0"},
      {{" -H "}, "Tendaro 1.2.0"},
      {{"--headless", "--version"}, "Tendaro 1.2.0\n"},
      {{"--VERSION"}, "Tendaro 1.2.0\n"},
      {{"--headless"}, nullptr},
      {{"--help=all"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    const std::string text = app::InformationRequested(c.args);
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    if (!c.starts) {
      EXPECT_EQ(text, "") << shown;
    } else {
      EXPECT_EQ(text.substr(0, std::string(c.starts).size()), c.starts) << shown;
    }
  }
  EXPECT_NE(app::InformationRequested({"--help"}).find("Usage: tendaro [--headless"), std::string::npos);
}

// The fallback 19000 stands in for a port that is absent, 0, above 65535 or not a number. Blanks
// around the digits are accepted and no scheme is needed, so "localhost: 81 /x" gives 81.
TEST(RunModes, PortFromUrl) {
  struct Case {
    const char* url;
    uint16_t port;
  } cases[] = {
      {"http://127.0.0.1:18955/", 18955}, {"http://127.0.0.1/", 19000},
      {"http://127.0.0.1:0/", 19000},     {"http://127.0.0.1:65536/", 19000},
      {"http://127.0.0.1:65535", 65535},  {"localhost: 81 /x", 81},
      {"http://127.0.0.1:abc/", 19000},   {"", 19000},
  };
  for (const Case& c : cases) EXPECT_EQ(app::PortFromUrl(c.url, 19000), c.port) << c.url;
}

// The listener sits three ports above the one in the address, so the search has to pass base, base
// + 1 and base + 2. From 20000 the expected answer is the same address with port 20003.
TEST(RunModes, ProbeFindsTheFirstListeningPortUpward) {
  uint16_t base = FreePort();
  EXPECT_FALSE(app::ProbeLocalPort(base));
  Listener listener(static_cast<uint16_t>(base + 3));
  if (!listener.ok()) GTEST_SKIP() << "port taken";
  EXPECT_TRUE(app::ProbeLocalPort(static_cast<uint16_t>(base + 3)));
  std::string url = "http://127.0.0.1:" + std::to_string(base) + "/";
  EXPECT_EQ(app::WaitForLocalServer(url, 6500), "http://127.0.0.1:" + std::to_string(base + 3) + "/");
}

TEST(RunModes, ProbeGivesUpAfterItsBudgetWithTheGivenUrl) {
  uint16_t base = FreePort();
  std::string url = "http://127.0.0.1:" + std::to_string(base) + "/";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(app::WaitForLocalServer(url, 120), url);
  // Returning the address unchanged is not enough: the call must also have used its whole 120 ms,
  // giving a slow server its full time to appear.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
}

TEST(ServerThread, MovesToTheNextPortWhenItsPortIsTaken) {
  uint16_t base = FreePort();
  Listener taken(base, true);
  if (!taken.ok()) GTEST_SKIP() << "port taken";
  TempFolder folder;
  TShopDB db(folder.Path() + "data/tendaro.sqlite3");
  TTendaroApiThread server(db, folder.Path(), base);
  server.Start();
  // Polls for about two seconds at least, 400 rounds of 5 ms, before the assertion below gives up.
  for (int i = 0; i < 400 && !server.Serving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(server.Serving());
  // Checks for a higher port, not for base + 1, because another process may hold that one too.
  EXPECT_GT(server.Port(), base);
  auto r = testing_support::HttpCall(server.Port(), "GET", "/api/state");
  EXPECT_EQ(r.status, 200);
  server.StopServer();
  server.WaitFor();
}

TEST(ServerThread, EndsQuietlyWhenSixteenPortsAreTaken) {
  // Find sixteen consecutive free ports and hold them all.
  for (int attempt = 0; attempt < 20; ++attempt) {
    uint16_t base = FreePort();
    // Keeps base + 15, the last port held, and base + 16, checked at the end, inside the range of
    // uint16_t.
    if (base > 65000) continue;
    std::vector<std::unique_ptr<Listener>> held;
    bool all = true;
    for (int i = 0; i < 16 && all; ++i) {
      held.push_back(std::make_unique<Listener>(static_cast<uint16_t>(base + i), true));
      all = held.back()->ok();
    }
    // The vector goes out of scope here, which releases the ports already held before the next
    // attempt.
    if (!all) continue;
    TempFolder folder;
    TShopDB db(folder.Path() + "data/tendaro.sqlite3");
    TTendaroApiThread server(db, folder.Path(), base);
    server.Start();
    // Start-up learns at once that no port could be bound.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.WaitUntilServing(std::chrono::seconds(10)));
    // The wait was allowed ten seconds, so ending in under five shows that the failed bind itself
    // woke it and not the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(server.BindFailed());
    server.WaitFor();  // the thread ends by itself
    EXPECT_FALSE(server.Serving());
    EXPECT_EQ(server.StartPort(), base);
    // The port counter stops one past the last port tried: from 30000 the thread tries 30000 to
    // 30015 and is left at 30016, while StartPort() keeps 30000.
    EXPECT_EQ(server.Port(), base + 16);
    return;
  }
  GTEST_SKIP() << "no run of sixteen free ports";
}

}  // namespace
