/*
 * Pairs devices with the shop computer and recognises them afterwards. Request opens an entry in
 * memory and hands out a ticket; the device asks with Poll while the owner answers with Approve or
 * Refuse, and the first poll after approval collects the token and removes the entry. Identify
 * then finds the device by the hash of the token it sends. One mutex guards requests, devices and
 * the trust setting, and the methods ending in Locked expect it to be held. The device file is
 * read at first need, then rewritten whole on a change; a change by the owner that cannot be saved
 * is undone in memory.
 */
#include "devices.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "crypto.h"
#include "secure_files.h"
#include "text.h"
#include "uorvane.h"

namespace suite {

namespace {

// Gives two characters for each byte, so 16 bytes make 32 characters. An empty result means that
// no random bytes were had, and callers must check for it.
std::string RandomHex(size_t bytes) {
  std::string raw;
  if (!platform::SecureRandomBytes(bytes, raw)) return "";
  return platform::HexLower(raw);
}

// Six digits, every value equally likely; empty without random bytes.
std::string RandomCode() {
  constexpr uint32_t kSpan = 1000000;
  constexpr uint32_t kFair = 4294u * kSpan;  // the largest multiple of the span below 2^32
  for (;;) {
    std::string raw;
    if (!platform::SecureRandomBytes(4, raw)) return "";
    uint32_t value = 0;
    for (unsigned char c : raw) value = (value << 8) | c;
    // Values from 4,294,000,000 up are drawn again; kept, they would make the codes 000000 to
    // 967295 slightly likelier than the rest. A value of 1,234,567,890 gives "567890", and 42
    // gives "000042".
    if (value >= kFair) continue;
    char text[8];
    std::snprintf(text, sizeof text, "%06u", value % kSpan);
    return text;
  }
}

// The result has 64 characters, the length that LoadLocked requires of a stored token hash.
std::string HashHex(const std::string& text) { return platform::HexLower(platform::Sha256Bytes(text)); }

// Equal texts, compared in the same time wherever they differ.
bool SameSecret(const std::string& a, const std::string& b) {
  // Two empty texts do not count as equal, so a missing value matches nothing. The sizes must
  // agree first, because CRYPTO_memcmp reads a.size() bytes from both.
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The hash is included for the file and left out of the list given to callers.
ojson DeviceJson(const TPairedDevice& d, bool withHash) {
  ojson out = {{"id", d.id}, {"name", d.name}};
  if (withHash) out["tokenHash"] = d.tokenHash;
  out["address"] = d.address;
  out["browser"] = d.browser;
  out["pairedAt"] = d.pairedAt;
  out["lastSeenAt"] = d.lastSeenAt;
  return out;
}

}  // namespace

// Works on bytes: control characters go, while the bytes of multi-byte UTF-8 characters, all 128
// or above, stay.
std::string CleanDeviceName(const std::string& name) {
  std::string kept;
  for (unsigned char c : platform::Trim(name)) {
    if (c >= 32 && c != 127) kept.push_back(static_cast<char>(c));
  }
  // Cut at a character boundary: count characters, not bytes.
  size_t characters = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. For 61 times a two-byte
    // letter, the 61st begins at byte 120, and the text is cut there, leaving 60 whole letters.
    if ((static_cast<unsigned char>(kept[i]) & 0xC0) == 0x80) continue;
    if (++characters > TPairedDevices::kLongestName) {
      kept.resize(i);
      break;
    }
  }
  // Trimmed again, since the cut or a dropped control character can leave a blank at an end.
  return platform::Trim(kept);
}

// --- The file.

void TPairedDevices::LoadLocked() {
  // After the first read the copy in memory is what counts, and later edits to the file by hand
  // are not seen. The flag is set last, so a read that throws is tried again by the next call.
  if (loaded_) return;
  const ojson file = manager_.LoadDataFile(kDevicesFile, ojson::object());
  trustEveryDevice_ = ReadFlag(file, "trustEveryDevice", false);
  devices_.clear();
  auto list = file.find("devices");
  if (list != file.end() && list->is_array()) {
    for (const ojson& entry : *list) {
      TPairedDevice d{ReadText(entry, "id", ""),        ReadText(entry, "name", ""),
                      ReadText(entry, "tokenHash", ""), ReadText(entry, "address", ""),
                      ReadText(entry, "browser", ""),   ReadText(entry, "pairedAt", ""),
                      ReadText(entry, "lastSeenAt", "")};
      // An entry without an id or with a hash of another length could not be managed or matched;
      // it is skipped, and the next save leaves it out of the file.
      if (d.id.empty() || d.tokenHash.size() != 64) continue;
      devices_.push_back(std::move(d));
    }
  }
  loaded_ = true;
}

// Writes the setting and all devices together, so LoadLocked must have run first or the save would
// wipe what the file holds. Requests are not written and end with the program.
void TPairedDevices::SaveLocked() {
  ojson file = ojson::object();
  file["trustEveryDevice"] = trustEveryDevice_;
  file["devices"] = ojson::array();
  for (const TPairedDevice& d : devices_) file["devices"].push_back(DeviceJson(d, true));
  manager_.SaveDataFile(kDevicesFile, file);
}

// --- Requests.

void TPairedDevices::ForgetExpiredLocked(int64_t now) {
  // A request 599 seconds old stays and one of 600 goes. Erasing moves the entries, so this must
  // run before FindRequestLocked hands out a pointer.
  std::erase_if(requests_, [now](const TRequest& r) { return now - r.created >= kRequestLifeSeconds; });
}

// Runs before the new request is added: with three from this address the first goes, and the new
// one makes three again. Answered requests still in the list count as well.
void TPairedDevices::DropOldestLocked(const std::string& address) {
  size_t fromAddress = 0;
  for (const TRequest& r : requests_) fromAddress += r.address == address;
  if (fromAddress >= kWaitingPerAddress) {
    auto oldest =
        std::find_if(requests_.begin(), requests_.end(), [&](const TRequest& r) { return r.address == address; });
    requests_.erase(oldest);
  }
  // If the address limit has just removed an entry, at most 19 are left and this does nothing, so
  // a new request pushes out one other at most.
  if (requests_.size() >= kWaitingInAll) requests_.erase(requests_.begin());
}

// The pointer leads into the vector: it holds only under the mutex and until a request is added or
// erased.
TPairedDevices::TRequest* TPairedDevices::FindRequestLocked(const std::string& id) {
  for (TRequest& r : requests_) {
    if (SameSecret(r.id, id)) return &r;
  }
  return nullptr;
}

bool TPairedDevices::Request(const std::string& address, const std::string& userAgent, int64_t now,
                             TPairingTicket& ticket, std::string& error) {
  TRequest request;
  request.id = RandomHex(16);
  request.code = RandomCode();
  ticket.pollKey = RandomHex(32);
  if (request.id.empty() || request.code.empty() || ticket.pollKey.empty()) {
    error = "Could not start pairing: the system gave no random numbers.";
    return false;
  }
  // Only the hash of the poll key is kept; the key itself leaves in the ticket and cannot be read
  // back from the request.
  request.pollKeyHash = HashHex(ticket.pollKey);
  request.address = address;
  request.userAgent = userAgent.substr(0, 300);
  request.askedAt = NowStamp();
  request.created = now;
  // The ticket is filled before the request is moved into the list, which empties its strings.
  ticket.requestId = request.id;
  ticket.code = request.code;
  std::lock_guard<std::mutex> guard(mutex_);
  ForgetExpiredLocked(now);
  DropOldestLocked(address);
  requests_.push_back(std::move(request));
  return true;
}

TPairingPoll TPairedDevices::Poll(const std::string& requestId, const std::string& pollKey, int64_t now) {
  // An unknown id, a forgotten request and a wrong key all give this same answer, so the caller
  // cannot tell them apart.
  TPairingPoll poll{"expired", "", ""};
  std::lock_guard<std::mutex> guard(mutex_);
  ForgetExpiredLocked(now);
  TRequest* r = FindRequestLocked(requestId);
  if (!r || !SameSecret(r->pollKeyHash, HashHex(pollKey))) return poll;
  poll.status = r->status;
  if (r->status == "approved") {
    // The token goes to the device once; the request is done with.
    poll.deviceToken = r->deviceToken;
    poll.deviceId = r->deviceId;
    // The id is copied because erase_if moves and destroys entries while it compares, and r points
    // at one of them. A refused request is not removed here, so its device reads "refused" until
    // the request expires.
    const std::string id = r->id;
    std::erase_if(requests_, [&](const TRequest& q) { return q.id == id; });
  }
  return poll;
}

ojson TPairedDevices::Waiting(int64_t now) {
  ojson list = ojson::array();
  std::lock_guard<std::mutex> guard(mutex_);
  ForgetExpiredLocked(now);
  for (const TRequest& r : requests_) {
    if (r.status != "waiting") continue;
    // For a request made 45 seconds ago expiresInSeconds is 555. It is at least 1, since older
    // requests were dropped above.
    list.push_back({{"requestId", r.id},
                    {"code", r.code},
                    {"address", r.address},
                    {"browser", r.userAgent},
                    {"askedAt", r.askedAt},
                    {"expiresInSeconds", kRequestLifeSeconds - (now - r.created)}});
  }
  return list;
}

bool TPairedDevices::Approve(const std::string& requestId, const std::string& name, int64_t now, std::string& deviceId,
                             std::string& error, int& status) {
  const std::string clean = CleanDeviceName(name);
  std::lock_guard<std::mutex> guard(mutex_);
  ForgetExpiredLocked(now);
  TRequest* r = FindRequestLocked(requestId);
  // Only a waiting request can be approved, so a second approval cannot create a second device for
  // it.
  if (!r || r->status != "waiting") {
    error = "This pairing request is no longer waiting. Ask the device to start again.";
    status = 404;
    return false;
  }
  // The request stays waiting after an empty name, so the owner can try again with another.
  if (clean.empty()) {
    error = "Give the device a name, for example \"Counter phone\".";
    status = 422;
    return false;
  }
  const std::string token = RandomHex(32);
  const std::string id = RandomHex(6);
  if (token.empty() || id.empty()) {
    error = "Could not pair the device: the system gave no random numbers.";
    status = 500;
    return false;
  }
  // Must come before the device is added: a first load clears the list and would drop the new
  // entry.
  LoadLocked();
  const std::string stamp = NowStamp();
  devices_.push_back(TPairedDevice{"dev-" + id, clean, HashHex(token), r->address, r->userAgent, stamp, stamp});
  // The request is marked approved only after the save. If the save throws, the device is taken
  // out again and the request is still waiting, so no token is handed out for a device the file
  // does not hold.
  try {
    SaveLocked();
  } catch (...) {
    devices_.pop_back();
    throw;
  }
  r->status = "approved";
  // The token in plain text lives only here, until Poll hands it over or the request expires; the
  // device list has just its hash.
  r->deviceToken = token;
  r->deviceId = "dev-" + id;
  deviceId = r->deviceId;
  // The last use was saved a moment ago with the device, so Identify need not write it again for
  // the next minute.
  seenWrites_[deviceId] = now;
  return true;
}

bool TPairedDevices::Refuse(const std::string& requestId, int64_t now) {
  std::lock_guard<std::mutex> guard(mutex_);
  ForgetExpiredLocked(now);
  TRequest* r = FindRequestLocked(requestId);
  if (!r || r->status != "waiting") return false;
  r->status = "refused";
  return true;
}

// --- Paired devices.

ojson TPairedDevices::List() {
  ojson list = ojson::array();
  std::lock_guard<std::mutex> guard(mutex_);
  LoadLocked();
  for (const TPairedDevice& d : devices_) list.push_back(DeviceJson(d, false));
  return list;
}

bool TPairedDevices::Rename(const std::string& id, const std::string& name, std::string& error, int& status) {
  const std::string clean = CleanDeviceName(name);
  if (clean.empty()) {
    error = "Give the device a name, for example \"Counter phone\".";
    status = 422;
    return false;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  LoadLocked();
  for (TPairedDevice& d : devices_) {
    if (d.id != id) continue;
    // The old name is kept so that a failed save leaves memory in agreement with the file; the
    // exception still reaches the caller.
    const std::string before = d.name;
    d.name = clean;
    try {
      SaveLocked();
    } catch (...) {
      d.name = before;
      throw;
    }
    return true;
  }
  error = "This device is not paired.";
  status = 404;
  return false;
}

bool TPairedDevices::Revoke(const std::string& id) {
  std::lock_guard<std::mutex> guard(mutex_);
  LoadLocked();
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const TPairedDevice& d) { return d.id == id; });
  if (it == devices_.end()) return false;
  // Copied before the erase so that the device can be put back if the save fails. Once it is gone,
  // Identify no longer finds its token.
  const TPairedDevice removed = *it;
  devices_.erase(it);
  try {
    SaveLocked();
  } catch (...) {
    devices_.push_back(removed);
    throw;
  }
  // Done only after the save, so a device that was put back keeps the time of its last write.
  seenWrites_.erase(id);
  return true;
}

