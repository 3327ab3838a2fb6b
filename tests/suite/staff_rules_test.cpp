// The rules of staff access on their own: built-in roles, PIN hashes,
// permissions, the request token, the gate's decision and the sign-in
// throttle with a clock the test moves.
#include "staff_rules.h"

#include <gtest/gtest.h>

#include <regex>

#include "sessions.h"
#include "signin_throttle.h"

namespace staff = suite::staff;
using suite::TSignInThrottle;

namespace {

// There is no "active" member. The permission cases expect such users to be allowed, so a missing
// member counts as active and only an explicit false suspends.
ojson UserWithRole(const std::string& id, const std::string& roleId) {
  return ojson{{"id", id}, {"name", "Staff " + id}, {"username", id}, {"roleId", roleId}, {"pinHash", ""}};
}

// Fixes the whole set of built-in rights, so changing a role or the order of the roles has to be
// repeated in this table.
TEST(StaffRules, TheBuiltInRolesCarryTheirActions) {
  const ojson roles = staff::BuiltInRoles();
  struct Case {
    const char* id;
    bool fullAccess;
    const char* actions;  // C E D X P F S U
    const char* firstView;
    size_t tabs;
  } cases[] = {
      {"admin", true, "CEDXPFSU", "*", 1},
      {"manager", false, "CE-XPF--", "*", 6},
      {"cashier", false, "C---P---", "__preset_frontdesk__", 2},
      {"accountant", false, "---XPF--", "__preset_finance__", 3},
      {"viewer", false, "----P---", "0", 0},
  };
  // An assertion that stops the test, because indexing a const array past its end is undefined.
  ASSERT_EQ(roles.size(), std::size(cases));
  // In the same order as the letters in the table, where a dash means not granted. The manager's
  // "CE-XPF--" therefore grants create, edit, export, print and financials, but not delete,
  // settings or users.
  const char* names[] = {"canCreate", "canEdit",           "canDelete",         "canExport",
                         "canPrint",  "canViewFinancials", "canManageSettings", "canManageUsers"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const ojson& role = roles[i];
    EXPECT_EQ(role["id"], c.id);
    EXPECT_EQ(role["isSystem"], true) << c.id;
    EXPECT_EQ(role["fullAccess"], c.fullAccess) << c.id;
    EXPECT_EQ(role["allowedViews"][0], c.firstView) << c.id;
    EXPECT_EQ(role["allowedSuiteTabs"].size(), c.tabs) << c.id;
    ASSERT_EQ(role["actions"].size(), 8u) << c.id;
    for (size_t a = 0; a < 8; ++a) EXPECT_EQ(role["actions"][names[a]], c.actions[a] != '-') << c.id << " " << names[a];
  }
  const ojson config = staff::DefaultConfig("2026-12-15 08:00:00");
  EXPECT_EQ(config["enabled"], false);
  EXPECT_EQ(config["users"].size(), 1u);
  EXPECT_EQ(config["users"][0]["id"], "usr-admin");
  EXPECT_EQ(config["users"][0]["createdAt"], "2026-12-15 08:00:00");
  EXPECT_EQ(config["users"][0]["pinHash"], "");
}

// Covers the old, unsalted form, which is still needed to recognise hashes stored before the
// salted form.
TEST(StaffRules, PinHashesAreLabelledSaltedWithTheUserAndComparedWhole) {
  EXPECT_EQ(staff::PinHash("tendaro", "usr-admin", "1234"),
            "56ae5b0028fb7c14a7e7b77b4b6e757b87da2f0827f8ad309ef778182f047c80");
  EXPECT_EQ(staff::PinHash("tendaro", " usr-admin ", " 1234\t"), staff::PinHash("tendaro", "usr-admin", "1234"));
  // Leading zeros are part of the PIN, which is hashed as text and not as a number.
  EXPECT_EQ(staff::PinHash("tendaro", "usr-7", "00001234"),
            "9139b3a0166836e557098ce3b8149362f9357d2f5c11c2227808557d1743e176");
  EXPECT_NE(staff::PinHash("tendaro", "usr-other", "1234"), staff::PinHash("tendaro", "usr-admin", "1234"));
  // A blank PIN has no hash. Together with the check below that two empty texts do not match, this
  // keeps a blank PIN from matching an account without one.
  EXPECT_EQ(staff::PinHash("tendaro", "usr-admin", "   "), "");

  const std::string stored = staff::PinHash("tendaro", "usr-admin", "1234");
  EXPECT_TRUE(staff::PinHashMatches(stored, stored));
  EXPECT_FALSE(staff::PinHashMatches(staff::PinHash("tendaro", "usr-admin", "1235"), stored));
  EXPECT_FALSE(staff::PinHashMatches(stored.substr(0, 63), stored));
  EXPECT_FALSE(staff::PinHashMatches("", ""));

  // Only four to eight ASCII digits pass. The last entry consists of full-width digits, which look
  // like numbers but take several bytes each in UTF-8.
  struct Case {
    const char* pin;
    bool ok;
  } forms[] = {{"1234", true},  {"12345678", true}, {"0000", true},   {"123", false},     {"123456789", false},
               {"12a4", false}, {"", false},        {"12 34", false}, {"１２３４", false}};
  for (const Case& c : forms) EXPECT_EQ(staff::IsPinForm(c.pin), c.ok) << c.pin;
}

// The iteration count is stored inside the hash, so a PIN can be verified with the count it was
// saved with, even after the default has changed.
TEST(StaffRules, SaltedPinHashesVerifyAndOldOnesStillDo) {
  const std::string salted = staff::SaltedPinHash(" 4821 ", 1000);
  EXPECT_TRUE(std::regex_match(salted, std::regex(R"(pbkdf2-sha256\$1000\$[0-9a-f]{32}\$[0-9a-f]{64})"))) << salted;
  EXPECT_NE(staff::SaltedPinHash("4821", 1000), salted) << "every hash has its own salt";
  EXPECT_EQ(staff::SaltedPinHash("  ", 1000), "");
  // Without a second argument the default count is used, and this is the one form in the table
  // below that matches without needing an upgrade.
  const std::string current = staff::SaltedPinHash("4821");
  const std::string old = staff::PinHash("tendaro", "usr-admin", "4821");
  const std::string tail = salted.substr(salted.rfind('$') + 1);

  // The broken entries are cut from a real hash. "pbkdf2-sha256$1000$" is 19 characters long, so
  // substr(19) leaves the salt and hash to be joined to another iteration count.
  struct Case {
    const char* name;
    std::string pin;
    std::string stored;
    bool matches;
    bool upgrade;
  } cases[] = {
      {"salted, right PIN", "4821", salted, true, true},
      {"salted, PIN with blanks", " 4821\t", salted, true, true},
      {"salted, wrong PIN", "4822", salted, false, true},
      {"salted with today's iterations", "4821", current, true, false},
      {"old form, right PIN", "4821", old, true, true},
      {"old form, wrong PIN", "4822", old, false, true},
      {"old form of another user", "4821", staff::PinHash("tendaro", "usr-mary", "4821"), false, true},
      {"empty PIN", "", salted, false, true},
      {"no stored hash", "4821", "", false, false},
      {"salt cut short", "4821", "pbkdf2-sha256$1000$00$" + tail, false, true},
      {"hash cut short", "4821", salted.substr(0, salted.size() - 2), false, true},
      {"iterations too few to trust", "4821", "pbkdf2-sha256$1$" + salted.substr(19), false, true},
      {"iterations not a number", "4821", "pbkdf2-sha256$x$" + salted.substr(19), false, true},
      {"salted prefix is never taken as the old form", "4821", "pbkdf2-sha256$" + old, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(staff::PinMatches("tendaro", "usr-admin", c.pin, c.stored), c.matches) << c.name;
    // Depends on the stored text alone, so it is true even where the PIN does not match. A caller
    // has to check the PIN first and renew the hash only on a match.
    EXPECT_EQ(staff::PinHashNeedsUpgrade(c.stored), c.upgrade) << c.name;
  }
}

// The listed weak PINs include one repeated digit, runs up or down, and a repeated pair as in
// 1212. A run may go on from 9 to 0, as in 7890. Near misses such as 1235, 1221 and 12121 are not
// weak.
TEST(StaffRules, OwnerPinsEasyToGuessAreNamed) {
  struct Case {
    const char* pin;
    bool weak;
  } cases[] = {{"1234", true},     {"0000", true},   {"1111", true},   {"4321", true},  {"1212", true},
               {"2580", true},     {"0852", true},   {"7890", true},   {"3210", true},  {"123456", true},
               {"98765432", true}, {"909090", true}, {"4821", false},  {"1235", false}, {"1221", false},
               {"2581", false},    {"12121", false}, {"73915", false}, {"1123", false}};
  for (const Case& c : cases) EXPECT_EQ(staff::IsWeakPin(c.pin), c.weak) << c.pin;
}

TEST(StaffRules, PermissionsComeFromTheRoleOrTheUsersOwnActions) {
  ojson config = staff::DefaultConfig("2026-12-15 08:00:00");
  // The viewer role grants printing, yet printing is refused to this user below: a user's own
  // actions replace those of the role and are not added to them.
  ojson custom = UserWithRole("usr-c", "viewer");
  custom["useCustomPermissions"] = true;
  // The text "yes" does not count as true; the right is granted only by a real boolean.
  custom["actions"] = {{"canExport", true}, {"canCreate", "yes"}};
  ojson inactive = UserWithRole("usr-i", "admin");
  inactive["active"] = false;
  ojson ignoredCustom = UserWithRole("usr-n", "cashier");
  ignoredCustom["actions"] = {{"canDelete", true}};  // used only with useCustomPermissions

  struct Case {
    const char* name;
    ojson user;
    const char* action;
    bool allowed;
  } cases[] = {
      {"cashier creates", UserWithRole("u1", "cashier"), "canCreate", true},
      {"cashier exports", UserWithRole("u1", "cashier"), "canExport", false},
      {"role id in another case", UserWithRole("u1", "CASHIER"), "canPrint", true},
      {"manager manages settings", UserWithRole("u2", "manager"), "canManageSettings", false},
      {"viewer edits", UserWithRole("u3", "viewer"), "canEdit", false},
      {"unknown role", UserWithRole("u4", "stockist"), "canPrint", false},
      {"custom action given", custom, "canExport", true},
      {"custom action of another type", custom, "canCreate", false},
      {"custom action missing", custom, "canPrint", false},
      {"own actions without the flag", ignoredCustom, "canDelete", false},
      {"inactive owner", inactive, "canPrint", false},
  };
  for (const Case& c : cases) EXPECT_EQ(staff::HasPermission(config, &c.user, c.action), c.allowed) << c.name;
  EXPECT_FALSE(staff::HasPermission(config, nullptr, "canPrint"));

  // "ADMIN" keeps every right even when no admin role is left.
  config["roles"] = ojson::array({staff::BuiltInRoles()[2]});
  // The only role left is the cashier's, so these rights come from the role id itself, whatever
  // its case.
  const ojson owner = UserWithRole("usr-o", "ADMIN");
  EXPECT_TRUE(staff::HasPermission(config, &owner, "canManageUsers"));
  EXPECT_TRUE(staff::HasPermission(config, &owner, "canDelete"));
  // A role that grants full access grants everything, whatever its actions.
  config["roles"].push_back({{"id", "boss"}, {"fullAccess", true}, {"actions", ojson::object()}});
  // Its actions are empty, so the fullAccess flag alone has to grant the right.
  const ojson boss = UserWithRole("usr-b", "boss");
  EXPECT_TRUE(staff::HasPermission(config, &boss, "canManageSettings"));
}

TEST(StaffRules, UsersAreFoundByIdOrUsernameAndShownWithoutTheirHash) {
  ojson config = staff::DefaultConfig("2026-12-15 08:00:00");
  // Any text that is not empty counts as a stored PIN for hasPin; the built-in owner's empty hash
  // gives false.
  config["users"][0]["pinHash"] = "abc";
  config["users"][0]["pin"] = "1234";
  EXPECT_NE(staff::FindUser(config, "USR-ADMIN"), nullptr);
  EXPECT_NE(staff::FindUser(config, "Admin"), nullptr);
  // An empty name must find nobody, or a request that names no user could end up with an account.
  EXPECT_EQ(staff::FindUser(config, ""), nullptr);
  EXPECT_EQ(staff::FindUser(config, "usr-nobody"), nullptr);
  const ojson shown = staff::ShownUser(config["users"][0]);
  EXPECT_FALSE(shown.contains("pinHash"));
  EXPECT_FALSE(shown.contains("pin"));
  EXPECT_EQ(shown["hasPin"], true);
  EXPECT_EQ(staff::ShownUser(staff::BuiltInOwnerAccount("x"))["hasPin"], false);
}

TEST(StaffRules, TheAuditLogKeepsTheNewestHundred) {
  ojson config = staff::DefaultConfig("2026-12-15 08:00:00");
  for (int i = 1; i <= 101; ++i) staff::AddAuditEntry(config, "Mary", "event " + std::to_string(i), "ts");
  const ojson& log = config["auditLog"];
  ASSERT_EQ(log.size(), 100u);
  EXPECT_EQ(log[0]["event"], "event 101");
  EXPECT_EQ(log[99]["event"], "event 2");
  // A blank actor is recorded as "System", so an entry always names someone.
  staff::AddAuditEntry(config, "  ", "blank actor", "ts");
  EXPECT_EQ(config["auditLog"][0], (ojson{{"ts", "ts"}, {"actor", "System"}, {"event", "blank actor"}}));
}

TEST(StaffRules, TheTokenComesFromTheQueryBeforeTheBody) {
  struct Case {
    const char* name;
    const char* query;
    const char* body;
    const char* token;
  } cases[] = {
      {"query", "a=1&_orv_tok=ORVSESS-Q&b=2", "", "ORVSESS-Q"},
      {"query beats body", "_orv_tok=ORVSESS-Q", R"({"_orvToken":"ORVSESS-B"})", "ORVSESS-Q"},
      {"body when the query has none", "x=1", R"({"_orvToken":" ORVSESS-B "})", "ORVSESS-B"},
      {"empty query value falls to the body", "_orv_tok=", R"({"_orvToken":"ORVSESS-B"})", "ORVSESS-B"},
      {"percent-decoded", "_orv_tok=ORVSESS%2DQ", "", "ORVSESS-Q"},
      {"broken body", "", "{", ""},
      {"body of another type", "", R"({"_orvToken":7})", ""},
      {"body that is an array", "", R"(["ORVSESS-B"])", ""},
  };
  for (const Case& c : cases) {
    // A new object for each case, so a body that cannot be parsed does not leave the previous
    // case's token behind. The parse result is not checked, because a broken body should simply
    // give no token.
    ojson body;
    platform::ParseRequestObject(c.body, body);
    EXPECT_EQ(staff::RequestToken(c.query, body), c.token) << c.name;
  }
}

// A delete asked for in the body is read from a JSON object only.
TEST(StaffRules, ABodyAsksForADeleteOnlyByItsAction) {
  auto asksDelete = [](const char* body) {
    ojson parsed;
    platform::ParseRequestObject(body, parsed);
    return staff::BodyAsksDelete(parsed);
  };
  // Blanks around the action and its case are ignored.
  EXPECT_TRUE(asksDelete(R"({"action":" DELETE ","id":"c1"})"));
  EXPECT_FALSE(asksDelete(R"({"action":"save","id":"c1"})"));
  EXPECT_FALSE(asksDelete("not json"));
}

// A clock the test moves by hand.
struct ManualClock {
  int64_t now = 1'000'000;
  // The function keeps a pointer to this object, so the clock must outlive whatever uses it and
  // must not be moved. The tests declare it first, which means it is destroyed last.
  TSignInThrottle::TClock Fn() {
    return [this] { return now; };
  }
};

// Walks through ten failures and checks each wait at its start, one second before its end and at
// its end.
TEST(SignInThrottle, WrongPinsWaitLongerAndLongerThenPauseTheAccount) {
  ManualClock clock;
  TSignInThrottle throttle(clock.Fn());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(throttle.WaitSeconds("usr-1"), 0);
    EXPECT_FALSE(throttle.RecordFailure("usr-1"));
  }
  EXPECT_EQ(throttle.WaitSeconds("usr-1"), 0);
  throttle.RecordFailure("usr-1");  // the third
  // From the fourth attempt on, each waits: 1, 2, 4, 8, 16, 32, 60 seconds.
  const int64_t waits[] = {1, 2, 4, 8, 16, 32, 60};
  // Seven rounds bring the failures from three to ten. With a wait of 8, moving on by 7 seconds
  // leaves 1, and one second more leaves 0.
  for (int64_t wait : waits) {
    EXPECT_EQ(throttle.WaitSeconds("usr-1"), wait);
    EXPECT_EQ(throttle.WaitSeconds("USR-1"), wait) << "accounts are named in any case";
    EXPECT_EQ(throttle.WaitSeconds("usr-2"), 0) << "another account is not affected";
    clock.now += wait - 1;
    EXPECT_EQ(throttle.WaitSeconds("usr-1"), 1);
    clock.now += 1;
    EXPECT_EQ(throttle.WaitSeconds("usr-1"), 0);
    // The tenth failure within the hour pauses the account.
    EXPECT_EQ(throttle.RecordFailure("usr-1"), wait == 60);
  }
  EXPECT_EQ(throttle.WaitSeconds("usr-1"), 15 * 60);
}

TEST(SignInThrottle, TheTenthFailureInAnHourPausesFifteenMinutesAndASuccessClearsIt) {
  ManualClock clock;
  TSignInThrottle throttle(clock.Fn());
  bool paused = false;
  for (int i = 1; i <= 10; ++i) {
    // Waits out each delay before failing again. The delays add up to 123 seconds, so all ten
    // failures lie within one hour.
    clock.now += throttle.WaitSeconds("usr-1");
    paused = throttle.RecordFailure("usr-1");
    EXPECT_EQ(paused, i == 10) << i;
  }
  EXPECT_EQ(throttle.WaitSeconds("usr-1"), 15 * 60);
  clock.now += 14 * 60;
  EXPECT_EQ(throttle.WaitSeconds("usr-1"), 60);
  clock.now += 60;
  EXPECT_EQ(throttle.WaitSeconds("usr-1"), 0);
  throttle.RecordSuccess("usr-1");
  EXPECT_EQ(throttle.WaitSeconds("usr-1"), 0);
  for (int i = 0; i < 3; ++i) throttle.RecordFailure("usr-1");
  EXPECT_EQ(throttle.WaitSeconds("usr-1"), 1) << "after a success the count starts again";

  // Failures older than an hour no longer count towards the pause.
  TSignInThrottle slow(clock.Fn());
  // Nine failures ten minutes apart put the next one 90 minutes after the first. Fewer than ten
  // are then less than an hour old, so there is no pause, but the ordinary wait has still grown to
  // its longest, 60 seconds.
  for (int i = 0; i < 9; ++i) {
    slow.RecordFailure("usr-3");
    clock.now += 10 * 60;
  }
  EXPECT_FALSE(slow.RecordFailure("usr-3"));
  EXPECT_EQ(slow.WaitSeconds("usr-3"), 60);

  // A clock set back never makes a wait longer than the pause.
  TSignInThrottle back(clock.Fn());
  for (int i = 0; i < 10; ++i) back.RecordFailure("usr-4");
  // Taken literally, the end of the pause is now a day and 15 minutes away; the wait is cut down
  // to the 15 minutes.
  clock.now -= 24 * 3600;
  EXPECT_EQ(back.WaitSeconds("usr-4"), 15 * 60);
}

TEST(SignInThrottle, EachPlaceCountsApartAndTheCountsOutliveARestart) {
  ManualClock clock;
  TSignInThrottle throttle(clock.Fn());
  const std::string wifi = TSignInThrottle::Key("usr-admin", "192.168.1.50", false);
  const std::string counter = TSignInThrottle::Key("USR-ADMIN", "127.0.0.1", true);
  EXPECT_EQ(counter, TSignInThrottle::Key("usr-admin", "::1", true)) << "the shop computer is one place";
  EXPECT_NE(wifi, TSignInThrottle::Key("usr-admin", "192.168.1.51", false));
  for (int i = 0; i < 10; ++i) {
    clock.now += throttle.WaitSeconds(wifi);
    throttle.RecordFailure(wifi);
  }
  EXPECT_EQ(throttle.WaitSeconds(wifi), 15 * 60);
  EXPECT_EQ(throttle.WaitSeconds(counter), 0) << "guesses from the Wi-Fi never lock the counter";

  // A restart: the counts come back from what was saved.
  const ojson saved = throttle.ToJson();
  TSignInThrottle restarted(clock.Fn());
  restarted.FromJson(saved);
  EXPECT_EQ(restarted.WaitSeconds(wifi), 15 * 60);
  EXPECT_EQ(restarted.WaitSeconds(counter), 0);
  // The pause is over, but the failures are only a little more than 15 minutes old and still count
  // towards the hour, so the next one pauses the account at once.
  clock.now += 15 * 60;
  // The hour's failures came back too: one more pauses the account again.
  EXPECT_TRUE(restarted.RecordFailure(wifi));
  EXPECT_EQ(restarted.WaitSeconds(wifi), 15 * 60);

  // Records an hour old with nothing left to wait are dropped from the file;
  // broken entries are skipped.
  clock.now += 3600;
  EXPECT_TRUE(restarted.ToJson().empty());
  // The first entry is no object and is skipped. The second has an unreadable failure count, but
  // its blockedUntil, 30 seconds ahead, is still honoured.
  restarted.FromJson(ojson{{"a@b", "broken"}, {"c@d", {{"failures", "no"}, {"blockedUntil", clock.now + 30}}}});
  EXPECT_EQ(restarted.WaitSeconds("c@d"), 30);
  EXPECT_EQ(restarted.ToJson().size(), 1u);

  // The file holds at most so many records, the latest failures kept.
  TSignInThrottle many(clock.Fn());
  // The clock moves one second per record so that the oldest can be told apart. The 20 records too
  // many push out the first 20, numbers 0 to 19. The addresses are only text here, so numbers
  // above 255 do no harm.
  for (size_t i = 0; i < TSignInThrottle::kMostRecords + 20; ++i) {
    ++clock.now;
    many.RecordFailure(TSignInThrottle::Key("usr-admin", "10.0.0." + std::to_string(i), false));
  }
  const ojson bounded = many.ToJson();
  EXPECT_EQ(bounded.size(), TSignInThrottle::kMostRecords);
  EXPECT_FALSE(bounded.contains(TSignInThrottle::Key("usr-admin", "10.0.0.0", false)));
  EXPECT_TRUE(bounded.contains(TSignInThrottle::Key("usr-admin", "10.0.0.519", false)));
}

// Use returns the user's id, or an empty text when the session does not count. Its second argument
// is the idle limit in minutes, where 0 means none.
TEST(StaffSessions, SessionsEndWhenIdleAfterTwelveHoursAndOnRequest) {
  ManualClock clock;
  suite::TSessionTable sessions(clock.Fn());
  sessions.Add("T-1", "usr-mary");
  EXPECT_EQ(sessions.Use("T-1", 5), "usr-mary");
  EXPECT_EQ(sessions.Use("T-2", 5), "");

  // Idle: each use starts the idle time again.
  clock.now += 4 * 60 + 59;
  EXPECT_EQ(sessions.Use("T-1", 5), "usr-mary");
  clock.now += 4 * 60 + 59;
  EXPECT_EQ(sessions.Use("T-1", 5), "usr-mary");
  // Exactly at the limit the session is over; the two uses before came one second short of it.
  clock.now += 5 * 60;
  EXPECT_EQ(sessions.Use("T-1", 5), "") << "five idle minutes end it";
  // Asked without an idle limit, so the session must have been removed and not merely judged too
  // old for the limit of 5.
  EXPECT_EQ(sessions.Use("T-1", 0), "") << "an ended session stays ended";

  // Without an idle limit, twelve hours end even a busy session.
  sessions.Add("T-3", "usr-kamau");
  // Eleven hourly uses, then 3599 seconds, reach 11:59:59 after the sign-in. One more second makes
  // twelve hours, which using the session does not put off.
  for (int hour = 1; hour < 12; ++hour) {
    clock.now += 3600;
    EXPECT_EQ(sessions.Use("T-3", 0), "usr-kamau") << hour;
  }
  clock.now += 3599;
  EXPECT_EQ(sessions.Use("T-3", 0), "usr-kamau");
  clock.now += 1;
  EXPECT_EQ(sessions.Use("T-3", 0), "");

  // Sign-out ends one session; a suspended user loses all of theirs.
  sessions.Add("T-4", "usr-otieno");
  sessions.Add("T-5", "usr-otieno");
  sessions.Add("T-6", "usr-mary");
  sessions.End("T-6");
  EXPECT_EQ(sessions.Use("T-6", 0), "");
  // The user is matched whatever the case of the id, and both sessions end together.
  sessions.EndUser("USR-OTIENO");
  EXPECT_EQ(sessions.Use("T-4", 0), "");
  EXPECT_EQ(sessions.Use("T-5", 0), "");
  // Also shows that the sessions that ran out earlier, T-1 and T-3, were removed from the table
  // and not just refused.
  EXPECT_EQ(sessions.Count(), 0u);
}

TEST(SignInThrottle, TheWaitMessageSaysHowLong) {
  EXPECT_EQ(TSignInThrottle::WaitMessage(1), "Too many incorrect PINs. Please wait 1 second before trying again.");
  EXPECT_EQ(TSignInThrottle::WaitMessage(45), "Too many incorrect PINs. Please wait 45 seconds before trying again.");
  EXPECT_EQ(TSignInThrottle::WaitMessage(900), "Too many incorrect PINs. Please wait 15 minutes before trying again.");
  // Minutes are rounded up, so 121 seconds become 3 minutes and nobody is told to come back too
  // early.
  EXPECT_EQ(TSignInThrottle::WaitMessage(121), "Too many incorrect PINs. Please wait 3 minutes before trying again.");
}

}  // namespace
