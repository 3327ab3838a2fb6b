// The local API: the server thread that owns the HTTP server, the router
// that dispatches requests, and the shop endpoints.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json_members.h"
#include "udb.h"
#include "uorvane.h"

struct MHD_Daemon;
struct MHD_Connection;

// One request as the router sees it.
struct TApiRequest {
  std::string method;
  std::string path;   // without the query string
  std::string query;  // raw text after "?", without it
  std::string body;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string peerAddress;                     // the client's IP address
  bool hasObject = false;                      // the body parsed as a JSON object
  json object;                                 // valid when hasObject, for the shop endpoints
  ojson parsedBody = ojson::object();          // the body as the router parsed it once (or empty)
  suite::TCaller caller;                       // who is asking, set by the router
};

// A reply body held in a scratch file rather than in memory: a large
// document goes to the client from disk.
struct TReplyFile {
  int fd = -1;  // closed with this object unless the server has taken it
  uint64_t size = 0;
  TReplyFile() = default;
  ~TReplyFile();
  TReplyFile(const TReplyFile&) = delete;
  TReplyFile& operator=(const TReplyFile&) = delete;
};

// One reply. Endpoints fill `body` and keep status 200 unless they must say
// otherwise.
struct TApiReply {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  ojson body = ojson::object();
  // When set, sent as it stands instead of `body` (files, raw texts).
  bool raw = false;
  std::string rawBody;
  // When set, sent instead of `rawBody` (with `raw` set).
  std::shared_ptr<TReplyFile> file;
  std::map<std::string, std::string> headers;
  // Kept until the reply has been sent or its connection has closed (the
  // scratch space a document reply takes).
  std::shared_ptr<void> hold;
};

class TTendaroApiThread;
struct TConnectionWatch;
namespace api {
class TScratchBudget;
class TStkPrompts;
}  // namespace api
namespace suite::daraja {
class TLink;
}

// Limits of the HTTP server; the defaults are the shop's.
struct TServerLimits {
  // Bodies. A body over its path's limit is answered 413, before it is read
  // when its length is declared. The paths with a larger limit than
  // `maxBodyBytes` are listed in the router (TTendaroApiThread::BodyLimit).
  uint64_t maxBodyBytes = 1ull << 20;     // a JSON request (1 MiB)
  uint64_t maxUploadBytes = 32ull << 20;  // a statement or invoice CSV sent for import (32 MiB)
  uint64_t maxRestoreBytes =
      64ull << 20;  // a backup sent for restore as Base64 (64 MiB; larger ones restore from the list)
  // The allowance of bodies being received at once counts the bytes that
  // have arrived. A body declared beyond what is left of it gets 503 before
  // it is read; one that outgrows it is closed.
  uint64_t bodyBudgetBytes = 96ull << 20;      // all bodies together
  uint64_t bodyReserveBytes = 16ull << 20;     // of those, kept for loopback and small bodies
  uint64_t perAddressBodyBytes = 64ull << 20;  // bodies from one address other than loopback
  uint64_t smallBodyBytes = 64ull << 10;       // a body under this size is small
  // Connections. Over its limit a connection's request is answered 503 at
  // once; `refusalSlots` such connections are kept long enough to answer,
  // further ones are closed as they come.
  unsigned connectionLimit = 256;  // connections served at once
  unsigned loopbackReserve = 32;   // of those, held for this computer's own (loopback) clients
  unsigned perAddressLimit = 16;   // from one address other than loopback
  unsigned refusalSlots = 64;
  // Time.
  unsigned idleTimeoutSeconds = 30;       // a connection silent this long is closed
  unsigned headerTimeoutSeconds = 30;     // the request line and headers must be in by then
  unsigned minBodyBytesPerSecond = 4096;  // a body slower than this on average ...
  unsigned minRateAfterSeconds = 10;      // ... this long after it began is cut off
  unsigned maxBodySeconds = 300;          // no body may take longer than this to arrive
};

