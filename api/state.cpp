// The state snapshot: the whole picture the interface shows, in one reply.
#include "uapi.h"

ojson TTendaroApiThread::BuildStateJson() {
  ojson state = ojson::object();
  state["settings"] = SettingsToJson(ledger_.GetSettings());
  return state;
}
