// The gate's one decision: the right a route names, for each kind of caller
// and role, with staff access on and off.
#include "access_rules.h"

#include <gtest/gtest.h>

#include "staff_rules.h"

namespace {

using suite::TAccessFacts;
using suite::TRight;
namespace staff = suite::staff;

// The kinds of caller the table tells apart. The last stands for work the program replays itself,
// at the shop but not as the shop computer.
enum class TWho { kShopComputer, kPairedDevice, kStranger, kReplayAtShop };

// Turns a kind of caller into the two facts set here. The shop computer is known and is the shop
// computer, a stranger is neither, and a paired device and a replay are both known but not the
// shop computer. Those last two therefore give equal facts, and their rows must agree: restoring
// without a session is 403 with staff access off and 401 with it on, for either. The delete and
// PIN facts keep their defaults, and tests that need them set them afterwards.
TAccessFacts Facts(TRight right, TWho who) {
  TAccessFacts facts;
  facts.right = right;
  facts.known = who != TWho::kStranger;
  facts.shopComputer = who == TWho::kShopComputer;
  return facts;
}

// A signed-in user as the decision receives it. The tests hand it over directly, so no PIN is
// entered and the hash can stay empty.
ojson UserWithRole(const std::string& roleId) {
  return ojson{{"id", "usr-" + roleId}, {"name", "Staff " + roleId}, {"roleId", roleId}, {"pinHash", ""}};
}

// One row of the table: a caller asking for a right, and the status wanted in each staff mode.
struct Case {
  const char* name;
  TRight right;
  TWho who;
  const char* role;         // nullptr: no session
  int staffOff;             // status with staff access off (200: passes)
  int staffOn;              // status with staff access on
  // Left empty in rows that pass with staff access on, where no refusal is there to inspect. A row
  // that expects a refusal in that mode has to name its member.
  const char* marker = "";  // the member a refusal with staff access on carries
};

// Runs the whole table twice, once per staff mode, and compares the status. With staff access on,
// a refusal's reply is also opened, to see that it tells the page why.
TEST(AccessRules, EachRightForEachCallerWithStaffAccessOffAndOn) {
  const TWho shop = TWho::kShopComputer, paired = TWho::kPairedDevice, stranger = TWho::kStranger,
             replay = TWho::kReplayAtShop;
  // With staff access on, 401 means nobody is signed in and signing in may help, while 403 means
  // this caller or role may not do it. Being the shop computer comes before signing in: a paired
  // device that approves a device gets 403 with or without a session. Switching staff access on
  // can also widen a right: the owner on a paired device may not restore while it is off (403) but
  // may once it is on (200), because only then does the session count.
  const Case cases[] = {
      // Anyone may reach sign-in and pairing.
      {"stranger asks to pair", TRight::kOpen, stranger, nullptr, 200, 200},
      // A device the owner has not paired gets nothing else, signed in or not.
      {"stranger reads the state", TRight::kKnown, stranger, nullptr, 403, 403, "pairingRequired"},
      {"stranger sells", TRight::kCreate, stranger, nullptr, 403, 403, "pairingRequired"},
      {"stranger with a cashier's session sells", TRight::kCreate, stranger, "cashier", 403, 403, "pairingRequired"},
      {"stranger with the owner's session restores", TRight::kOwner, stranger, "admin", 403, 403, "pairingRequired"},
      // The shop computer: the owner while staff access is off.
      {"shop computer reads the state", TRight::kKnown, shop, nullptr, 200, 200},
      {"shop computer sells", TRight::kCreate, shop, nullptr, 200, 401, "rbacRequired"},
      {"shop computer restores", TRight::kOwner, shop, nullptr, 200, 401, "rbacRequired"},
      {"shop computer previews a report", TRight::kViewFinancials, shop, nullptr, 200, 401, "rbacRequired"},
      {"shop computer approves a device", TRight::kShopComputer, shop, nullptr, 200, 401, "rbacRequired"},
      {"owner at the shop computer approves a device", TRight::kShopComputer, shop, "admin", 200, 200},
      {"manager at the shop computer approves a device", TRight::kShopComputer, shop, "manager", 200, 403, "ownerOnly"},
      // A paired device: staff without the owner's rights.
      {"paired device sells", TRight::kCreate, paired, nullptr, 200, 401, "rbacRequired"},
      {"paired device previews a report", TRight::kViewFinancials, paired, nullptr, 200, 401, "rbacRequired"},
      {"paired device changes the integrations", TRight::kOwner, paired, nullptr, 403, 401, "rbacRequired"},
      {"paired device approves a device", TRight::kShopComputer, paired, "admin", 403, 403, "ownerOnly"},
      {"paired device trusts the network", TRight::kShopComputer, paired, nullptr, 403, 403, "ownerOnly"},
      // Work the program replays for someone never counts as the shop computer.
      {"replay restores", TRight::kOwner, replay, nullptr, 403, 401, "rbacRequired"},
      {"replay approves a device", TRight::kShopComputer, replay, nullptr, 403, 403, "ownerOnly"},
      {"replay sells", TRight::kCreate, replay, nullptr, 200, 401, "rbacRequired"},
      // Signed-in staff, at the shop computer or on a paired device.
      {"cashier sells", TRight::kCreate, paired, "cashier", 200, 200},
      {"cashier restocks", TRight::kEdit, paired, "cashier", 200, 403, "rbacDenied"},
      {"cashier changes a price", TRight::kManageSettings, shop, "cashier", 200, 403, "rbacDenied"},
      {"cashier downloads the register", TRight::kExport, paired, "cashier", 200, 403, "rbacDenied"},
      {"cashier previews the closing", TRight::kViewFinancials, shop, "cashier", 200, 403, "rbacDenied"},
      {"cashier prints", TRight::kPrint, paired, "cashier", 200, 200},
      {"cashier saves staff access", TRight::kOwner, shop, "cashier", 200, 403, "ownerOnly"},
      {"cashier voids", TRight::kDeleteOrOwnerPin, paired, "cashier", 200, 403, "rbacDenied"},
      {"manager restocks", TRight::kEdit, paired, "manager", 200, 200},
      {"manager changes a price", TRight::kManageSettings, paired, "manager", 200, 403, "rbacDenied"},
      {"manager previews the closing", TRight::kViewFinancials, paired, "manager", 200, 200},
      {"manager restores", TRight::kOwner, shop, "manager", 200, 403, "ownerOnly"},
      {"accountant exports", TRight::kExport, paired, "accountant", 200, 200},
      {"accountant sells", TRight::kCreate, paired, "accountant", 200, 403, "rbacDenied"},
      {"viewer reads the state", TRight::kKnown, paired, "viewer", 200, 200},
      {"viewer previews a report", TRight::kViewFinancials, paired, "viewer", 200, 403, "rbacDenied"},
      {"owner on a paired device restores", TRight::kOwner, paired, "admin", 403, 200},
      {"owner changes a price", TRight::kManageSettings, paired, "admin", 200, 200},
      {"owner voids", TRight::kDeleteOrOwnerPin, paired, "admin", 200, 200},
      {"owner manages staff", TRight::kManageUsers, shop, "admin", 200, 200},
  };
  // One configuration serves both passes, with just the switch changed, so a difference between
  // the passes comes from that switch.
  ojson config = staff::DefaultConfig("2026-12-15 08:00:00");
  for (const bool staffOn : {false, true}) {
    config["enabled"] = staffOn;
    for (const Case& c : cases) {
      // A row without a role passes a null pointer below, which is how the decision is told that
      // there is no session; the empty object merely fills the variable.
      const ojson user = c.role ? UserWithRole(c.role) : ojson();
      TAccessFacts facts = Facts(c.right, c.who);
      const staff::TGateDecision d = suite::DecideAccess(facts, config, c.role ? &user : nullptr);
      const int want = staffOn ? c.staffOn : c.staffOff;
      // A decision that is not a denial counts as 200 here, whatever its status member holds.
      EXPECT_EQ(d.denied ? d.status : 200, want) << c.name << (staffOn ? " (staff on)" : " (staff off)");
      // The marker column describes refusals with staff access on, so replies from the other pass
      // are not inspected.
      if (!d.denied || !staffOn) continue;
      const ojson reply = ojson::parse(d.reply);
      EXPECT_EQ(reply["ok"], false) << c.name;
      // Checks that the member is present, not its value.
      EXPECT_TRUE(reply.contains(c.marker)) << c.name << ": " << d.reply;
    }
  }
}

// The PIN stands in for the owner on two rights and adds nothing to the others. From a paired
// device with staff access on, the table above refuses a cashier's void with 403 and a restore
// without a session with 401; with the PIN approved both pass. Changing settings, exporting, and
// selling without a session stay refused.
TEST(AccessRules, TheOwnersPinApprovesOnlyOwnerActionsAndVoids) {
  ojson config = staff::DefaultConfig("2026-12-15 08:00:00");
  config["enabled"] = true;
  const ojson cashier = UserWithRole("cashier");
  struct PinCase {
    TRight right;
    const ojson* user;
    bool passes;
  } cases[] = {
      {TRight::kDeleteOrOwnerPin, &cashier, true},
      {TRight::kDeleteOrOwnerPin, nullptr, true},
      {TRight::kOwner, nullptr, true},
      {TRight::kManageSettings, &cashier, false},
      {TRight::kExport, &cashier, false},
      {TRight::kCreate, nullptr, false},
  };
  for (const PinCase& c : cases) {
    // A paired device is used so that a pass cannot come from being the shop computer.
    TAccessFacts facts = Facts(c.right, TWho::kPairedDevice);
    facts.ownerPinApproved = true;
    EXPECT_EQ(!suite::DecideAccess(facts, config, c.user).denied, c.passes) << suite::RightName(c.right);
  }
}

// A route's own right is not enough when the request deletes something: the delete right is then
// needed as well.
TEST(AccessRules, ABodyThatDeletesNeedsTheDeleteRight) {
  ojson config = staff::DefaultConfig("2026-12-15 08:00:00");
  config["enabled"] = true;
  const ojson cashier = UserWithRole("cashier"), owner = UserWithRole("admin");
  // The create right is one a cashier holds, as the table shows, so the refusal below can come
  // only from the delete flag.
  TAccessFacts facts = Facts(TRight::kCreate, TWho::kPairedDevice);
  facts.deletes = true;
  EXPECT_EQ(suite::DecideAccess(facts, config, &cashier).status, 403);
  EXPECT_FALSE(suite::DecideAccess(facts, config, &owner).denied);
  // The same facts with the flag cleared let the cashier through again, which shows that the flag
  // alone made the difference.
  facts.deletes = false;
  EXPECT_FALSE(suite::DecideAccess(facts, config, &cashier).denied);
}

}  // namespace
