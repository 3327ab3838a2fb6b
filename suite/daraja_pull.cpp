// Pulling payments from the platform, the registration and the status.
#include "daraja_pull.h"

#include <algorithm>
#include <chrono>

#include "clock.h"
#include "text.h"

namespace suite::daraja {

namespace {

// How often the thread looks at the settings and the time.
constexpr int kTickSeconds = 1;

// Waits between rounds are measured on the steady clock, so setting the computer's time neither
// hurries nor delays a round.
int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Picks the singular for exactly 1: Counted(0, ...) gives "0 new payments" and Counted(1, ...)
// gives "1 new payment".
std::string Counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

TLink::TLink(TOrvaneManager& manager) : manager_(manager) {}

// The thread must end before the members go, since Loop uses the mutexes, the token cache and the
// recorder of this object.
TLink::~TLink() { Stop(); }

// A second call does nothing while the thread is there, because assigning to a joinable
// std::thread ends the program. Nothing clears stopping_, so a link that was stopped cannot be
// started again.
void TLink::Start() {
  std::lock_guard<std::mutex> guard(threadMutex_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { Loop(); });
}

void TLink::Stop() {
  {
    // The flag is set under the mutex so that Loop cannot miss it between its check and its wait.
    // The lock must be released before the join, since Loop needs the same mutex to finish.
    std::lock_guard<std::mutex> guard(threadMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A thread that joins itself fails, so a Stop that runs on the pulling thread only sets the
  // flag. After a join the thread is no longer joinable, and a later Stop passes through.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

int TLink::BackoffSeconds() {
  std::lock_guard<std::mutex> guard(threadMutex_);
  return backoffSeconds_;
}

// A round is due "darajaPullSeconds" after the last one (or after Daraja
// was turned on), or after the back-off when the gateway was busy.
void TLink::Loop() {
  int64_t last = SteadySeconds();
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(threadMutex_);
      // The predicate is checked before the wait as well, so a stop asked for during a round ends
      // the loop at once. The lock lasts only for this block, because PullOnce takes threadMutex_
      // itself.
      if (wake_.wait_for(guard, std::chrono::seconds(kTickSeconds), [this] { return stopping_; })) return;
    }
    try {
      const TSettings s = LoadSettings(manager_);
      const int64_t now = SteadySeconds();
      if (!s.On()) {
        // While Daraja is off the mark moves along with the time. Without this, turning it on
        // after an hour would make a round due at once instead of one interval later.
        last = now;
        continue;
      }
      const int backoff = BackoffSeconds();
      if (now - last < (backoff > 0 ? backoff : s.pullSeconds)) continue;
      // Marked before the round, so the interval runs from start to start, and a round that throws
      // also waits its full turn before the next try.
      last = now;
      PullOnce();
    } catch (...) {
      // A data file that cannot be written: the next round tries again.
    }
  }
}

// The manager's lock is recursive, so this and SaveState may be called by a holder of it. Callers
// that change the state hold it from the read to the save, or another thread's change between the
// two would be lost.
ojson TLink::LoadState() {
  std::lock_guard<std::recursive_mutex> guard(manager_.lock);
  return manager_.LoadDataFile(kStateFile, ojson::object());
}

void TLink::SaveState(const ojson& state) {
  std::lock_guard<std::recursive_mutex> guard(manager_.lock);
  manager_.SaveDataFile(kStateFile, state);
}

// Used by the rounds that end before any query. It changes only the three poll members, so the
// shortcode, its registration and the last payment's time stay as they were.
void TLink::NotePoll(bool ok, const std::string& message) {
  std::lock_guard<std::recursive_mutex> guard(manager_.lock);
  ojson state = LoadState();
  state["lastPollAt"] = NowStamp();
  state["lastPollResult"] = message;
  state["lastPollOk"] = ok;
  SaveState(state);
}

TPullOutcome TLink::PullOnce() {
  // Held for the whole round, network calls included: a second caller waits for the running round
  // and then makes its own. The manager's lock and threadMutex_ are taken inside it, for short
  // stretches.
  std::lock_guard<std::mutex> one(pullMutex_);
  TPullOutcome out;
  const TSettings s = LoadSettings(manager_);
  if (!s.On()) {
    out.message = "Daraja is off.";
    return out;
  }
  if (!s.HasKeys() || s.shortcode.empty()) {
    out.message = "Daraja needs the consumer key, the consumer secret and the shortcode.";
    NotePoll(false, out.message);
    return out;
  }
  std::string token, error;
  if (!tokens_.Get(manager_, s, token, error)) {
    out.message = error;
    NotePoll(false, out.message);
    return out;
  }
  ojson state = LoadState();
  // The shortcode's registration and last payment only: another shortcode
  // starts afresh.
  const bool sameShortcode = ReadText(state, "shortcode", "") == s.shortcode;
  // Decides how "no records" is read further down: as a quiet period for a shortcode that has
  // worked, as a missing registration for another.
  const bool knownToWork = sameShortcode && ReadFlag(state, "pullWorks", false);
  const int64_t now = platform::NowSeconds();
  const std::string end = EatDateTime(now);
  std::string start = EatDateTime(now - kWindowSeconds);
  const std::string lastSeen = sameShortcode ? ReadText(state, "lastPaymentAt", "") : "";
  // Both texts have the form "YYYY-MM-DD HH:MM:SS", so comparing them as text compares the times;
  // the length check keeps out anything else. If it is 10:00 now, the window opens at 10:00 two
  // days ago, and a last payment at 09:41 today moves the start to 09:41 today.
  if (lastSeen.size() == 19 && lastSeen > start) start = lastSeen;

  // Every page first, then the inbox: the ledger is never held while a call
  // is out. Paging stops on an empty page, on "no records", on a page that
  // begins where the last one did, and after kMaxPages.
  std::vector<TPullRow> rows;
  std::string previousFirst;
  // Every break below clears capped, so it stays true only when the loop ran through all its pages
  // without finding an end.
  bool noRecords = false, failed = false, capped = true;
  for (size_t offset = 0; out.pages < kMaxPages;) {
    ++out.pages;
    const THttpReply reply = HttpRequest(manager_, PullQueryRequest(s, token, start, end, offset));
    const TPullPage page = ReadPullPage(reply);
    if (page.kind == TPullPage::kBusy) {
      out.busy = true;
      out.message = page.message;
      capped = false;
      break;
    }
    if (page.kind == TPullPage::kFailed) {
      // Dropping the refused token makes the next round ask for a new one; this round still ends
      // as failed.
      if (TokenRefused(reply, ReplyObject(reply))) tokens_.Forget();
      failed = true;
      out.message = page.message;
      capped = false;
      break;
    }
    if (page.kind == TPullPage::kNoRecords || page.rows.empty() || page.rows.front().code == previousFirst) {
      noRecords = page.kind == TPullPage::kNoRecords;
      capped = false;
      break;
    }
    previousFirst = page.rows.front().code;
    // The offset counts the rows received, not pages: after pages of 100, 100 and 40 rows the next
    // query starts at 240.
    offset += page.rows.size();
    rows.insert(rows.end(), page.rows.begin(), page.rows.end());
  }

  // Rows fetched before a busy or failed page are recorded too. This comes before the state is
  // saved, so if the recorder throws, the last payment's time stays put and the next round asks
  // for the same period again.
  if (!rows.empty() && recorder_) recorder_(rows, out.added, out.duplicates);
  std::string newest = lastSeen;
  // Takes the latest time without relying on the order of the rows. It starts from the stored
  // time, so it never moves back.
  for (const TPullRow& row : rows)
    if (row.time > newest) newest = row.time;

  {
    // With a 30 s interval, busy rounds in a row give waits of 60, 120, 240, 480 and then 900 s; a
    // round that is not busy clears the wait. The block ends before BackoffSeconds is called
    // below, since this mutex is not recursive.
    std::lock_guard<std::mutex> guard(threadMutex_);
    if (out.busy)
      backoffSeconds_ = std::min(kMaxBackoffSeconds, std::max(s.pullSeconds, backoffSeconds_) * 2);
    else
      backoffSeconds_ = 0;
  }
  if (out.busy) {
    out.message = "Daraja is busy; the next query waits " + std::to_string(BackoffSeconds()) + " s. " + out.message;
  } else if (failed) {
    out.message = "The payments could not be fetched. " + out.message;
  } else if (!rows.empty()) {
    out.ok = true;
    out.message = Counted(out.added, "new payment", "new payments") + ", " +
                  Counted(out.duplicates, "already recorded", "already recorded") + ".";
    if (capped) out.message += " More may wait: the query stopped after " + std::to_string(kMaxPages) + " pages.";
  } else if (noRecords && !knownToWork) {
    out.message =
        "Not set up for Pull: Daraja found no records, which it also says when this shortcode is not registered for "
        "Pull. Register it once (production only) to fetch payments.";
  } else {
    out.ok = true;
    out.message = "No new payments.";
  }

  std::lock_guard<std::recursive_mutex> guard(manager_.lock);
  // Read again because Register may have saved while the calls were out; writing back the copy
  // from the start of the round would undo that.
  state = LoadState();
  if (ReadText(state, "shortcode", "") != s.shortcode) state = ojson::object();
  state["shortcode"] = s.shortcode;
  // Payments that arrive prove that Pull works for this shortcode, even if it was registered
  // elsewhere. A round without rows leaves both flags alone.
  if (!rows.empty()) state["pullWorks"] = state["registered"] = true;
  if (!newest.empty()) state["lastPaymentAt"] = newest;
  state["lastPollAt"] = NowStamp();
  state["lastPollResult"] = out.message;
  state["lastPollOk"] = out.ok;
  SaveState(state);
  return out;
}

ojson TLink::Status() {
  const TSettings s = LoadSettings(manager_);
  const ojson state = LoadState();
  // The registration counts only for the shortcode it was stored with, whereas the last poll is
  // shown whatever shortcode it was for.
  const bool sameShortcode = ReadText(state, "shortcode", "") == s.shortcode;
  ojson status = ojson::object();
  status["mode"] = s.mode;
  status["shortcode"] = s.shortcode;
  status["tillNumber"] = s.tillNumber;
  status["registered"] = sameShortcode && ReadFlag(state, "registered", false);
  status["lastPollAt"] = ReadText(state, "lastPollAt", "");
  status["lastPollResult"] = ReadText(state, "lastPollResult", "");
  status["lastPollOk"] = ReadFlag(state, "lastPollOk", false);
  return status;
}

ojson TLink::Test() {
  const TSettings s = LoadSettings(manager_);
  if (!s.On()) return {{"ok", false}, {"message", "Choose Daraja sandbox or production first."}};
  if (!s.HasKeys()) return {{"ok", false}, {"message", "Enter the consumer key and the consumer secret first."}};
  std::string token, error;
  if (!tokens_.Get(manager_, s, token, error)) return {{"ok", false}, {"message", error}};
  std::string message = "Connected to Daraja (" + s.mode + "): the consumer key and secret were accepted.";
  if (s.shortcode.empty()) message += " Enter the shortcode to fetch payments.";
  return {{"ok", true}, {"message", message}};
}

ojson TLink::Register(const std::string& nominatedNumber) {
  const TSettings s = LoadSettings(manager_);
  if (!s.On() || !s.HasKeys() || s.shortcode.empty())
    return {{"ok", false}, {"message", "Choose Daraja and enter the keys and the shortcode first."}};
  const std::string number = Msisdn(nominatedNumber);
  if (number.empty())
    return {
        {"ok", false},
        {"message", "Enter the Safaricom number named for this shortcode on the M-Pesa portal (2547... or 07...)."}};
  std::string token, error;
  if (!tokens_.Get(manager_, s, token, error)) return {{"ok", false}, {"message", error}};
  const THttpReply reply = HttpRequest(manager_, PullRegisterRequest(s, token, number));
  const ojson object = ReplyObject(reply);
  // Older replies name their members with a blank inside.
  std::string status = CodeText(object, "ResponseStatus");
  if (status.empty()) status = CodeText(object, "Response Status");
  std::string said = ReadText(object, "ResponseDescription", "");
  if (said.empty()) said = ReadText(object, "Response Description", "");
  // A shortcode registered earlier counts as success, whatever status comes with that description.
  const bool already = platform::LowerCase(said).find("already registered") != std::string::npos;
  if (!(status == "1000" || already)) {
    if (TokenRefused(reply, object)) tokens_.Forget();
    const std::string why =
        status.empty() ? FailureWords(reply, object) : "Daraja said: " + said + " (" + status + ").";
    return {{"ok", false}, {"message", "The shortcode was not registered for Pull. " + why}};
  }
  {
    std::lock_guard<std::recursive_mutex> guard(manager_.lock);
    ojson state = LoadState();
    if (ReadText(state, "shortcode", "") != s.shortcode) state = ojson::object();
    state["shortcode"] = s.shortcode;
    state["registered"] = true;
    // From here on a "no records" reply means that there are no new payments, not that the
    // shortcode is not set up.
    state["pullWorks"] = true;
    SaveState(state);
  }
  return {{"ok", true},
          {"message", already ? "This shortcode was already registered for Pull." : "Registered for Pull."}};
}

}  // namespace suite::daraja
