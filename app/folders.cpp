/*
 * Settles where a run keeps its data and finds its interface and library. ParseStartOptions reads
 * the command line, ReadFolderFacts combines its result with what the machine says, and
 * ChooseFolders turns those facts into folders without asking the system anything. They are meant
 * to run in that order, and a failure comes back as text for the caller to report.
 */
#include "folders.h"

#include <cstdlib>
#include <filesystem>

#include "paths.h"
#include "text.h"

namespace app {

namespace {

constexpr const char* kDataDirOption = "--data-dir";
constexpr const char* kPortOption = "--port";

// The folder named by `path` with ".." steps resolved, ending in "/".
std::string Folder(const std::string& path) {
  // Works on the text only, so the folder need not exist and links are not followed:
  // "/usr/bin/../share/tendaro/ui" becomes "/usr/share/tendaro/ui/".
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  return platform::WithTrailingSeparator(normal);
}

// "--name value" or "--name=value" at `i`: true when the argument is the
// option; `value` is then its value, `missing` set when there is none.
bool TakeOption(const std::vector<std::string>& args, size_t& i, const char* name, std::string& value, bool& missing) {
  const std::string arg = platform::Trim(args[i]);
  const std::string option = name;
  if (arg == option) {
    missing = i + 1 >= args.size();
    // Moves the caller's index too, so the value is not read again as an argument. Whatever
    // follows is taken, even if it looks like an option.
    if (!missing) value = args[++i];
    return true;
  }
  // Comparing with the "=" included keeps longer names out: "--portable" does not match "--port=".
  // An empty value after "=" is not reported as missing; the callers refuse it themselves.
  if (arg.compare(0, option.size() + 1, option + "=") == 0) {
    value = arg.substr(option.size() + 1);
    missing = false;
    return true;
  }
  return false;
}

bool ParsePort(const std::string& text, uint16_t& port) {
  const std::string digits = platform::Trim(text);
  // Five digits at most keep atoi far from overflow: the largest value it sees is 99999, which the
  // range check refuses.
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  const int value = std::atoi(digits.c_str());
  if (value < 1 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

// When an option is repeated the last one wins. On failure, options may already hold values from
// earlier arguments.
bool ParseStartOptions(const std::vector<std::string>& args, TStartOptions& options, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    bool missing = false;
    if (TakeOption(args, i, kDataDirOption, value, missing)) {
      if (missing || platform::Trim(value).empty()) {
        error = "--data-dir needs the folder to keep the data in, for example --data-dir /srv/tendaro";
        return false;
      }
      options.dataDir = value;
    } else if (TakeOption(args, i, kPortOption, value, missing)) {
      if (missing || !ParsePort(value, options.port)) {
        error = "--port needs a port number from 1 to 65535";
        return false;
      }
    }
  }
  return true;
}

TFolders ChooseFolders(const TFolderFacts& facts) {
  TFolders folders;
  const std::string program = platform::WithTrailingSeparator(facts.programFolder);
  const std::string besideUi = program + "ui/";
  // An interface beside the program wins over an installed one. With neither, the run counts as
  // not packaged and the paths beside the program are used.
  folders.packaged = !facts.interfaceBeside && !facts.installedInterface.empty();
  if (folders.packaged) {
    folders.interface = platform::WithTrailingSeparator(facts.installedInterface);
    // The library sits in lib/tendaro of the same tree as the interface.
    const bool sameTree = folders.interface == Folder(program + "../share/tendaro/ui");
    // A program in /opt/x/bin/ with its interface in /opt/x/share/tendaro/ui/ gets
    // /opt/x/lib/tendaro/; an interface from any other tree gets the fixed system folder.
    folders.library = sameTree ? Folder(program + "../lib/tendaro") : std::string("/usr/lib/tendaro/");
  } else {
    folders.interface = besideUi;
    folders.library = program;
  }

  // The order is the rule: a chosen folder beats everything, and a copy that cannot write beside
  // itself falls through to the user's folder.
  if (!facts.chosenData.empty()) {
    folders.data = Folder(facts.chosenData);
    folders.layout = "chosen";
  } else if (!folders.packaged && facts.programFolderWritable) {
    folders.data = program;
    folders.layout = "portable";
  } else {
    folders.layout = "user";
    // A relative $XDG_DATA_HOME is not valid and is ignored.
    if (!facts.xdgDataHome.empty() && facts.xdgDataHome[0] == '/') {
      folders.data = Folder(facts.xdgDataHome + "/tendaro");
    } else if (!facts.home.empty()) {
      folders.data = Folder(facts.home + "/.local/share/tendaro");
    } else {
      // data stays empty here, so callers must test error before using it, as RunMain does.
      folders.error =
          "There is no folder for the data: neither XDG_DATA_HOME nor HOME names one. Choose one with --data-dir.";
    }
  }
  return folders;
}

TFolderFacts ReadFolderFacts(const TStartOptions& options) {
  TFolderFacts facts;
  facts.programFolder = platform::ExecutableFolder();
  facts.programFolderWritable = platform::IsWritableFolder(facts.programFolder);
  facts.interfaceBeside = platform::FileExists(facts.programFolder + "ui/index.html");
  // The program's own tree is tried first, so a copy installed under another prefix finds its own
  // interface before the system's.
  for (const std::string& candidate :
       {Folder(facts.programFolder + "../share/tendaro/ui"), std::string("/usr/share/tendaro/ui/")}) {
    if (platform::FileExists(candidate + "index.html")) {
      facts.installedInterface = candidate;
      break;
    }
  }
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  facts.xdgDataHome = xdg ? xdg : "";
  facts.home = platform::HomeFolder();
  if (!options.dataDir.empty()) {
    // Made absolute now because RunMain later changes the working directory, which would give a
    // relative path another meaning.
    const std::string absolute = platform::AbsolutePath(options.dataDir);
    facts.chosenData = absolute.empty() ? options.dataDir : absolute;
  }
  return facts;
}

std::string ShownFolder(const std::string& folder) {
  // The size test keeps the root folder "/" from becoming an empty text.
  if (folder.size() > 1 && folder.back() == platform::kPathSeparator) return folder.substr(0, folder.size() - 1);
  return folder;
}

}  // namespace app
