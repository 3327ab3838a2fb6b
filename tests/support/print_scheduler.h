// A private CUPS scheduler (cupsd) for the tests that print: started by the
// test as the current user, with its own configuration, spool, cache, state
// and log folders and a Unix socket in a fresh temporary folder. While it
// runs, CUPS_SERVER points at that socket, so lp, lpstat and lpadmin (and
// every program the code under test starts, which inherits the environment)
// reach this scheduler and never the machine's own.
//
// Its queues print to files: each job's bytes replace the content of the
// queue's device file. The queues use a small printer description whose only
// filter is the system's gziptoany, which copies an uncompressed document
// unchanged, for plain text and for raw jobs alike; the device file therefore
// receives exactly the bytes that were printed.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace testing_support {

class PrivatePrintScheduler {
 public:
  // Starts cupsd and waits (up to 10 s) until it answers. Where it cannot
  // start, Running() is false and Problem() tells why.
  PrivatePrintScheduler();
  ~PrivatePrintScheduler();
  PrivatePrintScheduler(const PrivatePrintScheduler&) = delete;
  PrivatePrintScheduler& operator=(const PrivatePrintScheduler&) = delete;

  bool Running() const { return pid_ > 0; }
  const std::string& Problem() const { return problem_; }
  // The scheduler's socket (the value of CUPS_SERVER).
  std::string Socket() const { return folder_.Path() + "cups.sock"; }

  // Adds a queue whose device is the file DeviceFile(name), enabled and
  // accepting jobs. False with lpadmin's message in `output` when refused.
  bool AddQueue(const std::string& name, std::string& output);
  std::string DeviceFile(const std::string& name) const { return folder_.Path() + "devices/" + name + ".prn"; }
  std::string DeviceUri(const std::string& name) const { return "file://" + DeviceFile(name); }
  // The scheduler's default destination.
  bool SetDefault(const std::string& name);
  // Stops the queue (jobs are held) or makes it refuse new jobs.
  bool Disable(const std::string& name);
  bool Reject(const std::string& name);

  // Waits (up to 10 s) until no job is pending or printing.
  bool WaitUntilIdle();
  // What the queue's device received from its last job ("" when nothing),
  // once every job has ended.
  std::string Printed(const std::string& name);

 private:
  bool Admin(const std::string& tool, const std::vector<std::string>& args, std::string& output);
  std::string LogTail() const;

  TempFolder folder_;
  pid_t pid_ = -1;
  std::string problem_;
  std::string oldServer_;
  bool hadServer_ = false;
};

}  // namespace testing_support
