// Where a run keeps its data and finds its interface, as data: the facts of
// the machine in, the folders out.
#include "folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "paths.h"
#include "test_support.h"

namespace {

// Each case lists the facts in this order: the program's folder, whether it is writable, whether
// an interface lies beside it, the installed interface's folder, XDG_DATA_HOME, HOME and the
// --data-dir value. The folders then follow by precedence: a chosen data folder first, then the
// portable one, then the user's.
TEST(Folders, LayoutFollowsWhereTheInterfaceIsAndWhetherTheFolderIsWritable) {
  const std::string usrShareUi = "/usr/share/tendaro/ui/";
  struct Case {
    const char* name;
    app::TFolderFacts facts;
    const char* data;
    const char* interface;
    const char* library;
    const char* layout;
    bool packaged;
  } cases[] = {
      {"a copy with its interface in a writable folder keeps its data beside it",
       {"/opt/shop/", true, true, "", "", "/home/amina", ""},
       "/opt/shop/",
       "/opt/shop/ui/",
       "/opt/shop/",
       "portable",
       false},
      {"the same copy in a read-only folder keeps its data in the user's folder",
       {"/media/cd/", false, true, "", "", "/home/amina", ""},
       "/home/amina/.local/share/tendaro/",
       "/media/cd/ui/",
       "/media/cd/",
       "user",
       false},
      {"installed: the data goes to the user's folder",
       {"/usr/bin/", false, false, usrShareUi, "", "/home/amina", ""},
       "/home/amina/.local/share/tendaro/",
       "/usr/share/tendaro/ui/",
       "/usr/lib/tendaro/",
       "user",
       true},
      {"installed and run by root, whose /usr/bin is writable: still the user's folder",
       {"/usr/bin/", true, false, usrShareUi, "", "/root", ""},
       "/root/.local/share/tendaro/",
       "/usr/share/tendaro/ui/",
       "/usr/lib/tendaro/",
       "user",
       true},
      {"XDG_DATA_HOME is used when it is absolute",
       {"/usr/bin/", false, false, usrShareUi, "/srv/xdg", "/home/amina", ""},
       "/srv/xdg/tendaro/",
       "/usr/share/tendaro/ui/",
       "/usr/lib/tendaro/",
       "user",
       true},
      {"a relative XDG_DATA_HOME is ignored",
       {"/usr/bin/", false, false, usrShareUi, "xdg", "/home/amina", ""},
       "/home/amina/.local/share/tendaro/",
       "/usr/share/tendaro/ui/",
       "/usr/lib/tendaro/",
       "user",
       true},
      {"a package unpacked under another root finds its library in that root",
       {"/tmp/root/usr/bin/", false, false, "/tmp/root/usr/share/tendaro/ui/", "", "/home/amina", ""},
       "/home/amina/.local/share/tendaro/",
       "/tmp/root/usr/share/tendaro/ui/",
       "/tmp/root/usr/lib/tendaro/",
       "user",
       true},
      {"a program elsewhere using the system's interface loads the system's library",
       {"/opt/other/", false, false, usrShareUi, "", "/home/amina", ""},
       "/home/amina/.local/share/tendaro/",
       "/usr/share/tendaro/ui/",
       "/usr/lib/tendaro/",
       "user",
       true},
      {"--data-dir wins over the portable folder",
       {"/opt/shop/", true, true, "", "", "/home/amina", "/srv/shop/../till"},
       "/srv/till/",
       "/opt/shop/ui/",
       "/opt/shop/",
       "chosen",
       false},
      {"--data-dir wins over the user's folder",
       {"/usr/bin/", false, false, usrShareUi, "/srv/xdg", "/home/amina", "/srv/till/"},
       "/srv/till/",
       "/usr/share/tendaro/ui/",
       "/usr/lib/tendaro/",
       "chosen",
       true},
      {"no interface anywhere: the portable layout, as before",
       {"/opt/shop/", true, false, "", "", "/home/amina", ""},
       "/opt/shop/",
       "/opt/shop/ui/",
       "/opt/shop/",
       "portable",
       false},
  };
  // The packaged cases derive the library folder from the interface folder, not from the
  // program's: /tmp/root/usr/share/tendaro/ui/ leads to /tmp/root/usr/lib/tendaro/, and a program
  // in /opt/other/ still gets /usr/lib/tendaro/. A chosen folder moves the data alone and comes
  // out normalised with a closing slash, so /srv/shop/../till becomes /srv/till/.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const app::TFolders f = app::ChooseFolders(c.facts);
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.data, c.data);
    EXPECT_EQ(f.interface, c.interface);
    EXPECT_EQ(f.library, c.library);
    EXPECT_EQ(f.layout, c.layout);
    EXPECT_EQ(f.packaged, c.packaged);
  }
}

TEST(Folders, NoHomeAndNoXdgFolderIsAnErrorThatNamesTheWayOut) {
  // With neither XDG_DATA_HOME nor HOME there is no user's folder to build. The data path must
  // then stay empty, so that no caller mistakes a guessed location for a usable one, and the
  // message must mention the option that solves it.
  const app::TFolders f = app::ChooseFolders({"/usr/bin/", false, false, "/usr/share/tendaro/ui/", "", "", ""});
  EXPECT_EQ(f.data, "");
  EXPECT_NE(f.error.find("--data-dir"), std::string::npos) << f.error;
}

// Values may follow as the next argument or after an equals sign, and blanks around a switch are
// ignored. Port 0 in a successful result means that no port was asked for, which is why an
// explicit 0 is refused along with 65536, the first number too large for uint16_t.
TEST(Folders, StartOptions) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    const char* dataDir;
    uint16_t port;
  } cases[] = {
      {{}, true, "", 0},
      {{"--headless", "--data-dir", "/srv/till"}, true, "/srv/till", 0},
      {{"--data-dir=/srv/till", "--port=20100"}, true, "/srv/till", 20100},
      {{" --port ", "65535"}, true, "", 65535},
      {{"--data-dir"}, false, "", 0},
      {{"--data-dir="}, false, "", 0},
      {{"--port", "0"}, false, "", 0},
      {{"--port", "65536"}, false, "", 0},
      {{"--port", "12a"}, false, "", 0},
      {{"--port"}, false, "", 0},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    app::TStartOptions options;
    std::string error;
    EXPECT_EQ(app::ParseStartOptions(c.args, options, error), c.ok);
    // A message must be present exactly when parsing fails, so a caller can rely on either sign.
    EXPECT_EQ(error.empty(), c.ok) << error;
    // After a failure the options are left unchecked: their contents are no part of what a caller
    // may use.
    if (c.ok) {
      EXPECT_EQ(options.dataDir, c.dataDir);
      EXPECT_EQ(options.port, c.port);
    }
  }
}

TEST(Folders, ARelativeDataDirIsTakenFromTheCurrentFolder) {
  testing_support::TempFolder folder;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder.Path().c_str()), 0);
  // The relative name is resolved here, while the temporary folder is the current one; the 0
  // stands for no port given.
  const app::TFolderFacts facts = app::ReadFolderFacts({"till", 0});
  // Going back before the checks keeps a failed expectation from leaving later tests in the wrong
  // folder. It also shows that ChooseFolders works from the absolute path already stored in the
  // facts, since the current folder has changed by the time it runs.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(facts.chosenData, folder.Path() + "till");
  EXPECT_EQ(app::ChooseFolders(facts).data, folder.Path() + "till/");
}

}  // namespace
