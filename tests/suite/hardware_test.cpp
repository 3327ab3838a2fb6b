// The print queue scan, printing and the cash drawer: first against
// recording stand-ins for the print system's lp and lpstat put first on PATH,
// which record each job's arguments and bytes (what the program hands to the
// system); then against a private print scheduler (see PrintSchedulerTest).
#include "hardware.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "paths.h"
#include "print_scheduler.h"
#include "printers.h"
#include "stand_in_suite_service.h"
#include "test_support.h"
#include "text.h"
#include "uorvane.h"

namespace {

// lpstat prints the file named after its option, or fails as with no queues.
constexpr const char* kFakeLpstat =
    "#!/bin/sh\n"
    "f=\"$TENDARO_FAKE_CUPS/lpstat$1\"\n"
    "[ -f \"$f\" ] || { echo 'lpstat: No destinations added.'; exit 1; }\n"
    "cat \"$f\"\n";
// lp records its arguments (one a line) and the printed file in job-N/.
constexpr const char* kFakeLp =
    "#!/bin/sh\n"
    "n=$(ls -d \"$TENDARO_FAKE_CUPS\"/job-* 2>/dev/null | wc -l)\n"
    "d=\"$TENDARO_FAKE_CUPS/job-$n\"; mkdir \"$d\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args\"; last=$a; done\n"
    "cp \"$last\" \"$d/data\"\n"
    "if [ -f \"$TENDARO_FAKE_CUPS/lp-fails\" ]; then cat \"$TENDARO_FAKE_CUPS/lp-fails\"; exit 1; fi\n"
    "echo 'request id is Receipt-1 (1 file(s))'\n";

// A stand-in program: the script, executable.
void Script(const std::string& path, const char* text) {
  // The mode is set once the file exists. Without the execute bits a lookup on PATH could not run
  // the script, and the real lp or lpstat further along PATH could be found instead.
  platform::WriteWholeFile(path, text);
  chmod(path.c_str(), 0755);
}

// Whether a print or drawer job's file is still in the updates folder.
bool PrintFilesLeft(TOrvaneManager& manager) {
  std::string out;
  // ls is named by its absolute path because the drawer test calls this after pointing PATH at a
  // folder that does not exist.
  platform::RunProcess("/bin/ls", {manager.UpdatesDir()}, 2000, out);
  return out.find("print_") != std::string::npos || out.find("drawer_") != std::string::npos;
}

// Runs the routes against the two recording scripts. PATH decides that they are found first, and
// TENDARO_FAKE_CUPS tells them where their answers lie and where to leave the jobs. Until a test
// calls Fake, lpstat finds no answer file and fails as on a machine without queues.
class HardwareTest : public testing_support::SuiteServerTest {
 protected:
  HardwareTest() {
    fake_ = folder_.Path() + "cups";
    platform::ForceDirectories(fake_ + "/bin");
    Script(fake_ + "/bin/lpstat", kFakeLpstat);
    Script(fake_ + "/bin/lp", kFakeLp);
    const char* path = std::getenv("PATH");
    // The text is copied before setenv below, which may invalidate the pointer that getenv
    // returned. The copy is also what the destructor puts back.
    oldPath_ = path ? path : "";
    setenv("PATH", (fake_ + "/bin:" + oldPath_).c_str(), 1);
    setenv("TENDARO_FAKE_CUPS", fake_.c_str(), 1);
    // An empty list leaves the scan no serial line to try, so a device attached to the machine
    // running the tests cannot change the replies. The destructor's nullopt ends the override.
    suite::OverrideSerialCandidates(std::vector<std::string>{});
  }
  // The environment belongs to the whole process, so what the constructor changed is undone here
  // for the tests that follow. This also restores PATH after the test that replaces it altogether.
  ~HardwareTest() override {
    suite::OverrideSerialCandidates(std::nullopt);
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("TENDARO_FAKE_CUPS");
  }
  // The name selects the effect: "lpstat-v" is what lpstat prints when called with -v, as the
  // script appends its first argument to "lpstat". "lp-fails" makes lp print that text and exit
  // with 1, after it has recorded the job.
  void Fake(const std::string& name, const std::string& text) { platform::WriteWholeFile(fake_ + "/" + name, text); }
  // Jobs count from 0, because the lp script numbers a job by the job folders that exist before it
  // makes its own. The part is "args" or "data".
  std::string Job(int n, const char* part) {
    std::string text;
    platform::ReadWholeFile(fake_ + "/job-" + std::to_string(n) + "/" + part, text);
    return text;
  }
  // Declared ahead of the other members, so the folder exists when the constructor body builds the
  // scripts in it and is removed only after the destructor body has run.
  testing_support::TempFolder folder_;
  std::string fake_, oldPath_;
  // The fixed time makes "2026-03-14 10:30:05" predictable in the scan's reply and on the test
  // page.
  testing_support::PinnedClock clock_{2026, 3, 14, 10, 30, 5};
};

TEST_F(HardwareTest, AScanWithNothingAttachedIsStillOk) {
  auto r = Get("/api/orvane/hardware/scan");
  ASSERT_EQ(r.status, 200);
  // The body is compared as text, not as parsed JSON, so the order of the keys counts too.
  EXPECT_EQ(r.body, R"({"ok":true,"scannedAt":"2026-03-14 10:30:05","printers":[],"modems":[]})");
  std::lock_guard<std::recursive_mutex> guard(Manager().lock);
  EXPECT_EQ(Manager().hardwareCache, r.body);
}

TEST_F(HardwareTest, AScanListsTheQueuesWithTheirDeviceDefaultAndState) {
  // The second name holds an apostrophe and an underscore, and its address has a colon before the
  // port number. The name must therefore end at the first colon, while the rest of the line is
  // kept whole as the port.
  Fake("lpstat-v",
       "device for Receipt: usb://EPSON/TM-T20II?serial=1\n"
       "device for shop's_office: socket://10.0.0.5:9100\n"
       "device for Old: file:///dev/null\n"
       "device for Paused: ipp://10.0.0.9/ipp/print\n");
  // Here only Paused is disabled, and in the answer to -a below only Old refuses jobs. Each of the
  // two conditions is thus seen to give "Offline" by itself.
  Fake("lpstat-p",
       "printer Receipt is idle.  enabled since Mon 14 Mar 2026 10:00:00 EAT\n"
       "printer shop's_office is idle.  enabled since Mon 14 Mar 2026 10:00:00 EAT\n"
       "printer Old is idle.  enabled since Mon 14 Mar 2026 10:00:00 EAT\n"
       "printer Paused disabled since Mon 14 Mar 2026 10:00:00 EAT -\n\treason unknown\n");
  Fake("lpstat-a",
       "Receipt accepting requests since Mon 14 Mar 2026 10:00:00 EAT\n"
       "shop's_office accepting requests since Mon 14 Mar 2026 10:00:00 EAT\n"
       "Old not accepting requests since Mon 14 Mar 2026 10:00:00 EAT -\n\tRejecting Jobs\n"
       "Paused accepting requests since Mon 14 Mar 2026 10:00:00 EAT\n");
  Fake("lpstat-d", "system default destination: shop's_office\n");
  auto r = Post("/api/orvane/hardware/scan", std::string());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["printers"], nlohmann::json::parse(R"([
    {"name":"Receipt","port":"usb://EPSON/TM-T20II?serial=1","isDefault":false,"status":"Ready"},
    {"name":"shop's_office","port":"socket://10.0.0.5:9100","isDefault":true,"status":"Ready"},
    {"name":"Old","port":"file:///dev/null","isDefault":false,"status":"Offline"},
    {"name":"Paused","port":"ipp://10.0.0.9/ipp/print","isDefault":false,"status":"Offline"}])"));
  // The info route carries the result of the scan just made, so the four queues are counted there
  // without another scan request.
  EXPECT_EQ(Get("/api/orvane/info").Json()["hardware"]["printers"].size(), 4u);
}

