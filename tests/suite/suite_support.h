// Fixtures of the suite shell's tests.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>

#include "paths.h"
#include "test_support.h"
#include "uorvane.h"

namespace suite_testing {

// Points the per-user key at a fresh configuration folder for the life of
// the object, so no test touches the real user's key.
class PrivateConfig {
 public:
  PrivateConfig() : old_(std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "") {
    setenv("XDG_CONFIG_HOME", (folder_.Path() + "config").c_str(), 1);
  }
  ~PrivateConfig() {
    if (old_.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
  }
  std::string KeyPath() const { return folder_.Path() + "config/tendaro/secret.key"; }

 private:
  testing_support::TempFolder folder_;
  std::string old_;
};

// A manager over a fresh base folder.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() : manager_(std::make_unique<TOrvaneManager>(" Tendaro ", " Tendaro Shop ", folder_.Path(), 18999)) {}
  std::string DataFile(const std::string& name) const { return folder_.Path() + "data/" + name; }
  std::string Read(const std::string& path) const {
    std::string text;
    return platform::ReadWholeFile(path, text) ? text : "";
  }

  PrivateConfig config_;
  testing_support::TempFolder folder_;
  std::unique_ptr<TOrvaneManager> manager_;
};

}  // namespace suite_testing
