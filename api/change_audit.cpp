/*
 * Records changes in the staff audit log and formats signed quantities, keeping standard
 * exceptions from failed log writes away from the caller.
 */
#include "change_audit.h"

#include <cstdio>
#include <exception>

#include "staff.h"

namespace api {

void AuditChange(TTendaroApiThread& api, const TApiRequest& request, const std::string& event) {
  TOrvaneManager* manager = api.Manager();
  if (!manager) return;
  try {
    suite::AddStaffAudit(*manager, suite::CallerName(*manager, request.caller), event);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "The audit log could not be written (%s): %s\n", failure.what(), event.c_str());
  }
}

// Negative numbers bring their own sign; zero becomes "+0".
std::string SignedUnits(int64_t units) { return (units < 0 ? "" : "+") + std::to_string(units); }

}  // namespace api