TEST_F(HardwareTest, AModemOnASerialLineIsListedWithItsImei) {
  // A pseudo-terminal plays the serial line: the test holds the master end as the modem, and the
  // program opens the other end by its path. O_NOCTTY keeps the terminal from becoming the test's
  // controlling terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // grantpt and unlockpt have to succeed before the other end can be opened, so both come before
  // its path is handed out.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string line = ptsname(master);
  // The modem answers each command it reads.
  std::atomic<bool> stop{false};
  // The thread uses stop and master by reference, so it has to be joined before this test returns.
  // That is why the reply's status is asserted only after the join: a failed ASSERT returns at
  // once, and destroying a running thread object ends the process.
  std::thread modem([&] {
    std::string pending;
    while (!stop) {
      // The wait of 50 ms bounds how long the thread takes to notice stop when nothing is sent.
      pollfd p{master, POLLIN, 0};
      char buf[256];
      ssize_t n = poll(&p, 1, 50) > 0 ? read(master, buf, sizeof buf) : 0;
      // On Linux, once the program has closed its end, poll returns at once and read fails. The
      // short sleep keeps the loop from spinning until stop is set.
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // One read may bring part of a command or several of them, so the bytes are gathered and cut
      // at each carriage return. An unfinished rest waits for the next read.
      pending.append(buf, static_cast<size_t>(n));
      for (size_t eol = pending.find('\r'); eol != std::string::npos; eol = pending.find('\r')) {
        std::string command = platform::Trim(pending.substr(0, eol));
        pending.erase(0, eol + 1);
        std::string answer;
        // The answer begins with the command itself, as a modem with echo turned on sends it, so
        // the scan has to pass over that line to find the model.
        if (command == "AT+GMM") answer = "AT+GMM\r\nSIMCOM_SIM800L\r\n\r\nOK\r\n";
        // Sixteen digits are sent, 8612345678901234, and the scan is expected to keep
        // 861234567890123.
        if (command == "AT+CGSN") answer = "AT+CGSN\r\n8612345678901234\r\n\r\nOK\r\n";
        // A command other than these two gets no answer, so the scan must not depend on a reply to
        // it.
        if (!answer.empty() && write(master, answer.data(), answer.size()) < 0) return;
      }
    }
  });
  suite::OverrideSerialCandidates(std::vector<std::string>{"/dev/ttyUSB-not-there", line, fake_ + "/bin/lp"});
  auto r = Get("/api/orvane/hardware/scan");
  // The order matters: the thread is told to stop, then awaited, and only then is the descriptor
  // it polls closed.
  stop = true;
  modem.join();
  close(master);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["modems"], nlohmann::json::parse(R"([{"model":"SIMCOM_SIM800L","port":")" + line +
                                                      R"(","imei":"861234567890123","status":"Ready"}])"))
      << "the first 15 digits; a missing device and a plain file are skipped";
}