// An endpoint handler: reads the request, calls the ledger and fills the reply.
using TEndpointHandler = void (*)(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

struct TEndpoint {
  const char* path;
  const char* alternatePath;  // a second path with the same handling, or nullptr
  bool write;                 // answers only POST, PUT or DELETE
  bool needsObject;           // answers only with a JSON-object body
  TEndpointHandler handler;   // nullptr: not served (yet)
  suite::TRight right;        // the one right a caller needs
};

// The shop endpoints in the order the router tries them (router.cpp).
const TEndpoint* ShopEndpoints(size_t& count);

class TTendaroApiThread {
 public:
  static constexpr int kPortAttempts = 16;
  // The application's display name, as the suite shell shows it.
  static constexpr const char* kAppDisplayName = "Tendaro — Anti-Fraud M-Pesa & KRA eTIMS POS";

  // Keeps the ledger (owned by the caller) and the base folder (a trailing
  // separator is added). The thread is not started until Start().
  TTendaroApiThread(TShopDB& ledger, const std::string& baseFolder, uint16_t port);
  ~TTendaroApiThread();
  TTendaroApiThread(const TTendaroApiThread&) = delete;
  TTendaroApiThread& operator=(const TTendaroApiThread&) = delete;

  // Replaces the server's limits; takes effect at the next Start().
  void SetLimits(const TServerLimits& limits) { limits_ = limits; }
  const TServerLimits& Limits() const { return limits_; }

  void Start();
  // Makes the serving loop return; safe to call more than once.
  void StopServer();
  // Waits until the thread has ended.
  void WaitFor();

  uint16_t Port() const { return port_.load(); }
  // The first port tried; the server may move up to kPortAttempts - 1 above it.
  uint16_t StartPort() const { return startPort_; }
  // True while a server is bound and serving.
  bool Serving() const { return serving_.load(); }
  // True once every port from StartPort() upward has failed to bind.
  bool BindFailed() const { return bindFailed_.load(); }
  // Waits until the server serves or has failed to bind on every port (or
  // the time is up); true when it serves.
  bool WaitUntilServing(std::chrono::milliseconds timeout);
  const std::string& BaseFolder() const { return baseFolder_; }
  TShopDB& Ledger() { return ledger_; }
  std::mutex& Lock() { return lock_; }
  // The key the M-Pesa C2B callback must carry (empty when none could be
  // made, and then no callback is accepted) and why it is missing.
  std::string C2BKey() const {
    std::lock_guard<std::mutex> guard(c2bMutex_);
    return c2bKey_;
  }
  std::string C2BKeyError() const {
    std::lock_guard<std::mutex> guard(c2bMutex_);
    return c2bKeyError_;
  }
  // Replaces the key with a fresh one: from the next request on, only a
  // callback with the new key is accepted. False with the error when no new
  // key could be made or stored (the old key then stays).
  bool RotateC2BKey(std::string& error);
  // The server's record of open connections (server.cpp).
  TConnectionWatch* Watch() { return watch_.get(); }
  // The suite shell, offered every request first; may be absent.
  TOrvaneManager* Manager() { return manager_.get(); }
  // The platform's own API (Pull in the background) and the counter's
  // M-Pesa prompts.
  suite::daraja::TLink* Daraja() { return daraja_.get(); }
  api::TStkPrompts& StkPrompts() { return *stkPrompts_; }

  // Tests of other devices on the shop's network: every request is taken
  // as coming from `address`; empty returns to the real peer.
  void OverridePeerAddress(const std::string& address) {
    std::lock_guard<std::mutex> guard(peerMutex_);
    peerOverride_ = address;
  }
  std::string PeerAddressOverride() {
    std::lock_guard<std::mutex> guard(peerMutex_);
    return peerOverride_;
  }

  // The router: answers one request (router.cpp). Raises only what the
  // suite hook raises (the connection then ends without a reply).
  TApiReply HandleRequest(TApiRequest& request);
  // The largest body a request for `path` may carry (router.cpp).
  uint64_t BodyLimit(const std::string& path) const;

  // Runs `reads` on a read-only snapshot of the ledger, on a connection of
  // its own, without the API lock: sales go on meanwhile. One snapshot reader
  // runs at a time. When no such connection can be opened (a ledger that is
  // not a file), `reads` runs on the ledger under the API lock.
  void ReadSnapshot(const std::function<void(TShopDB& ledger)>& reads);
  // Runs `work` with the ledger to itself: no shop request touches it until
  // `work` returns. Requests that come meanwhile wait (WaitForLedger).
  void RunWithLedgerHeld(const std::function<void()>& work);
  // Called before a shop request takes the API lock: waits while the ledger
  // is held, at most `kLedgerWaitMs`; false when it is held still, and the
  // request is then answered kLedgerHeldMessage.
  bool WaitForLedger();
  static constexpr int kLedgerWaitMs = 1500;
  static constexpr const char* kLedgerHeldMessage = "Restoring records, try again in a moment";

  // A folder for scratch files (the ledger's own).
  std::string ScratchFolder() const;
  // The scratch space report documents may take (report_scratch.h).
  api::TScratchBudget& ScratchBudget() { return *scratchBudget_; }

  // Builders shared by endpoints.
  // The state snapshot; without `financials`, the money totals, the credit
  // book's total and the summary report are left out.
  ojson BuildStateJson(bool financials = true);
  static ojson SettingsToJson(const TShopSettings& settings);

  // Reply helpers.
  static void SendJson(TApiReply& reply, std::string text, int status);
  static void SendFile(TApiReply& reply, const std::string& path, const std::string& contentType);

 private:
  void Execute();

  TShopDB& ledger_;
  std::mutex lock_;
  std::mutex snapshotLock_;
  std::string baseFolder_;
  std::atomic<uint16_t> port_;
  uint16_t startPort_;
  std::atomic<bool> serving_{false};
  std::atomic<bool> bindFailed_{false};
  std::atomic<bool> stopping_{false};
  MHD_Daemon* daemon_ = nullptr;
  std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  std::thread thread_;
  TServerLimits limits_;
  mutable std::mutex c2bMutex_;
  std::string c2bKey_;
  std::string c2bKeyError_;
  std::unique_ptr<TConnectionWatch> watch_;
  std::mutex peerMutex_;
  std::string peerOverride_;  // guarded by peerMutex_
  std::unique_ptr<TOrvaneManager> manager_;
  std::unique_ptr<api::TScratchBudget> scratchBudget_;
  std::unique_ptr<suite::daraja::TLink> daraja_;
  std::unique_ptr<api::TStkPrompts> stkPrompts_;
  std::mutex holdMutex_;
  std::condition_variable holdEnded_;
  bool ledgerHeld_ = false;  // guarded by holdMutex_
};

// Reading members of the request object: a member of another JSON type counts
// as absent and yields the default (json_members.h).
namespace api {
using platform::DumpJson;
using platform::JsonEscape;
using platform::ReadFlag;
using platform::ReadFlagChain;
using platform::ReadInt;
using platform::ReadIntChain;
using platform::ReadNumber;
using platform::ReadNumberChain;
using platform::ReadText;
using platform::ReadTextArray;
using platform::ReadTextChain;
}  // namespace api
