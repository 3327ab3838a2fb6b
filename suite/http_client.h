// Calls to outside services. The suite does not speak HTTP itself: it runs
// the system's curl program, hands it the request through arguments and
// private temporary files, and reads the reply back from curl's output, where
// a marker line after the body carries the HTTP status.
#pragma once
#include <optional>
#include <string>
#include <vector>

class TOrvaneManager;

namespace suite {

// What a call gave back. `ok` is the call's own success: curl ran to the end
// and something came back. An error status from the service (404, 500) is
// still `ok`; each caller decides what a status means.
struct THttpReply {
  bool ok = false;
  std::string body;
  int status = 0;  // 0 when curl reported none
};

// One request. Header lines are complete ("Name: value").
struct THttpRequest {
  std::string method;
  std::string url;
  std::string body;
  std::string contentType;
  std::string accept;
  std::vector<std::string> headers;
};

// Runs one request through curl, synchronously on the calling thread, bounded
// by curl's own limit of 16 seconds. Never call it while holding the
// manager's lock.
THttpReply HttpRequest(TOrvaneManager& manager, const THttpRequest& request);
THttpReply HttpRequest(TOrvaneManager& manager, const std::string& method, const std::string& url,
                       const std::string& body, const std::string& contentType, const std::string& accept,
                       const std::vector<std::string>& headers = {});

// A JSON call: content type and accept type "application/json", no extra
// headers. Succeeds only when the request did and the reply body is not
// empty; the status is not passed on (use HttpRequest to tell 4xx from 2xx).
bool HttpJson(TOrvaneManager& manager, const std::string& method, const std::string& url, const std::string& body,
              std::string& reply);

// Fetches a URL into a file (curl -f: an HTTP error status fails), bounded
// by 120 seconds. True when curl succeeded and the file exists.
bool DownloadFile(TOrvaneManager& manager, const std::string& url, const std::string& destination);

// SHA-256 of a file's whole contents as 64 lower-case hexadecimal digits;
// empty text when the file does not exist or cannot be read.
std::string FileSha256Hex(TOrvaneManager& manager, const std::string& path);
std::string FileSha256Hex(const std::string& path);

// Compares two version texts ("v1.10.0", "1.2"): 1 when a is newer, -1 when
// older, 0 when equal. Only the first three numbers count; a missing or
// non-numeric piece counts as 0.
int CompareVersions(const std::string& a, const std::string& b);

// The pieces of a call, kept free of processes and files so they can be
// checked on their own.
namespace outbound {

// The text curl writes after the reply body, followed by the status code.
constexpr const char* kStatusMarker = "__ORV_HTTP__:";
// curl's limits for one request and for one download, in seconds.
constexpr int kRequestSeconds = 16;
constexpr int kDownloadSeconds = 120;

// True when the address begins "http://" or "https://" (any case): curl is
// never handed anything else, such as a file address or a text beginning
// with "-" that it would read as an option.
bool IsWebAddress(const std::string& url);

// True for header lines that carry a credential (Authorization, apikey,
// api-key, X-Postmark-Server-Token, any name with "key", "token", "secret",
// "auth", "password", "signature" or "cookie" in it). Such lines never go on
// curl's command line, which every local user can read in the process list.
bool IsCredentialHeader(const std::string& line);

// The body as it is sent: split into lines at CR, LF or CR LF, every line
// ended by CR LF ("a\nb" gives "a\r\nb\r\n"; "" gives "").
std::string CrlfLines(const std::string& body);

// The arguments of one request and the files they refer to.
struct TCurlPlan {
  std::vector<std::string> arguments;
  bool writesBody = false;     // the body goes to `bodyFile`
  std::string headerFileText;  // credential lines for `headerFile`; empty: no file
  bool refused = false;        // the URL is not http:// or https://: nothing runs
};

// Builds curl's arguments for a request. `userAgentLine` is the whole line
// ("User-Agent: OrvaneSuite/1.2.0 (linux64)"); `bodyFile` and `headerFile`
// are the paths the caller will write when the plan asks for them.
TCurlPlan PlanRequest(const THttpRequest& request, const std::string& userAgentLine, const std::string& bodyFile,
                      const std::string& headerFile);

// curl's arguments for a download.
std::vector<std::string> PlanDownload(const std::string& url, const std::string& destination);

// Splits curl's output at the last status marker: the body before it
// (trimmed) and the status after it (0 when absent or not a number).
void SplitOutput(const std::string& output, std::string& body, int& status);

// The curl program to run: `systemProgram` when that file is executable,
// else the first executable "curl" in an absolute folder of `pathList` (a
// PATH value); empty when there is none.
std::string ChooseCurlProgram(const std::string& systemProgram, const std::string& pathList);

// The program HttpRequest and DownloadFile run: /usr/bin/curl, else curl on
// PATH. A test may name another program (or "" for none) in its place;
// std::nullopt returns to the search.
std::string CurlProgram();
void OverrideCurlProgram(std::optional<std::string> program);

}  // namespace outbound

}  // namespace suite
