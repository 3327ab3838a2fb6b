// Printers and modems: the scan of the print queues and serial modems, text
// printing and the cash drawer's pulse, all through the system's print tools.
#include "hardware.h"

#include <glob.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "paths.h"
#include "printers.h"
#include "secure_files.h"
#include "serial.h"
#include "text.h"

namespace suite {

namespace {

// The time limit in milliseconds, so 8 seconds, for listing the queues and again for each print
// job.
constexpr int kDeviceTimeoutMs = 8000;
constexpr const char* kRule = "========================================";
constexpr const char* kMakerWebsite = "https://orvanecode.co.ke";
// ESC "p", drawer pin 0, on 25 x 2 ms, off 250 x 2 ms, then NUL.
const std::string kDrawerPulse("\x1b\x70\x00\x19\xfa\x00", 6);

// The request's printerName comes first, then the saved defaultPrinter. An empty result means that
// no printer was named, which SendJob reports as the system's default printer.
std::string ChosenPrinter(TOrvaneManager& m, const TSuiteCall& call) {
  std::string printer = ReadText(call.object, "printerName", "");
  if (printer.empty()) {
    // The lock covers only the reading of the settings. It is released before the caller starts
    // the print job, so a slow printer does not hold up other users of the lock.
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    printer = ReadText(m.LoadIntegrations(), "defaultPrinter", "");
  }
  return platform::Trim(printer);
}

// A private file in the updates folder, named by the millisecond tick.
std::string JobFile(const TOrvaneManager& m, const char* prefix, const char* extension) {
  // The steady clock does not jump back when the computer's time is changed, so its tick suits a
  // file name better than the time of day. With prefix "print_", tick 123456 and extension ".txt"
  // the name is print_123456.txt.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  platform::ForceDirectories(m.UpdatesDir());
  return platform::WithTrailingSeparator(m.UpdatesDir()) + prefix + std::to_string(ms) + extension;
}

// Sends the bytes to the printer and answers as the print routes do; the
// job's file is removed in every case.
void SendJob(TOrvaneManager& m, const std::string& printer, const std::string& title, const std::string& bytes,
             bool raw, const char* prefix, const char* extension, TSuiteReply& reply) {
  const std::string file = JobFile(m, prefix, extension);
  std::string output;
  bool sent = false;
  if (platform::WritePrivateFile(file, bytes)) {
    sent = platform::SendPrintJob(printer, file, title, raw, kDeviceTimeoutMs, output);
  } else {
    // The reason takes the place of the print tool's output, so both kinds of failure leave
    // through the same 422 reply below.
    output = "the print file could not be written";
  }
  // The file has to exist until SendPrintJob returns, so it is removed only here, before the
  // answer is built on either path.
  std::remove(file.c_str());
  if (sent) {
    ojson answer = {
        {"ok", true},
        {"message", "Sent print job cleanly to " + (printer.empty() ? "System Default Printer" : printer) + "."}};
    ReplyJson(reply, answer);
    return;
  }
  // A tool that failed without saying anything leaves output empty, and "No active printer queue"
  // then fills the brackets.
  ojson answer = {{"ok", false},
                  {"error", "Printer spooler could not dispatch job (" +
                                (output.empty() ? std::string("No active printer queue") : output) +
                                "). Check that a printer is connected and online."}};
  ReplyJson(reply, answer, 422);
}

std::mutex candidatesMutex;
// No value means that the system's devices are searched. A value that holds an empty list is
// different: it makes the scan probe no port at all.
std::optional<std::vector<std::string>> candidatesOverride;

// The serial terminal devices a modem may sit on.
std::vector<std::string> SerialCandidates() {
  {
    // The list is copied out under the mutex, so the probing that follows runs on its own copy and
    // does not block OverrideSerialCandidates.
    std::lock_guard<std::mutex> guard(candidatesMutex);
    if (candidatesOverride) return *candidatesOverride;
  }
  std::vector<std::string> paths;
  for (const char* pattern : {"/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyS*"}) {
    glob_t found{};
    // glob gives a non-zero result when nothing matches, so such a pattern adds no paths. The
    // struct starts zeroed, which lets globfree run after either outcome.
    if (glob(pattern, 0, nullptr, &found) == 0)
      for (size_t i = 0; i < found.gl_pathc; ++i) paths.push_back(found.gl_pathv[i]);
    globfree(&found);
  }
  return paths;
}

// The first run of 15 digits in a text, or empty text.
std::string FirstFifteenDigits(const std::string& text) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    run = (text[i] >= '0' && text[i] <= '9') ? run + 1 : 0;
    // i is the index of the fifteenth digit, so the run began at i - 14. Digits that start at
    // index 10 complete the run at i = 24 and give substr(10, 15). A longer run yields its first
    // 15 digits.
    if (run == 15) return text.substr(i - 14, 15);
  }
  return std::string();
}

std::string RemoveAll(std::string text, const std::string& piece) {
  // The search goes on at the place of the cut, since the rest of the text has moved there. A
  // piece formed across the cut is not found: removing "OK" from "OOKK" leaves "OK". The piece
  // must not be empty, or the loop would never end.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
  return text;
}

