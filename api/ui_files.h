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

// The Content-Security-Policy sent with every reply (interface files and
// JSON alike). It lets the interface's own scripts, styles, fonts and images
// load, the inline styles of the engine's documents apply, a logo stored as
// a data: image show, and scripts talk to this server only. Nothing else
// runs: no inline or outside script (a script smuggled into a document or a
// setting stays inert), no plugins, no <base>, no form posts elsewhere, and
// no other page may frame the interface.
extern const char* const kContentSecurityPolicy;

}  // namespace api