TEST_F(HardwareTest, PrintingSendsTheTextOrTheTestPageToTheChosenQueue) {
  {
    // The guard lives in its own block so that the lock is free again before the requests are
    // posted. A handler needing it on another thread would otherwise wait for this test.
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    ojson integrations = Manager().LoadIntegrations();
    // With the stored default empty, the case that names no printer must reach lp without -d,
    // which leaves the choice of queue to the print system.
    integrations["defaultPrinter"] = "";
    Manager().SaveIntegrations(integrations);
  }
  // The title expected when a request gives none. The escaped bytes are the UTF-8 form of a long
  // dash.
  const std::string testTitle = Manager().appName + " \xE2\x80\x94 Hardware Printer Test";
  const struct {
    const char* name;
    nlohmann::json body;
    std::string args;
    std::string data;
    std::string message;
  } cases[] = {
      {"text to a named queue",
       {{"printerName", " Receipt "}, {"title", "Sale INV-2026-0001"}, {"content", "  Line 1\nLine 2\r\nTotal 100  "}},
       "-d\nReceipt\n-t\nSale INV-2026-0001\n",
       "Line 1\r\nLine 2\r\nTotal 100\r\n",
       "Sent print job cleanly to Receipt."},
      {"an apostrophe and a blank stay inside one argument",
       {{"printerName", "shop's office; rm -rf x"}, {"content", "x"}},
       "-d\nshop's office; rm -rf x\n-t\n" + testTitle + "\n",
       "x\r\n",
       "Sent print job cleanly to shop's office; rm -rf x."},
      {"blank content prints the test page to the default queue",
       {{"content", "   "}},
       "-t\n" + testTitle + "\n",
       suite::HardwareTestPage(Manager(), testTitle, "") + "\r\n",
       "Sent print job cleanly to System Default Printer."},
  };
  // Follows the lp script's own numbering, so each case must send exactly one job. A case that
  // sent none or two would make the later ones read the wrong folder.
  int job = 0;
  for (const auto& c : cases) {
    auto r = Post("/api/orvane/hardware/print", c.body);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.Json(), nlohmann::json({{"ok", true}, {"message", c.message}})) << c.name;
    const std::string args = Job(job, "args");
    // Only the start is compared, because the path of the job's file follows as the last argument.
    EXPECT_EQ(args.substr(0, c.args.size()), c.args) << c.name;
    EXPECT_EQ(args.find("raw"), std::string::npos) << c.name;
    EXPECT_EQ(Job(job, "data"), c.data) << c.name;
    ++job;
  }
  const std::string page = Job(2, "data");
  // 44 is the rule of 40 signs, its CR LF and the first two blanks of the next line.
  EXPECT_EQ(page.substr(0, 44), "========================================\r\n  ");
  EXPECT_NE(page.find("\r\nPrinter     : System Default\r\n"), std::string::npos);
  EXPECT_NE(page.find("\r\nTimestamp   : 2026-03-14 10:30:05\r\n"), std::string::npos);
  EXPECT_NE(page.find("\r\nWorkstation : " + Manager().machineId + "\r\n"), std::string::npos);
  // 46 is the closing rule of 40 signs and three CR LF pairs. The last pair is the one that
  // printing adds to the page.
  EXPECT_EQ(page.substr(page.size() - 46), "========================================\r\n\r\n\r\n");

  // The stored default printer is used when the request names none.
  {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    ojson integrations = Manager().LoadIntegrations();
    integrations["defaultPrinter"] = "Receipt";
    Manager().SaveIntegrations(integrations);
  }
  EXPECT_EQ(PostJson("/api/orvane/hardware/print", {{"content", "y"}})["message"],
            "Sent print job cleanly to Receipt.");
  // The three cases above took jobs 0 to 2, so this one is job 3. The 11 characters are "-d",
  // "Receipt" and their two line breaks.
  EXPECT_EQ(Job(3, "args").substr(0, 11), "-d\nReceipt\n");

  // From here on lp fails. Its words are expected inside the parentheses of the error, without the
  // line break that ends them.
  Fake("lp-fails", "lp: The printer or class does not exist.\n");
  auto r = Post("/api/orvane/hardware/print", nlohmann::json{{"printerName", "Gone"}, {"content", "z"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Json()["error"],
            "Printer spooler could not dispatch job (lp: The printer or class does not exist.). Check that a printer "
            "is connected and online.");
  EXPECT_FALSE(PrintFilesLeft(Manager())) << "the job's file is removed in every case";
}

TEST_F(HardwareTest, TheDrawerPulseGoesToTheQueueAsARawJob) {
  auto r = Post("/api/orvane/hardware/cash-drawer", nlohmann::json{{"printerName", "Receipt"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["message"], "Sent print job cleanly to Receipt.");
  // The length 6 is given because the pulse contains zero bytes. Built from the literal alone, the
  // string would end before the first of them, after two bytes.
  EXPECT_EQ(Job(0, "data"), std::string("\x1b\x70\x00\x19\xfa\x00", 6));
  const std::string args = Job(0, "args");
  EXPECT_EQ(args.substr(0, 11), "-d\nReceipt\n");
  // The line breaks around the words make sure that "-o" and "raw" are two whole arguments, one
  // right after the other, and not parts of a title or path.
  EXPECT_NE(args.find("\n-o\nraw\n"), std::string::npos);

  // lp failing without a word: the spooler message names no queue.
  Fake("lp-fails", "");
  // The script only asks whether lp-fails exists, so an empty file makes it fail silently and the
  // reply falls back on its own wording.
  r = Post("/api/orvane/hardware/cash-drawer", std::string("{}"));
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Json()["error"],
            "Printer spooler could not dispatch job (No active printer queue). Check that a printer is connected and "
            "online.");
  EXPECT_FALSE(PrintFilesLeft(Manager()));

  // No lp on the machine at all: the same reply.
  setenv("PATH", "/nonexistent", 1);
  r = Post("/api/orvane/hardware/cash-drawer", std::string("{}"));
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Json()["error"],
            "Printer spooler could not dispatch job (No active printer queue). Check that a printer is connected and "
            "online.");
  EXPECT_FALSE(PrintFilesLeft(Manager()));
}

// The printing routes against a real print scheduler: a private cupsd whose
// queues print to files, so that what reaches the printer is compared byte
// for byte. Where cupsd cannot start, the same tests run against stand-ins
// for lp and lpstat that behave as such a scheduler does (each job's bytes
// replace the queue's file; lpstat and lp answer with its texts), and say so.
// TENDARO_TEST_NO_CUPSD=1 runs them against the stand-ins on purpose.

// lp of a scheduler whose queues print to files.
constexpr const char* kDeliveringLp =
    "#!/bin/sh\n"
    "d=\"$TENDARO_FAKE_CUPS\"; q=$(cat \"$d/default\" 2>/dev/null)\n"
    "while [ $# -gt 1 ]; do case \"$1\" in -d) q=$2; shift 2;; -t|-o) shift 2;; *) shift;; esac; done\n"
    "[ -n \"$q\" ] || { echo 'lp: Error - No default destination.'; exit 1; }\n"
    "[ -f \"$d/queues/$q\" ] || { echo 'lp: Error - The printer or class does not exist.'; exit 1; }\n"
    "[ -f \"$d/rejecting/$q\" ] && { echo \"lp: Destination \\\"$q\\\" is not accepting jobs.\"; exit 1; }\n"
    "cp \"$1\" \"$(cat \"$d/queues/$q\")\"\n"
    "echo \"request id is $q-1 (1 file(s))\"\n";

// Runs each test in one of two modes, chosen once in the constructor. The tests set up queues and
// read the output through the helpers below, which ask Real() and then use either the private
// scheduler or the files behind the scripts.
class PrintSchedulerTest : public testing_support::SuiteServerTest {
 protected:
  PrintSchedulerTest() {
    suite::OverrideSerialCandidates(std::vector<std::string>{});
    const char* path = std::getenv("PATH");
    // Saved in both modes, since the destructor writes PATH back whichever one was chosen.
    oldPath_ = path ? path : "";
    // lp's messages, which the replies carry, in the C locale.
    const char* locale = std::getenv("LC_ALL");
    // Keeps an unset variable apart from an empty one, so that the destructor can unset it again
    // instead of leaving it empty.
    oldLocale_ = locale ? std::optional<std::string>(locale) : std::nullopt;
    setenv("LC_ALL", "C", 1);
    std::string why = "TENDARO_TEST_NO_CUPSD is set";
    if (!std::getenv("TENDARO_TEST_NO_CUPSD")) {
      scheduler_ = std::make_unique<testing_support::PrivatePrintScheduler>();
      // With a running scheduler nothing more is set up: fake_ stays empty, so code that uses it
      // must first know that Real() is false.
      if (scheduler_->Running()) return;
      why = scheduler_->Problem();
      scheduler_.reset();
    }
    std::cout << "[   NOTE   ] no private print scheduler (" << why
              << "); printing runs against recording stand-ins for lp and lpstat" << std::endl;
    fake_ = folder_.Path() + "cups";
    // The lp script reads these folders: a file in queues holds the path of that queue's output, a
    // file in rejecting marks a queue that refuses jobs, and devices takes the printed bytes.
    for (const char* sub : {"/bin", "/queues", "/rejecting", "/devices"}) platform::ForceDirectories(fake_ + sub);
    Script(fake_ + "/bin/lpstat", kFakeLpstat);
    Script(fake_ + "/bin/lp", kDeliveringLp);
    setenv("PATH", (fake_ + "/bin:" + oldPath_).c_str(), 1);
    setenv("TENDARO_FAKE_CUPS", fake_.c_str(), 1);
    WriteLpstat();
  }
  ~PrintSchedulerTest() override {
    suite::OverrideSerialCandidates(std::nullopt);
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("TENDARO_FAKE_CUPS");
    if (oldLocale_)
      setenv("LC_ALL", oldLocale_->c_str(), 1);
    else
      unsetenv("LC_ALL");
  }

  bool Real() const { return scheduler_ != nullptr; }
  std::string DeviceFile(const std::string& name) const {
    return Real() ? scheduler_->DeviceFile(name) : fake_ + "/devices/" + name + ".prn";
  }
  std::string DeviceUri(const std::string& name) const { return "file://" + DeviceFile(name); }

  // A queue that prints to DeviceFile(name), enabled and accepting jobs.
  void AddQueue(const std::string& name) {
    std::string output;
    if (Real()) {
      // A failed ASSERT returns from this helper only, and the test that called it goes on.
      ASSERT_TRUE(scheduler_->AddQueue(name, output)) << output;
      return;
    }
    queues_.push_back({name, true, true});
    // The lp script takes the file's presence as proof that the queue exists, and copies the job
    // to the path written in it.
    platform::WriteWholeFile(fake_ + "/queues/" + name, DeviceFile(name));
    WriteLpstat();
  }
  // Whether the private scheduler takes a queue of that name (lpadmin's
  // message in `output`).
  bool SchedulerAddsQueue(const std::string& name, std::string& output) {
    return Real() && scheduler_->AddQueue(name, output);
  }
  void SetDefault(const std::string& name) {
    if (Real()) {
      ASSERT_TRUE(scheduler_->SetDefault(name));
      return;
    }
    // The file serves the lp script when a job comes without -d, while default_ feeds the answer
    // to lpstat -d. Both must name the same queue.
    platform::WriteWholeFile(fake_ + "/default", name);
    default_ = name;
    WriteLpstat();
  }
  void Disable(const std::string& name) {
    if (Real()) {
      ASSERT_TRUE(scheduler_->Disable(name));
      return;
    }
    // This alters only what lpstat -p answers, as the lp script does not look at the state.
    for (auto& q : queues_)
      if (q.name == name) q.enabled = false;
    WriteLpstat();
  }
  void Reject(const std::string& name) {
    if (Real()) {
      ASSERT_TRUE(scheduler_->Reject(name));
      return;
    }
    for (auto& q : queues_)
      if (q.name == name) q.accepting = false;
    // Empty on purpose: the lp script tests only that the file is there. The flag above gives
    // lpstat -a the matching answer.
    platform::WriteWholeFile(fake_ + "/rejecting/" + name, "");
    WriteLpstat();
  }
  // The bytes the queue's printer received from the last job, once every job
  // has ended; "" when none arrived.
  std::string Printed(const std::string& name) {
    if (Real()) return scheduler_->Printed(name);
    // No waiting is needed here, since the lp script has copied the job before it exits.
    std::string bytes;
    platform::ReadWholeFile(DeviceFile(name), bytes);
    return bytes;
  }
  void ClearDevices(const std::vector<std::string>& names) {
    // A job still on its way could write its file again after the removal, and its bytes would
    // then be taken for those of the next job.
    if (Real()) scheduler_->WaitUntilIdle();
    for (const auto& name : names) unlink(DeviceFile(name).c_str());
  }
  void StoreDefaultPrinter(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    ojson integrations = Manager().LoadIntegrations();
    integrations["defaultPrinter"] = name;
    Manager().SaveIntegrations(integrations);
  }

  testing_support::TempFolder folder_;
  testing_support::PinnedClock clock_{2026, 3, 14, 10, 30, 5};

 private:
  // lpstat's answers in the C locale, as the scheduler gives them (a "file:"
  // device is shown without its scheme).
  void WriteLpstat() {
    // The answers are rebuilt in full from queues_ and default_, so each helper changes those
    // first and calls this afterwards.
    std::string v, p, a;
    for (const auto& q : queues_) {
      v += "device for " + q.name + ": " + DeviceUri(q.name).substr(5) + "\n";
      p += q.enabled ? "printer " + q.name + " is idle.  enabled since Sat Mar 14 10:00:00 2026\n"
                     : "printer " + q.name + " disabled since Sat Mar 14 10:00:00 2026 -\n\tPaused\n";
      a += q.accepting ? q.name + " accepting requests since Sat Mar 14 10:00:00 2026\n"
                       : q.name + " not accepting requests since Sat Mar 14 10:00:00 2026 -\n\tRejecting Jobs\n";
    }
    platform::WriteWholeFile(fake_ + "/lpstat-v", v);
    platform::WriteWholeFile(fake_ + "/lpstat-p", p);
    platform::WriteWholeFile(fake_ + "/lpstat-a", a);
    platform::WriteWholeFile(fake_ + "/lpstat-d", default_.empty() ? "no system default destination\n"
                                                                   : "system default destination: " + default_ + "\n");
    // Without these three files the lpstat script fails with "No destinations added.", while -d
    // still gets its answer.
    if (queues_.empty())
      for (const char* f : {"/lpstat-v", "/lpstat-p", "/lpstat-a"}) unlink((fake_ + f).c_str());
  }
  struct StandInQueue {
    std::string name;
    bool enabled, accepting;
  };
  std::unique_ptr<testing_support::PrivatePrintScheduler> scheduler_;
  std::string fake_, oldPath_, default_;
  std::optional<std::string> oldLocale_;
  std::vector<StandInQueue> queues_;
};

TEST_F(PrintSchedulerTest, WhatIsPrintedArrivesAtThePrinterByteForByte) {
  AddQueue("Office");
  AddQueue("Receipt");
  SetDefault("Office");
  StoreDefaultPrinter("");
  const std::string testTitle = Manager().appName + " \xE2\x80\x94 Hardware Printer Test";
  const std::string drawerPulse("\x1b\x70\x00\x19\xfa\x00", 6);
  // In each case queue is where the bytes must arrive, and message is only the name that the
  // reply's sentence ends with. The two differ when no printer is named: the job goes to Office,
  // but the reply says "System Default Printer".
  const struct {
    const char* name;
    const char* route;
    nlohmann::json body;
    std::string queue;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"text to a named queue, lines ended by CR LF",
       "print",
       {{"printerName", " Receipt "}, {"title", "Sale INV-2026-0001"}, {"content", "  Line 1\nLine 2\r\nTotal 100  "}},
       "Receipt",
       "Line 1\r\nLine 2\r\nTotal 100\r\n",
       "Receipt"},
      {"UTF-8 text passes unaltered",
       "print",
       {{"printerName", "Receipt"}, {"content", "Unga 2kg \xE2\x80\x94 KSh 150\nAsante sana!"}},
       "Receipt",
       "Unga 2kg \xE2\x80\x94 KSh 150\r\nAsante sana!\r\n",
       "Receipt"},
      {"blank content prints the test page on the system's default queue",
       "print",
       {{"content", " \n "}},
       "Office",
       suite::HardwareTestPage(Manager(), testTitle, "") + "\r\n",
       "System Default Printer"},
      {"the drawer pulse reaches the printer as its six bytes",
       "cash-drawer",
       {{"printerName", "Receipt"}},
       "Receipt",
       drawerPulse,
       "Receipt"},
      {"the drawer on the system's default queue", "cash-drawer", nlohmann::json::object(), "Office", drawerPulse,
       "System Default Printer"},
  };
  for (const auto& c : cases) {
    // Both outputs are removed before each case, so bytes left by the one before can neither
    // satisfy a check nor look like a stray copy.
    ClearDevices({"Office", "Receipt"});
    auto r = Post(std::string("/api/orvane/hardware/") + c.route, c.body);
    EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
    EXPECT_EQ(r.body, R"({"ok":true,"message":"Sent print job cleanly to )" + c.message + R"(."})") << c.name;
    EXPECT_EQ(Printed(c.queue), c.bytes) << c.name;
    EXPECT_EQ(Printed(c.queue == "Office" ? "Receipt" : "Office"), "") << c.name << ": the other queue printed";
  }

  // The stored default printer is used when the request names none.
  StoreDefaultPrinter("Receipt");
  ClearDevices({"Office", "Receipt"});
  EXPECT_EQ(PostJson("/api/orvane/hardware/print", {{"content", "y"}})["message"],
            "Sent print job cleanly to Receipt.");
  EXPECT_EQ(Printed("Receipt"), "y\r\n");
  EXPECT_EQ(Printed("Office"), "");
  EXPECT_FALSE(PrintFilesLeft(Manager())) << "the job's file is removed in every case";
}

