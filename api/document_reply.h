// Replies that carry a large document: the JSON is written, as the document
// is built, into a scratch file that the server then sends from disk.
#pragma once
#include <functional>
#include <string>

#include "uapi.h"
#include "ureceipt.h"

namespace api {

// Sends `reply.body` as JSON (status 200) with the member `member` holding
// the document `write` produces. The text is exactly what the reply would be
// with the whole document placed in that member, but the document is never
// held whole in memory. The scratch file lies in `folder`; when none can be
// made there, the document is built in memory instead. Raises what `write`
// raises, or when the scratch file cannot be written.
void SendJsonWithDocument(TApiReply& reply, const char* member, const std::string& folder,
                          const std::function<void(TTextSink& out)>& write);

}  // namespace api
