// The devices the owner paired with the shop computer, and the requests of
// devices that ask to be paired.
//
// A paired device carries a token of its own (32 random bytes, hex) on
// every request; only the token's SHA-256 is kept, in
// "orvane_devices.json" (readable by the shop's user only), beside the
// owner's setting "Trust every device on this network". Pairing requests
// live in memory: the code the device shows, its address and browser, and
// a poll key only the asking device knows; each is answered within ten
// minutes or forgotten.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "access_rules.h"
#include "json_members.h"

class TOrvaneManager;

namespace suite {

// The file of the paired devices and the trust setting.
inline constexpr const char* kDevicesFile = "orvane_devices.json";

struct TPairedDevice {
  std::string id;
  std::string name;
  std::string tokenHash;  // lower-case hex SHA-256 of the token
  std::string address;    // where it was paired from
  std::string browser;    // its user agent then
  std::string pairedAt;   // "yyyy-mm-dd hh:nn:ss"
  std::string lastSeenAt;
};

// What a device that asks to be paired is given.
struct TPairingTicket {
  std::string requestId;
  std::string code;     // six digits, shown on the device and at the shop computer
  std::string pollKey;  // only the asking device knows it
};

// What a poll finds: "waiting", "approved" (with the token, given once),
// "refused" or "expired" (also for an unknown request or a wrong key).
struct TPairingPoll {
  std::string status;
  std::string deviceToken;
  std::string deviceId;
};

class TPairedDevices {
 public:
  static constexpr int64_t kRequestLifeSeconds = 10 * 60;
  static constexpr size_t kWaitingPerAddress = 3;
  static constexpr size_t kWaitingInAll = 20;
  // A device's last use is written at most this often.
  static constexpr int64_t kSeenEverySeconds = 60;
  static constexpr size_t kLongestName = 60;

  // The store keeps its file through `manager`'s data-file store.
  explicit TPairedDevices(const TOrvaneManager& manager) : manager_(manager) {}
  TPairedDevices(const TPairedDevices&) = delete;
  TPairedDevices& operator=(const TPairedDevices&) = delete;

  // --- Requests (`now` in seconds on a steady scale).
  // A new request from `address`; the oldest of that address (beyond three)
  // or of all (beyond twenty) gives way. False, with `error`, when no
  // random bytes can be had.
  bool Request(const std::string& address, const std::string& userAgent, int64_t now, TPairingTicket& ticket,
               std::string& error);
  TPairingPoll Poll(const std::string& requestId, const std::string& pollKey, int64_t now);
  // The requests still waiting, oldest first: requestId, code, address,
  // browser, askedAt, expiresInSeconds.
  ojson Waiting(int64_t now);
  // Pairs the asking device under `name` (trimmed, at most 60 characters).
  // False with `error` (and `status`) when the request is gone or the name
  // is empty.
  bool Approve(const std::string& requestId, const std::string& name, int64_t now, std::string& deviceId,
               std::string& error, int& status);
  bool Refuse(const std::string& requestId, int64_t now);

  // --- Paired devices.
  // id, name, address, browser, pairedAt, lastSeenAt (no hash).
  ojson List();
  bool Rename(const std::string& id, const std::string& name, std::string& error, int& status);
  bool Revoke(const std::string& id);
  bool TrustEveryDevice();
  void SetTrustEveryDevice(bool trust);

  // The paired device whose token this is (id and name); false for any
  // other text. Notes the device's last use at most once a minute.
  bool Identify(const std::string& token, int64_t now, std::string& id, std::string& name);

 private:
  struct TRequest {
    std::string id;
    std::string code;
    std::string pollKeyHash;
    std::string address;
    std::string userAgent;
    std::string askedAt;
    int64_t created = 0;
    std::string status = "waiting";
    std::string deviceToken;  // held from approval until the device collects it
    std::string deviceId;
  };

  void LoadLocked();
  void SaveLocked();
  void ForgetExpiredLocked(int64_t now);
  void DropOldestLocked(const std::string& address);
  TRequest* FindRequestLocked(const std::string& id);

  const TOrvaneManager& manager_;
  std::mutex mutex_;
  bool loaded_ = false;
  bool trustEveryDevice_ = false;
  std::vector<TPairedDevice> devices_;
  std::vector<TRequest> requests_;             // oldest first
  std::map<std::string, int64_t> seenWrites_;  // device id -> when its last use was written
};

// A name typed for a device: trimmed, control characters dropped, at most
// `TPairedDevices::kLongestName` characters (UTF-8 kept whole).
std::string CleanDeviceName(const std::string& name);

}  // namespace suite
