// The scratch space report documents take: a register preview of a large
// ledger is a scratch file of hundreds of megabytes, held until the reader
// has it all. Each address may hold a few at once, and all together a few
// more, so slow readers cannot fill the disk.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace api {

struct TScratchLimits {
  unsigned perAddress = 2;           // documents one address may have at once
  unsigned total = 6;                // documents of all addresses at once
  uint64_t totalBytes = 1ull << 30;  // scratch bytes of all of them (a new one waits below this)
};

class TScratchBudget;

// One document's place in the budget, given back when the last holder lets
// go of it (when the reply has been sent, or the connection has closed).
class TScratchTicket {
 public:
  TScratchTicket(TScratchBudget& budget, std::string address) : budget_(budget), address_(std::move(address)) {}
  ~TScratchTicket();
  TScratchTicket(const TScratchTicket&) = delete;
  TScratchTicket& operator=(const TScratchTicket&) = delete;
  // The size of the document's scratch file, once written.
  void SetBytes(uint64_t bytes);

 private:
  TScratchBudget& budget_;
  std::string address_;
  uint64_t bytes_ = 0;
};

class TScratchBudget {
 public:
  explicit TScratchBudget(const TScratchLimits& limits = TScratchLimits()) : limits_(limits) {}
  // A place for one more document of `address`; null when a limit is reached.
  std::shared_ptr<TScratchTicket> Take(const std::string& address);
  static constexpr const char* kRefusal =
      "Too many reports are being prepared or downloaded at once. Try again in a moment.";

 private:
  friend class TScratchTicket;
  TScratchLimits limits_;
  std::mutex mutex_;
  std::map<std::string, unsigned> perAddress_;
  unsigned documents_ = 0;
  uint64_t bytes_ = 0;
};

// Removes what an earlier run left behind in the scratch folders: named
// scratch files of report replies, and the files of a restore it did not
// finish.
void SweepScratchLeftovers(const std::string& scratchFolder, const std::string& updatesFolder,
                           const std::string& dataFolder);

}  // namespace api