TEST_F(PrintSchedulerTest, AJobTheSchedulerRefusesIsReportedWithItsMessage) {
  if (Real()) {
    // The scheduler refuses a queue name with an apostrophe (or a blank), so
    // such names are only ever a queue that does not exist here; the test
    // with the recording stand-ins shows that such a name reaches lp as one
    // argument.
    std::string output;
    EXPECT_FALSE(SchedulerAddsQueue("shop's_office", output));
    EXPECT_NE(output.find("lpadmin:"), std::string::npos) << output;
  }
  // The only queue of this test, and it is never made the default. This is what lets the last case
  // end in "No default destination."
  AddQueue("Closed");
  Reject("Closed");
  StoreDefaultPrinter("");
  const struct {
    const char* name;
    nlohmann::json body;
    std::string lpSays;
  } cases[] = {
      {"a name with an apostrophe, a blank and a semicolon",
       {{"printerName", "shop's office; rm -rf x"}, {"content", "x"}},
       "lp: Error - The printer or class does not exist."},
      {"a queue that is not accepting jobs",
       {{"printerName", "Closed"}, {"content", "x"}},
       "lp: Destination \"Closed\" is not accepting jobs."},
      {"no queue named and no default queue", {{"content", "x"}}, "lp: Error - No default destination."},
  };
  for (const auto& c : cases) {
    // Both routes must turn a refusal into the same reply, so each case runs through both.
    for (const char* route : {"print", "cash-drawer"}) {
      auto r = Post(std::string("/api/orvane/hardware/") + route, c.body);
      EXPECT_EQ(r.status, 422) << c.name << " (" << route << ")";
      EXPECT_EQ(r.Json(), nlohmann::json({{"ok", false},
                                          {"error", "Printer spooler could not dispatch job (" + c.lpSays +
                                                        "). Check that a printer is connected and online."}}))
          << c.name << " (" << route << ")";
    }
  }
  EXPECT_EQ(Printed("Closed"), "");
  EXPECT_FALSE(PrintFilesLeft(Manager()));
}

