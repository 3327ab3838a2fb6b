/*
 * Counts the scratch documents in use, per address and in total, and clears files left by an
 * earlier run. Take checks the limits and counts a document in, SetBytes later records its size,
 * and the ticket's destructor takes both off again, all under the budget's mutex. A ticket refers
 * to its budget, so the budget must outlive it.
 */
#include "report_scratch.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include "paths.h"
#include "text.h"

namespace api {

TScratchTicket::~TScratchTicket() {
  std::lock_guard<std::mutex> guard(budget_.mutex_);
  auto it = budget_.perAddress_.find(address_);
  // An address leaves the map with its last document, so the map does not grow with every address
  // ever seen.
  if (it != budget_.perAddress_.end() && --it->second == 0) budget_.perAddress_.erase(it);
  if (budget_.documents_ > 0) --budget_.documents_;
  budget_.bytes_ -= std::min(bytes_, budget_.bytes_);
}

void TScratchTicket::SetBytes(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(budget_.mutex_);
  // Replaces this ticket's earlier size instead of adding to it: with 500 in total, 200 of them
  // its own, a new size of 300 gives 600. The min keeps the unsigned total from wrapping below
  // zero.
  budget_.bytes_ = budget_.bytes_ - std::min(bytes_, budget_.bytes_) + bytes;
  bytes_ = bytes;
}

std::shared_ptr<TScratchTicket> TScratchBudget::Take(const std::string& address) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = perAddress_.find(address);
    const unsigned mine = it == perAddress_.end() ? 0 : it->second;
    // A new document has no size yet, so the byte limit looks only at sizes already recorded.
    if (mine >= limits_.perAddress || documents_ >= limits_.total || bytes_ >= limits_.totalBytes) return nullptr;
    ++perAddress_[address];
    ++documents_;
  }
  return std::make_shared<TScratchTicket>(*this, address);
}

namespace {

// Removes the plain files of `folder` whose names `leftover` picks.
template <typename TPick>
void RemoveFiles(const std::string& folder, TPick leftover) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // unlink does not remove folders, and a file it cannot remove is passed over.
    if (name != "." && name != ".." && leftover(name)) unlink((platform::WithTrailingSeparator(folder) + name).c_str());
  }
  closedir(dir);
}

}  // namespace

// Files are picked by name alone, even ones in use, so this belongs before any report or restore
// starts.
void SweepScratchLeftovers(const std::string& scratchFolder, const std::string& updatesFolder,
                           const std::string& dataFolder) {
  RemoveFiles(scratchFolder, [](const std::string& name) { return platform::StartsWith(name, ".scratch-"); });
  RemoveFiles(updatesFolder, [](const std::string& name) {
    return platform::EndsWith(name, ".sqlite3") &&
           (platform::StartsWith(name, "restore_") || platform::StartsWith(name, "merged_") ||
            platform::StartsWith(name, "snap_"));
  });
  RemoveFiles(dataFolder,
              [](const std::string& name) { return name.find(".pre_restore.bak.tmp_") != std::string::npos; });
}

}  // namespace api