// Asks each serial device for its model and serial number. A device that
// cannot be opened, or that answers nothing at all, is left out.
ojson ProbeModems() {
  ojson modems = ojson::array();
  for (const std::string& port : SerialCandidates()) {
    std::string error;
    std::unique_ptr<platform::TSerialPort> serial = platform::TSerialPort::Open(port, 115200, error);
    if (!serial) continue;
    std::string r1, r2;
    // A failed write leaves the answer empty. One answer of the two is enough to list the device,
    // so a modem that gives only its serial number still appears.
    if (serial->Write("AT+GMM\r\n", 500)) r1 = serial->ReadFor(180);
    if (serial->Write("AT+CGSN\r\n", 500)) r2 = serial->ReadFor(220);
    serial.reset();
    if (platform::Trim(r1).empty() && platform::Trim(r2).empty()) continue;
    std::string model = "Serial / USB GSM Modem (" + port + ")";
    // A modem may echo the command and close with OK. "AT+GMM\r\r\nM100\r\n\r\nOK\r\n" is reduced
    // to "M100". An answer with ERROR in it, or one with nothing left after the removals, keeps
    // the general name with the port.
    if (!r1.empty() && r1.find("ERROR") == std::string::npos) {
      const std::string clean =
          platform::Trim(RemoveAll(RemoveAll(RemoveAll(RemoveAll(r1, "AT+GMM"), "OK"), "\r"), "\n"));
      if (!clean.empty()) model = clean;
    }
    ojson modem = ojson::object();
    modem["model"] = model;
    modem["port"] = port;
    // Stays empty when the answer holds no run of 15 digits; the modem is listed all the same.
    modem["imei"] = FirstFifteenDigits(r2);
    modem["status"] = "Ready";
    modems.push_back(std::move(modem));
  }
  return modems;
}

}  // namespace

void OverrideSerialCandidates(std::optional<std::vector<std::string>> paths) {
  std::lock_guard<std::mutex> guard(candidatesMutex);
  candidatesOverride = std::move(paths);
}

std::string HardwareTestPage(const TOrvaneManager& m, const std::string& title, const std::string& printer) {
  const std::string lines[] = {
      kRule,
      "  " + platform::UpperCase(m.appName),
      "  " + title,
      kRule,
      "Workstation : " + m.machineId,
      "Timestamp   : " + NowStamp(),
      "Printer     : " + (printer.empty() ? std::string("System Default") : printer),
      "----------------------------------------",
      "Hardware printer communication verified!",
      "Powered by Orvane Code Solutions",
      kMakerWebsite,
      kRule,
      "",
  };
  std::string page;
  // Each entry gets its own CR LF, so the empty last entry becomes a blank line at the foot of the
  // page.
  for (const std::string& line : lines) page += line + "\r\n";
  return page;
}

ojson ScanHardware(TOrvaneManager& m) {
  ojson printers = ojson::array();
  for (const platform::TPrintQueue& q : platform::ListPrintQueues(kDeviceTimeoutMs)) {
    ojson printer = ojson::object();
    printer["name"] = q.name.empty() ? std::string("Windows Printer") : q.name;
    printer["port"] = q.deviceUri.empty() ? std::string("USB/Spooler") : q.deviceUri;
    printer["isDefault"] = q.isDefault;
    printer["status"] = q.offline ? "Offline" : "Ready";
    printers.push_back(std::move(printer));
  }
  ojson result = ojson::object();
  result["ok"] = true;
  result["scannedAt"] = NowStamp();
  result["printers"] = std::move(printers);
  result["modems"] = ProbeModems();
  // The lock is taken only after the printers and modems have been asked, because those waits can
  // be long. The cache is replaced as a whole, as JSON text.
  std::lock_guard<std::recursive_mutex> guard(m.lock);
  m.hardwareCache = result.dump();
  return result;
}

void HandleHardwareScan(TOrvaneManager& m, const TSuiteCall&, TSuiteReply& reply) {
  ReplyJson(reply, ScanHardware(m).dump());
}

void HandleHardwarePrint(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  const std::string printer = ChosenPrinter(m, call);
  const std::string title =
      platform::Trim(ReadText(call.object, "title", m.appName + " \xE2\x80\x94 Hardware Printer Test"));
  std::string content = platform::Trim(ReadText(call.object, "content", ""));
  // A request without content, or with blanks only, prints the built-in test page, so the same
  // route serves both as printer test and for real text.
  if (content.empty()) content = HardwareTestPage(m, title, printer);
  SendJob(m, printer, title, platform::CrlfLines(content + "\r\n"), false, "print_", ".txt", reply);
}

void HandleCashDrawer(TOrvaneManager& m, const TSuiteCall& call, TSuiteReply& reply) {
  // The pulse contains NUL bytes, so it has to travel as a std::string with its length; a C string
  // would end at the first NUL. It is sent with the raw flag set, unlike the text pages.
  SendJob(m, ChosenPrinter(m, call), m.appName + " cash drawer", kDrawerPulse, true, "drawer_", ".bin", reply);
}

}  // namespace suite
