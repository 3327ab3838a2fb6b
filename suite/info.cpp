// The info reply that the interface's suite screens read.
#include "integrations.h"
#include "paths.h"
#include "profile.h"
#include "uorvane.h"

namespace {

// Builds the JSON text of the info reply from the manager's own fields, the saved settings and the
// data files. BuildInfo holds the manager's lock from start to end and fills one object section by
// section, with the fixed contact details coming from AboutMaker. Integration settings pass
// through IntegrationsInfo on the way, which masks their secrets.
ojson AboutMaker() {
  return {{"company", "Orvane Code Solutions"},
          {"headquarters", "Westlands, Nairobi, Kenya"},
          {"website", "https://orvanecode.co.ke"},
          {"aboutUrl", "https://orvanecode.co.ke/about"},
          {"email", "hello@orvanecode.co.ke"},
          {"supportEmail", suite::kSupportEmail},
          {"enterpriseEmail", "enterprise@orvanecode.co.ke"},
          {"phone", "+254 709 120 600"},
          {"whatsapp", "+254 709 120 600"},
          {"whatsappUrl", "https://wa.me/254709120600"}};
}

}  // namespace

std::string TOrvaneManager::BuildInfo() {
  // SaveIntegrationSettings holds this same lock across its load and save, so the settings read
  // below cannot come from the middle of a save.
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Read once, so the phone address and the pairing help show the same port even if it changes
  // meanwhile.
  const std::string portText = std::to_string(port.load());
  ojson info = ojson::object();
  info["ok"] = true;
  info["appSlug"] = appSlug;
  info["appName"] = appName;
  info["version"] = suite::kSuiteVersion;
  info["platform"] = suite::PlatformName();
  info["machineId"] = machineId;
  // Where the data is kept (without the trailing separator).
  info["dataFolder"] = baseDir.size() > 1 ? baseDir.substr(0, baseDir.size() - 1) : baseDir;
  info["lanPhoneURL"] = "http://" + lanAddress + ":" + portText + "/";
  // How a phone joins: the owner approves each device here.
  info["phonePairingHelp"] = "To use a phone or tablet, connect it to the shop's Wi-Fi and open http://" + lanAddress +
                             ":" + portText +
                             "/ in its browser. A six-digit code appears on it. Here on the shop computer, open "
                             "Paired devices, check that the code matches, give the device a name and approve it.";
  info["productPageURL"] = suite::SuiteApiBase() + "/apps/" + appSlug;
  info["about"] = AboutMaker();
  // "readyToRestart" needs both the status and a pending update; the status alone is not enough.
  info["update"] = {{"status", updateStatus},
                    {"currentVersion", suite::kSuiteVersion},
                    {"latestVersion", latestVersion},
                    {"releaseNotes", releaseNotes},
                    {"readyToRestart", updateStatus == "ready_to_restart" && !pendingUpdate.empty()},
                    {"packageManaged", platform::PackageManaged()},
                    {"problem", updateProblem}};
  // LoadIntegrations returns the secrets in plain text, so its result must not go into the reply
  // directly.
  info["integrations"] = suite::IntegrationsInfo(LoadIntegrations());
  info["businessProfile"] = suite::LoadBusinessProfile(*this);
  info["notifications"] = LoadNotifications();
  // With exceptions off, text that does not parse gives a discarded value, which is not an object,
  // so "hardware" is then left out.
  ojson hardware = ojson::parse(hardwareCache, nullptr, /*allow_exceptions=*/false);
  if (hardware.is_object()) info["hardware"] = std::move(hardware);
  info["smsLogs"] = LoadSmsLog();
  info["tickets"] = LoadDataFile("orvane_tickets.json", ojson::array());
  // Devices other than this computer that used the program lately: the
  // owner is told while staff access is off.
  info["otherDevices"] = recentDevices.Count(suite::SteadySeconds());
  return platform::DumpJson(info);
}