TEST_F(PrintSchedulerTest, TheScanListsTheSchedulersQueues) {
  // Added in the order lpstat lists them (by name).
  for (const char* name : {"Closed", "Office", "Paused", "Receipt"}) AddQueue(name);
  // With Closed refusing jobs but enabled, and Paused the other way round, the four queues cover
  // both ways of being offline as well as a ready queue with and without the default mark.
  SetDefault("Office");
  Reject("Closed");
  Disable("Paused");
  auto r = Get("/api/orvane/hardware/scan");
  ASSERT_EQ(r.status, 200);
  nlohmann::json expected = nlohmann::json::array();
  for (const auto& [name, isDefault, status] :
       {std::tuple{"Closed", false, "Offline"}, std::tuple{"Office", true, "Ready"},
        std::tuple{"Paused", false, "Offline"}, std::tuple{"Receipt", false, "Ready"}})
    expected.push_back({{"name", name}, {"port", DeviceUri(name)}, {"isDefault", isDefault}, {"status", status}});
  // Arrays are compared in order, so the scan has to keep the order in which lpstat lists the
  // queues.
  EXPECT_EQ(r.Json()["printers"], expected);
  EXPECT_EQ(r.Json()["scannedAt"], "2026-03-14 10:30:05");
  // The cached copy is read under the manager's lock and must equal the reply as text.
  std::lock_guard<std::recursive_mutex> guard(Manager().lock);
  EXPECT_EQ(Manager().hardwareCache, r.body);
}

}  // namespace
