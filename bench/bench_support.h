// What the benchmark program needs around the ledger: a loopback HTTP client,
// the built program run as a child over a prepared folder, and figures.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct THttpReply {
  int status = 0;
  std::string body;
  double ms = 0;  // connect to last byte
};

// One request to 127.0.0.1:port on a fresh connection ("Connection: close",
// as the server answers). Raises std::runtime_error when the exchange fails.
THttpReply Http(uint16_t port, const std::string& method, const std::string& target, const std::string& body = "");

// The built program, copied into `folder` and run there with "--headless",
// so it serves the ledger in `folder`/data.
class TServerChild {
 public:
  TServerChild(const std::string& program, const std::string& folder);
  ~TServerChild();
  TServerChild(const TServerChild&) = delete;
  TServerChild& operator=(const TServerChild&) = delete;

  uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  // Peak and current resident memory of the process, in KiB (VmHWM, VmRSS).
  long PeakKiB() const;
  long ResidentKiB() const;
  // Starts the peak afresh from the memory resident now (clear_refs "5"),
  // so that the next PeakKiB belongs to the work that follows. False when
  // the system does not allow it.
  bool ResetPeak() const;
  // Processor time the process has used so far (user and system), in ms.
  double CpuMs() const;
  // SIGTERM, then waits for the exit; returns the exit code (-1 if killed).
  int Stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  uint16_t port_ = 0;
};

// Figures of a series of timings, in milliseconds.
struct TStats {
  size_t count = 0;
  double median = 0;
  double p99 = 0;
  double mean = 0;
  double min = 0;
  double max = 0;
};
TStats Summarise(std::vector<double> ms);

// The machine's load average over the last minute.
double LoadAverage();

// Processor time of the calling thread so far, in ms.
double ThreadCpuMs();

}  // namespace bench
