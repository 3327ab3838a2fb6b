// The staff audit log's entries for changes of prices, stock and credit
// limits made through the shop endpoints.
#pragma once
#include <string>

#include "uapi.h"

namespace api {

// Adds `event` to the staff audit log as done by the request's caller (the
// signed-in staff member, the paired device or the shop computer). The
// change itself is already written: a log that cannot be written is
// reported on standard error and does not undo it. Nothing happens without
// the suite shell.
void AuditChange(TTendaroApiThread& api, const TApiRequest& request, const std::string& event);

// "+5" or "-2": a stock movement as the log shows it.
std::string SignedUnits(int64_t units);

}  // namespace api
