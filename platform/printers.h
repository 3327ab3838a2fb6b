// The system's print queues (CUPS), reached through its command-line tools
// lpstat and lp. Queue names and file paths are always handed over as single
// arguments, never through a shell.
#pragma once
#include <string>
#include <vector>

namespace platform {

struct TPrintQueue {
  std::string name;
  std::string deviceUri;   // "usb://...", "socket://...", "file:///..."; empty when unknown
  bool isDefault = false;  // the system's default destination
  bool offline = false;    // disabled, or not accepting jobs
};

// The queues known to the print system; empty when there are none or the
// tools are missing. Each lpstat run is bounded by `timeoutMs`.
std::vector<TPrintQueue> ListPrintQueues(int timeoutMs);

// The pieces of ListPrintQueues, free of processes: the text of "lpstat -v",
// "lpstat -p", "lpstat -a" and "lpstat -d" (in the C locale) turned into
// queues, in the order "lpstat -v" lists them.
std::vector<TPrintQueue> ParseLpstat(const std::string& devices, const std::string& printers,
                                     const std::string& accepting, const std::string& defaultDestination);

// Sends a file to a queue with lp ("" for the system's default queue), with
// the job's title; `raw` passes the bytes to the device unaltered. True when
// lp accepted the job; `output` receives what lp said.
bool SendPrintJob(const std::string& queue, const std::string& file, const std::string& title, bool raw, int timeoutMs,
                  std::string& output);

}  // namespace platform
