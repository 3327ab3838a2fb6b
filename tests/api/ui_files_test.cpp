// The interface files under "/ui/": served from the base folder's ui folder
// with their content types; nothing outside it, nothing hidden, nothing else.
#include "ui_files.h"

#include <gtest/gtest.h>

#include <string>

#include "paths.h"
#include "test_support.h"

using testing_support::ServerTest;

namespace {

// Checks which files the server hands out under "/ui/" and how it answers for the rest. The
// constructor fills the server's own folder with files to serve and decoys to refuse, and the
// tests then request them over HTTP. Two different 404 answers matter: an acceptable name without
// a file gets a plain "Not found", while a refused name falls through to the router and gets its
// JSON error. The last test calls ResolveUiFile directly, without a server, to cover the naming
// rules alone.
class UiFilesTest : public ServerTest {
 protected:
  UiFilesTest() {
    const std::string ui = folder_.Path() + "ui/";
    platform::ForceDirectories(ui + "views");
    platform::WriteWholeFile(ui + "app.js", "export const answer = 42;\n");
    platform::WriteWholeFile(ui + "style.css", "body{margin:0}\n");
    platform::WriteWholeFile(ui + "views/counter.js", "export function counter() {}\n");
    platform::WriteWholeFile(ui + "icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    // The decoys really exist, so a 404 for them comes from the rules and not from a missing file.
    // This one has a served extension and fails on its leading dot.
    platform::WriteWholeFile(ui + ".secret.js", "hidden");
    platform::WriteWholeFile(ui + "notes.txt", "not an interface file");
    // A served extension again, but one level above the ui folder, as the target of the "../"
    // requests.
    platform::WriteWholeFile(folder_.Path() + "outside.js", "outside the ui folder");
  }
};

TEST_F(UiFilesTest, ServesKnownFilesWithTheirTypes) {
  struct Case {
    const char* target;
    const char* type;
    const char* body;
  } cases[] = {
      {"/ui/app.js", "text/javascript; charset=utf-8", "export const answer = 42;\n"},
      {"/ui/style.css", "text/css; charset=utf-8", "body{margin:0}\n"},
      {"/ui/views/counter.js", "text/javascript; charset=utf-8", "export function counter() {}\n"},
      {"/ui/icon.svg", "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
  };
  for (const Case& c : cases) {
    auto r = Get(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.headers["content-type"], c.type) << c.target;
    // Compares the whole content, including the final newline, so a file must arrive unchanged.
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(UiFilesTest, HeadAnswersWithoutABody) {
  // The headers must match those of a GET for the same file, with the content left out.
  auto r = testing_support::HttpCall(port_, "HEAD", "/ui/app.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(r.body, "");
}

TEST_F(UiFilesTest, AMissingFileIsNotFound) {
  // The name itself is acceptable, so the file route answers this one and not the router.
  auto r = Get("/ui/nothing-here.js");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Not found");
}

TEST_F(UiFilesTest, RefusesEverythingOutsideThePlainNames) {
  // None of these may reach a file: each falls through to the shop router,
  // which does not know it.
  const char* targets[] = {
      "/ui/../outside.js",
      "/ui/%2e%2e/outside.js",
      "/ui/..%2foutside.js",
      "/ui/views/../../outside.js",
      "/ui/../data/tendaro.sqlite3",
      "/ui/.secret.js",
      "/ui/notes.txt",
      "/ui//app.js",
      "/ui/views/",
      "/ui/",
      "/ui/app.js/",
      "/ui/views\\counter.js",
      "/ui/%2fetc/passwd.js",
      "/app.js",
  };
  for (const char* target : targets) {
    auto r = Get(target);
    EXPECT_EQ(r.status, 404) << target;
    // The body tells the two kinds of 404 apart; the status alone would also fit a name that was
    // accepted but not found.
    EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"Unknown request.\"}") << target;
  }
}

TEST_F(UiFilesTest, WriteMethodsAreNotServedFiles) {
  // The same path is served on GET, so the method is what makes the difference.
  auto r = Post("/ui/app.js", std::string("{}"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"Unknown request.\"}");
}

TEST(UiFileNames, MapsOnlyPlainNamesWithKnownExtensions) {
  // Refused paths expect both outputs to be empty. The cases also show that the extension is
  // matched by case (x.JS fails), that dots inside a name are allowed, and that an escaped space
  // is refused like a plain one.
  struct Case {
    const char* path;
    bool served;
    const char* relative;
    const char* type;
  } cases[] = {
      {"/ui/app.js", true, "app.js", "text/javascript; charset=utf-8"},
      {"/ui/views/sales.js", true, "views/sales.js", "text/javascript; charset=utf-8"},
      {"/ui/lib.mjs", true, "lib.mjs", "text/javascript; charset=utf-8"},
      {"/ui/index.html", true, "index.html", "text/html; charset=utf-8"},
      {"/ui/run-marker.json", true, "run-marker.json", "application/json; charset=utf-8"},
      {"/ui/icon.png", true, "icon.png", "image/png"},
      {"/ui/favicon.ico", true, "favicon.ico", "image/x-icon"},
      {"/ui/fontawesome.ttf", true, "fontawesome.ttf", "font/ttf"},
      {"/ui/a.woff2", true, "a.woff2", "font/woff2"},
      {"/ui/my.file-v2_x.css", true, "my.file-v2_x.css", "text/css; charset=utf-8"},
      {"/ui/../x.js", false, "", ""},
      {"/ui/a/../x.js", false, "", ""},
      {"/ui/./x.js", false, "", ""},
      {"/ui/.x.js", false, "", ""},
      {"/ui/.js", false, "", ""},
      {"/ui/x.JS", false, "", ""},
      {"/ui/x.txt", false, "", ""},
      {"/ui/x", false, "", ""},
      {"/ui/x.js/", false, "", ""},
      {"/ui//x.js", false, "", ""},
      {"/ui/x y.js", false, "", ""},
      {"/ui/x%20y.js", false, "", ""},
      {"/ui/a\\x.js", false, "", ""},
      {"/ui/x.js?v=1", false, "", ""},
      {"/UI/x.js", false, "", ""},
      {"/uix.js", false, "", ""},
      {"ui/x.js", false, "", ""},
      {"/ui/", false, "", ""},
  };
  for (const Case& c : cases) {
    // Starting from a filler value proves that a refusal clears both outputs instead of leaving
    // what the caller had there.
    std::string relative = "stale", type = "stale";
    EXPECT_EQ(api::ResolveUiFile(c.path, relative, type), c.served) << c.path;
    EXPECT_EQ(relative, c.relative) << c.path;
    EXPECT_EQ(type, c.type) << c.path;
  }
  // 203 plain characters after the prefix, with a served extension, so the length is the one
  // reason left to refuse it.
  std::string longName = "/ui/" + std::string(200, 'a') + ".js";
  std::string relative, type;
  EXPECT_FALSE(api::ResolveUiFile(longName, relative, type));
}

}  // namespace
