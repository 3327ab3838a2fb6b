// Payments fetched from the platform: the Pull query every few seconds in a
// thread of its own, the one-time Pull registration, the connection test and
// the status the owner sees. The payments go to the shop's inbox through a
// recorder the server gives (it takes the ledger only to record, never while
// a call is out).
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daraja.h"

namespace suite::daraja {

// What one round of pulling did.
struct TPullOutcome {
  bool ok = false;
  std::string message;
  int added = 0;       // new payments in the inbox
  int duplicates = 0;  // payments the inbox already held
  int pages = 0;       // pages asked for
  bool busy = false;   // the gateway was busy: the next round waits longer
};

class TLink {
 public:
  // Records fetched payments; counts those added and those already there.
  using TRecorder = std::function<void(const std::vector<TPullRow>& rows, int& added, int& duplicates)>;

  // The data file with the last poll and what is known of the registration.
  static constexpr const char* kStateFile = "orvane_daraja.json";
  // Pages asked for in one round at most.
  static constexpr int kMaxPages = 20;
  // How far back a query may reach (the platform keeps 48 hours).
  static constexpr int64_t kWindowSeconds = 48 * 3600;
  // The longest wait after a busy gateway.
  static constexpr int kMaxBackoffSeconds = 900;

  explicit TLink(TOrvaneManager& manager);
  // Stops the thread and waits for it (at most the call in progress).
  ~TLink();
  TLink(const TLink&) = delete;
  TLink& operator=(const TLink&) = delete;

  // Set before Start.
  void SetRecorder(TRecorder recorder) { recorder_ = std::move(recorder); }
  // Starts pulling in the background, every "darajaPullSeconds" while
  // Daraja is on.
  void Start();
  void Stop();

  TTokenCache& Tokens() { return tokens_; }

  // One round now (the background thread calls it too; one runs at a time).
  TPullOutcome PullOnce();
  // {"mode","shortcode","tillNumber","registered","lastPollAt",
  //  "lastPollResult","lastPollOk"}
  ojson Status();
  // {"ok","message"}: whether the keys give a token.
  ojson Test();
  // {"ok","message"}: the one-time Pull registration of the shortcode.
  ojson Register(const std::string& nominatedNumber);
  // Seconds the next round waits after a busy gateway (0: none).
  int BackoffSeconds();

 private:
  void Loop();
  ojson LoadState();
  void SaveState(const ojson& state);
  void NotePoll(bool ok, const std::string& message);

  TOrvaneManager& manager_;
  TTokenCache tokens_;
  TRecorder recorder_;
  std::mutex pullMutex_;  // one round at a time
  std::mutex threadMutex_;
  std::condition_variable wake_;
  bool stopping_ = false;   // guarded by threadMutex_
  int backoffSeconds_ = 0;  // guarded by threadMutex_
  std::thread thread_;
};

}  // namespace suite::daraja
