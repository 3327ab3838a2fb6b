#include "modem_listener.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "serial.h"
#include "text.h"

namespace suite {

namespace {

using TClock = std::chrono::steady_clock;

// The port is held by the listener or lent to a send, never both.
std::mutex portMutex;
std::atomic<int> portWanted{0};

// Kept of what the modem says between commands: enough for a "+CMTI" line
// cut in two, never more.
constexpr size_t kReceivedKeep = 256;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The fields of a header line after its "+CMGL: ", split at the commas that
// are not inside quotes, the quotes taken off.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  for (std::string& field : fields) field = platform::Trim(field);
  return fields;
}

bool IsFinalResult(const std::string& line) {
  return line == "OK" || line == "ERROR" || platform::StartsWith(line, "+CMS ERROR") ||
         platform::StartsWith(line, "+CME ERROR");
}

bool ToIndex(const std::string& text, int& index) {
  const std::string t = platform::Trim(text);
  if (t.empty() || t.size() > 6 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  index = std::stoi(t);
  return true;
}

int MsLeft(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::mutex timingMutex;
std::optional<TModemListener::TTiming> timingOverride;

}  // namespace

TModemListener::TTiming ModemListenerTiming() {
  std::lock_guard<std::mutex> guard(timingMutex);
  return timingOverride.value_or(TModemListener::TTiming{});
}

void OverrideModemListenerTiming(std::optional<TModemListener::TTiming> timing) {
  std::lock_guard<std::mutex> guard(timingMutex);
  timingOverride = timing;
}

std::vector<TModemMessage> ParseModemMessages(const std::string& answer, int readIndex) {
  std::vector<TModemMessage> messages;
  bool inText = false;
  for (const std::string& line : Lines(answer)) {
    const bool list = platform::StartsWith(line, "+CMGL:");
    if (list || platform::StartsWith(line, "+CMGR:")) {
      const std::vector<std::string> f = Fields(line.substr(6));
      TModemMessage message;
      // +CMGL: <index>,<stat>,<from>,[<alpha>],[<time>]; +CMGR: <stat>,<from>,[<alpha>],[<time>]
      const size_t first = list ? 1 : 0;
      if (list && !ToIndex(f[0], message.index)) continue;
      if (!list) message.index = readIndex;
      if (f.size() > first + 1) message.from = f[first + 1];
      if (f.size() > first + 3) message.time = f[first + 3];
      messages.push_back(message);
      inText = true;
      continue;
    }
    if (IsFinalResult(line)) {
      inText = false;
      continue;
    }
    if (!inText) continue;
    std::string& text = messages.back().text;
    text += (text.empty() ? "" : "\n") + line;
  }
  // The blank line before the final "OK" is no part of the text.
  for (TModemMessage& message : messages) {
    while (!message.text.empty() && (message.text.back() == '\n' || message.text.back() == ' '))
      message.text.pop_back();
  }
  return messages;
}

std::vector<int> TakeNewMessageIndices(std::string& received) {
  std::vector<int> indices;
  size_t keepFrom = received.size() > kReceivedKeep ? received.size() - kReceivedKeep : 0;
  size_t at = 0;
  while ((at = received.find("+CMTI:", at)) != std::string::npos) {
    const size_t end = received.find('\n', at);
    if (end == std::string::npos) {
      keepFrom = std::min(keepFrom, at);  // the rest of the line is still to come
      break;
    }
    const std::string line = received.substr(at, end - at);
    const size_t comma = line.rfind(',');
    int index = -1;
    if (comma != std::string::npos && ToIndex(line.substr(comma + 1), index)) indices.push_back(index);
    at = end + 1;
    keepFrom = std::max(keepFrom, at);
  }
  received.erase(0, keepFrom);
  return indices;
}

TModemPortLoan::TModemPortLoan() {
  ++portWanted;
  portMutex.lock();
}

TModemPortLoan::~TModemPortLoan() {
  portMutex.unlock();
  --portWanted;
}

TModemListener::TModemListener(TPortSetting port, THandler handler, TStateNote note, TTiming timing)
    : port_(std::move(port)), handler_(std::move(handler)), note_(std::move(note)), timing_(timing) {
  thread_ = std::thread([this] { Run(); });
}

TModemListener::~TModemListener() { Stop(); }

void TModemListener::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool TModemListener::Pause(int ms) {
  std::unique_lock<std::mutex> guard(mutex_);
  wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
  return !stopping_;
}

void TModemListener::Run() {
  while (!stopping_) {
    const std::string port = platform::Trim(port_());
    if (port.empty()) {
      note_("");
      Pause(timing_.settingsCheckMs);
      continue;
    }
    // A send has the port: wait for it to finish.
    std::unique_lock<std::mutex> held(portMutex, std::try_to_lock);
    if (portWanted > 0 || !held.owns_lock()) {
      if (held.owns_lock()) held.unlock();
      Pause(200);
      continue;
    }
    Listen(port);
    held.unlock();
    if (stopping_) break;
    if (portWanted > 0) continue;  // lent to a send: open it again after
    Pause(timing_.retryPauseMs);
  }
}

// One stay on the port: until it is stopped, the modem is gone or stops
// answering, the setting changes, or a send asks for the port.
void TModemListener::Listen(const std::string& port) {
  std::string error;
  std::unique_ptr<platform::TSerialPort> serial = platform::TSerialPort::Open(port, 115200, error);
  if (!serial) {
    note_("The GSM modem on " + port + " cannot be opened (" + error + "); trying again.");
    return;
  }
  std::string received;  // what came between commands
  std::vector<int> announced;
  // One command and its answer up to the final result; "+CMTI" lines that
  // come meanwhile are kept for later.
  auto command = [&](const std::string& text, std::string& answer) {
    answer.clear();
    if (!serial->Write(text + "\r", timing_.answerWaitMs)) return false;
    const auto deadline = TClock::now() + std::chrono::milliseconds(timing_.answerWaitMs);
    bool done = false;
    while (!done && !stopping_ && !serial->Gone() && MsLeft(deadline) > 0) {
      answer += serial->ReadFor(std::min(100, MsLeft(deadline)));
      for (const std::string& line : Lines(answer)) done = done || IsFinalResult(line);
    }
    std::string unsolicited = answer;
    for (int index : TakeNewMessageIndices(unsolicited)) announced.push_back(index);
    return done && answer.find("ERROR") == std::string::npos;
  };
  // Hands each message on and deletes those taken from the SIM.
  auto take = [&](const std::vector<TModemMessage>& messages) {
    std::string answer;
    for (const TModemMessage& message : messages) {
      if (stopping_ || message.index < 0) continue;
      if (handler_(message)) command("AT+CMGD=" + std::to_string(message.index), answer);
    }
  };
  auto readAll = [&]() {
    std::string answer;
    if (!command("AT+CMGL=\"ALL\"", answer)) return false;
    take(ParseModemMessages(answer));
    return true;
  };

  std::string answer;
  command("ATE0", answer);  // no echo; an older modem may not know it
  if (!command("AT+CMGF=1", answer)) {
    note_("The GSM modem on " + port + " does not answer in text mode; trying again.");
    return;
  }
  command("AT+CPMS=\"SM\",\"SM\",\"SM\"", answer);
  const bool announces = command("AT+CNMI=2,1,0,0,0", answer);
  if (!readAll()) {
    note_("The GSM modem on " + port + " cannot list its messages; trying again.");
    return;
  }
  note_(announces ? "Listening for the till's SMS on " + port + "."
                  : "Reading the till's SMS on " + port + " every " + std::to_string(timing_.aliveCheckMs / 1000) +
                        " s (the modem does not announce new ones).");

  auto nextSettingsCheck = TClock::now() + std::chrono::milliseconds(timing_.settingsCheckMs);
  auto nextRead = TClock::now() + std::chrono::milliseconds(timing_.aliveCheckMs);
  while (!stopping_ && portWanted == 0) {
    received += serial->ReadFor(250);
    if (serial->Gone()) {
      note_("The GSM modem on " + port + " was unplugged; waiting for it to come back.");
      return;
    }
    for (int index : TakeNewMessageIndices(received)) announced.push_back(index);
    while (!announced.empty() && !stopping_) {
      const int index = announced.front();
      announced.erase(announced.begin());
      if (command("AT+CMGR=" + std::to_string(index), answer)) take(ParseModemMessages(answer, index));
    }
    if (TClock::now() >= nextRead) {
      // Also the proof that the modem still answers.
      if (!readAll()) {
        note_("The GSM modem on " + port + " stopped answering; trying again.");
        return;
      }
      nextRead = TClock::now() + std::chrono::milliseconds(timing_.aliveCheckMs);
    }
    if (TClock::now() >= nextSettingsCheck) {
      if (platform::Trim(port_()) != port) return;
      nextSettingsCheck = TClock::now() + std::chrono::milliseconds(timing_.settingsCheckMs);
    }
  }
}

}  // namespace suite
