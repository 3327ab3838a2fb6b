// The real server whose suite shell talks to stand-ins: the suite service
// (as every suite test has it) and a second stand-in on its own loopback port
// that plays every messaging and payment provider, MSpace included, reached
// through real curl by the provider-host override.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

#include "providers.h"
#include "stand_in_suite_service.h"

namespace testing_support {

// Keeps an environment variable's earlier value and gives it back.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~TScopedEnv() { Set(old_); }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

struct TWithProviderStandIn {
  TStandInSuiteService providers_;
  TScopedEnv providerBase_{suite::kProviderBaseVariable, providers_.Base() + "/"};
  TScopedEnv mspaceUrl_{"ORVANE_MSPACE_URL", providers_.Base() + "/smsapi/v2/sendtext"};
};

// Built before the server, so no thread of the shell ever sees the real
// provider hosts.
class ProviderServerTest : public TWithProviderStandIn, public SuiteServerTest {
 protected:
  // Saves integration settings through the route, as the interface does.
  void SaveSettings(const nlohmann::json& settings) {
    ASSERT_EQ(Post("/api/orvane/integrations", settings).status, 200);
  }
  ojson SmsLog() {
    std::lock_guard<std::recursive_mutex> guard(Manager().lock);
    return Manager().LoadSmsLog();
  }
};

}  // namespace testing_support
