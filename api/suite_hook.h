// Handing a request to the suite shell's hook.
#pragma once
#include "uapi.h"

namespace api {

// Offers the request to the suite manager's hook. True when the hook
// answered; `reply` then holds its status, content type and body as they
// stand, with "Connection: close" and "Cache-Control: no-cache". False when
// there is no manager or the hook declined. What the hook raises passes on.
bool OfferToSuite(TTendaroApiThread& api, const TApiRequest& request, TApiReply& reply);

}  // namespace api
