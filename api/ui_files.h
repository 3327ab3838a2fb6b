// The interface's own files under "/ui/": which request paths map to which
// files of the base folder's "ui" folder, and with which content type.
#pragma once
#include <string>

namespace api {

// True when `path` (the decoded request path) names an interface file that
// may be served: it starts with "/ui/", every folder step is a plain name
// (letters, digits, "-", "_" and inner dots; no "..", no hidden names, no
// empty steps, no backslashes) and the name ends in a known extension.
// `relative` receives the path below the ui folder ("views/counter.js") and
// `contentType` the type to send. Anything else is not an interface file.
bool ResolveUiFile(const std::string& path, std::string& relative, std::string& contentType);

}  // namespace api