bool TPairedDevices::TrustEveryDevice() {
  std::lock_guard<std::mutex> guard(mutex_);
  LoadLocked();
  return trustEveryDevice_;
}

void TPairedDevices::SetTrustEveryDevice(bool trust) {
  std::lock_guard<std::mutex> guard(mutex_);
  LoadLocked();
  // As with a rename, a failed save restores the earlier value, so the setting in force is the
  // stored one.
  const bool before = trustEveryDevice_;
  trustEveryDevice_ = trust;
  try {
    SaveLocked();
  } catch (...) {
    trustEveryDevice_ = before;
    throw;
  }
}

// The token is trimmed and hashed, then compared with each stored hash; id and name are set only
// on a match.
bool TPairedDevices::Identify(const std::string& token, int64_t now, std::string& id, std::string& name) {
  const std::string t = platform::Trim(token);
  if (t.empty()) return false;
  const std::string hash = HashHex(t);
  std::lock_guard<std::mutex> guard(mutex_);
  LoadLocked();
  for (TPairedDevice& d : devices_) {
    if (!SameSecret(d.tokenHash, hash)) continue;
    id = d.id;
    name = d.name;
    auto written = seenWrites_.find(d.id);
    // With a write noted at 1000, a use at 1059 writes nothing and one at 1060 does. The map
    // starts empty with the program, so a device's first use after a start is written.
    if (written == seenWrites_.end() || now - written->second >= kSeenEverySeconds) {
      // Noted before the save, so a file that cannot be written is tried once a minute and not on
      // every request.
      seenWrites_[d.id] = now;
      d.lastSeenAt = NowStamp();
      // A last use that cannot be written is not worth refusing the request.
      try {
        SaveLocked();
      } catch (const std::exception&) {
      }
    }
    return true;
  }
  return false;
}

}  // namespace suite
