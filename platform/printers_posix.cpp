#include <sstream>

#include "printers.h"
#include "process.h"
#include "text.h"

namespace platform {

namespace {

// lpstat in the C locale, so that its lines can be read.
std::string Lpstat(const std::string& option, int timeoutMs) {
  std::string output;
  if (!RunProcess("env", {"LC_ALL=C", "LANG=C", "lpstat", option}, timeoutMs, output)) return std::string();
  return output;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The word after `prefix` up to the next blank (queue names hold no blanks).
bool WordAfter(const std::string& line, const std::string& prefix, std::string& word) {
  if (!StartsWith(line, prefix)) return false;
  const size_t end = line.find(' ', prefix.size());
  word = line.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
  return !word.empty();
}

TPrintQueue* Find(std::vector<TPrintQueue>& queues, const std::string& name) {
  for (TPrintQueue& q : queues)
    if (q.name == name) return &q;
  return nullptr;
}

}  // namespace

std::vector<TPrintQueue> ParseLpstat(const std::string& devices, const std::string& printers,
                                     const std::string& accepting, const std::string& defaultDestination) {
  std::vector<TPrintQueue> queues;
  for (const std::string& line : Lines(devices)) {
    // "device for NAME: URI"
    std::string name;
    if (!WordAfter(line, "device for ", name) || name.back() != ':') continue;
    name.pop_back();
    if (Find(queues, name)) continue;
    const size_t colon = line.find(": ", 11 + name.size());
    std::string uri = colon == std::string::npos ? std::string() : Trim(line.substr(colon + 2));
    // lpstat shows a "file:" device without its scheme ("///dev/usb/lp0" for
    // "file:///dev/usb/lp0"); the scheme is put back.
    if (StartsWith(uri, "/")) uri = "file:" + uri;
    queues.push_back({name, uri, false, false});
  }
  for (const std::string& line : Lines(printers)) {
    // "printer NAME is idle.  enabled since ..." or "printer NAME disabled since ..."
    std::string name;
    if (!WordAfter(line, "printer ", name)) continue;
    TPrintQueue* q = Find(queues, name);
    if (!q) {
      queues.push_back({name, "", false, false});
      q = &queues.back();
    }
    if (StartsWith(line.substr(8 + name.size()), " disabled")) q->offline = true;
  }
  for (const std::string& line : Lines(accepting)) {
    // "NAME accepting requests since ..." or "NAME not accepting requests since ..."
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    if (TPrintQueue* q = Find(queues, line.substr(0, blank)))
      if (StartsWith(line.substr(blank), " not accepting")) q->offline = true;
  }
  for (const std::string& line : Lines(defaultDestination)) {
    // "system default destination: NAME"
    std::string name;
    if (WordAfter(line, "system default destination: ", name))
      if (TPrintQueue* q = Find(queues, name)) q->isDefault = true;
  }
  return queues;
}

std::vector<TPrintQueue> ListPrintQueues(int timeoutMs) {
  const std::string devices = Lpstat("-v", timeoutMs);
  if (devices.empty()) return {};
  return ParseLpstat(devices, Lpstat("-p", timeoutMs), Lpstat("-a", timeoutMs), Lpstat("-d", timeoutMs));
}

bool SendPrintJob(const std::string& queue, const std::string& file, const std::string& title, bool raw, int timeoutMs,
                  std::string& output) {
  std::vector<std::string> args;
  if (!queue.empty()) {
    args.push_back("-d");
    args.push_back(queue);
  }
  args.push_back("-t");
  args.push_back(title);
  if (raw) {
    args.push_back("-o");
    args.push_back("raw");
  }
  args.push_back(file);
  return RunProcess("lp", args, timeoutMs, output);
}

}  // namespace platform
