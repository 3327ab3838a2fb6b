// Where a run keeps its data and finds its interface and window library.
//
// A copy of the program with its "ui" folder beside it is portable: its data
// lives beside it too, as long as that folder is writable. A program
// installed by the package manager (the interface in share/tendaro/ui, the
// window library in lib/tendaro) keeps its data in the user's data folder,
// $XDG_DATA_HOME/tendaro or ~/.local/share/tendaro. "--data-dir DIR" chooses
// the data folder for either. Each data folder holds the same data/,
// exports/, backups/ and updates/ folders.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace app {

// What start-up asked for on the command line besides the run mode.
struct TStartOptions {
  std::string dataDir;  // "--data-dir DIR" or "--data-dir=DIR"; "" when not given
  uint16_t port = 0;    // "--port N" or "--port=N": the first port tried; 0 when not given
};

// Reads the options; false with `error` set when one lacks its value or the
// value is unusable. Other arguments are left to the run-mode switches.
bool ParseStartOptions(const std::vector<std::string>& args, TStartOptions& options, std::string& error);

// What the machine says, gathered by ReadFolderFacts (the rules below are
// pure so they can be tested as data).
struct TFolderFacts {
  std::string programFolder;  // the running executable's folder, ending in "/"
  bool programFolderWritable = false;
  bool interfaceBeside = false;  // programFolder + "ui/index.html" exists
  // The installed interface: programFolder + "../share/tendaro/ui/", else
  // "/usr/share/tendaro/ui/", when it holds index.html; "" when neither does.
  std::string installedInterface;
  std::string xdgDataHome;  // $XDG_DATA_HOME as set ("" when unset)
  std::string home;         // the user's home folder ("" when unknown)
  std::string chosenData;   // --data-dir made absolute; "" when not given
};

struct TFolders {
  std::string data;       // holds data/, exports/, backups/, updates/; ends in "/"
  std::string interface;  // the interface files; ends in "/"
  std::string library;    // where the window's companion library is looked for; ends in "/"
  std::string layout;     // "portable", "installed" or "chosen" (by --data-dir)
  bool packaged = false;  // installed by the package manager
  std::string error;      // set when no data folder can be named
};

TFolders ChooseFolders(const TFolderFacts& facts);

// The facts of this machine and run.
TFolderFacts ReadFolderFacts(const TStartOptions& options);

// The data folder as people read it: without its trailing "/".
std::string ShownFolder(const std::string& folder);

}  // namespace app
