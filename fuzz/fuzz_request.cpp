// A request as the router receives it, from arbitrary bytes: the checks that
// run before any handler, the request object read from the body, the typed
// member reads and alias chains, and the router's answer on the endpoints
// that keep the ledger the same size.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "request_guard.h"
#include "text.h"
#include "uapi.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

struct TServer {
  TServer()
      : db(fuzzing::ScratchFolder() + "data/tendaro.sqlite3"),
        api(db, fuzzing::ScratchFolder(), 18955),
        settings(db.GetSettings()) {}
  TShopDB db;
  TTendaroApiThread api;  // never started: requests go straight to the router
  TShopSettings settings;
};

TServer& Server() {
  static TServer server;
  return server;
}

// Every member, under every typed reader, and chains of them: the readers
// never fail and give the default for a member of another type.
void ReadEveryMember(const json& object) {
  std::vector<std::string> names;
  for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
  names.push_back("absent");
  for (const std::string& name : names) {
    const json* member = object.contains(name) ? &object.at(name) : nullptr;
    std::string text = api::ReadText(object, name.c_str(), "default");
    Check(member && member->is_string() ? text == member->get<std::string>() : text == "default");
    double number = api::ReadNumber(object, name.c_str(), -7.5);
    Check(std::isfinite(number));
    Check(member && member->is_number() ? true : number == -7.5);
    int32_t whole = api::ReadInt(object, name.c_str(), -7);
    Check(member && member->is_number() ? true : whole == -7);
    bool flag = api::ReadFlag(object, name.c_str(), true);
    Check(member && member->is_boolean() ? flag == member->get<bool>() : flag);
  }
  if (names.size() >= 2) {
    const char* a = names[0].c_str();
    const char* b = names[names.size() - 2].c_str();
    api::ReadTextChain(object, {a, b, "absent"}, "");
    api::ReadNumberChain(object, {a, b}, 0);
    api::ReadIntChain(object, {b, a}, 0);
    api::ReadFlagChain(object, {a, "absent", b}, false);
  }
}

const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "OPTIONS", "HEAD", "PATCH"};
// Endpoints whose work does not grow the ledger (reads, a refused write, the
// settings row that is rewritten in place), so every run costs the same.
const char* const kPaths[] = {
    "/api/preset", "/api/settings", "/api/sale-view", "/api/report-preview", "/api/c2b-callback-url", "/api/mpesa/c2b",
    "/",           "/api/nothing",  "/ui/app.js"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  FuzzedDataProvider in(data, size);
  TServer& server = Server();

  TApiRequest request;
  request.method = in.ConsumeBool() ? in.PickValueInArray(kMethods) : in.ConsumeRandomLengthString(10);
  request.path = in.ConsumeBool() ? in.PickValueInArray(kPaths) : in.ConsumeRandomLengthString(40);
  request.query = in.ConsumeRandomLengthString(120);
  if (in.ConsumeBool()) request.query = "key=" + server.api.C2BKey() + "&" + request.query;
  request.peerAddress = in.ConsumeBool() ? "127.0.0.1" : in.ConsumeRandomLengthString(40);
  for (const char* name : {"host", "origin", "sec-fetch-site"})
    if (in.ConsumeBool()) request.headers[name] = in.ConsumeRandomLengthString(60);
  request.body = in.ConsumeRemainingBytesAsString();

  // The checks on their own, and again inside the router below.
  std::string refusal;
  api::TGuardContext context{server.api.C2BKey(), {"shop-pc"}};
  if (!api::CheckRequest(request, context, refusal)) Check(!refusal.empty());

  // The request object as the router reads it.
  if (!platform::Trim(request.body).empty()) {
    json parsed = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) ReadEveryMember(parsed);
  }

  TApiReply reply = server.api.HandleRequest(request);
  Check(reply.status >= 200 && reply.status < 600);
  if (platform::StartsWith(reply.contentType, "application/json")) {
    const std::string& text = reply.raw ? reply.rawBody : api::DumpJson(reply.body);
    Check(!json::parse(text, nullptr, false).is_discarded());
  }
  // Put back what a run may have changed, so that every run starts alike.
  std::string ignored;
  if (request.path == "/api/settings") server.db.SaveSettings(server.settings, ignored);
  if (request.path == "/api/mpesa/c2b")
    server.db.RunWrite(ignored,
                       [](ledger::TSqlConnection& c) { ledger::TQuery(c, "DELETE FROM mpesa_inbox;").Execute(); });
  return 0;
}
