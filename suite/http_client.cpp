#include "http_client.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "paths.h"
#include "text.h"
#include "uorvane.h"

namespace suite {

namespace {

// A whole text as a whole number: optional sign and digits only.
bool ParseInteger(const std::string& text, long long& value) {
  if (text.empty()) return false;
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

}  // namespace

namespace outbound {

namespace {

// The header name of a line, lower-cased and trimmed; empty when the line
// has no colon.
std::string HeaderName(const std::string& line) {
  auto colon = line.find(':');
  if (colon == std::string::npos) return "";
  return platform::LowerCase(platform::Trim(line.substr(0, colon)));
}

// A header line ends at its first line break: a CR or LF inside a value
// would add headers of its own.
std::string OneLine(const std::string& line) {
  auto cut = line.find_first_of("\r\n");
  return cut == std::string::npos ? line : line.substr(0, cut);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool IsWebAddress(const std::string& url) {
  std::string lower = platform::LowerCase(url.substr(0, 8));
  return platform::StartsWith(lower, "http://") || platform::StartsWith(lower, "https://");
}

bool IsCredentialHeader(const std::string& line) {
  const std::string name = HeaderName(line);
  if (name.empty()) return false;
  static const char* const kParts[] = {"key", "token", "secret", "auth", "password", "signature", "cookie"};
  for (const char* part : kParts)
    if (name.find(part) != std::string::npos) return true;
  return false;
}

std::string CrlfLines(const std::string& body) {
  std::string out;
  out.reserve(body.size() + body.size() / 32 + 2);
  size_t start = 0;
  size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    if (c == '\r' || c == '\n') {
      out.append(body, start, i - start);
      out += "\r\n";
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < body.size()) {
    out.append(body, start, body.size() - start);
    out += "\r\n";
  }
  return out;
}

TCurlPlan PlanRequest(const THttpRequest& request, const std::string& userAgentLine, const std::string& bodyFile,
                      const std::string& headerFile) {
  TCurlPlan plan;
  if (!IsWebAddress(request.url)) {
    plan.refused = true;
    return plan;
  }
  const std::string method = platform::UpperCase(request.method);
  auto& args = plan.arguments;
  args = {"-sS", "-L", "--max-time", std::to_string(kRequestSeconds), "-X", method};
  if (!request.accept.empty()) args.insert(args.end(), {"-H", "Accept: " + request.accept});
  args.insert(args.end(), {"-H", userAgentLine});
  bool headerFilePlaced = false;
  for (const std::string& given : request.headers) {
    const std::string line = OneLine(given);
    const std::string trimmed = platform::Trim(line);
    // An empty line adds nothing; a line beginning "@" would make curl read
    // a file of that name as headers.
    if (trimmed.empty() || trimmed[0] == '@') continue;
    if (IsCredentialHeader(line)) {
      plan.headerFileText += line + "\n";
      if (!headerFilePlaced) args.insert(args.end(), {"-H", "@" + headerFile});
      headerFilePlaced = true;
      continue;
    }
    args.insert(args.end(), {"-H", line});
  }
  if (method != "GET" && !request.body.empty()) {
    plan.writesBody = true;
    if (!request.contentType.empty()) args.insert(args.end(), {"-H", "Content-Type: " + request.contentType});
    args.insert(args.end(), {"--data-binary", "@" + bodyFile});
  }
  args.insert(args.end(), {"-w", std::string("\n") + kStatusMarker + "%{http_code}"});
  // No "[...]" or "{...}" in an address may turn one request into several.
  args.push_back("--globoff");
  args.push_back(request.url);
  return plan;
}

std::vector<std::string> PlanDownload(const std::string& url, const std::string& destination) {
  return {"-fSL", "--max-time", std::to_string(kDownloadSeconds), "-o", destination, "--globoff", url};
}

void SplitOutput(const std::string& output, std::string& body, int& status) {
  status = 0;
  const std::string marker = kStatusMarker;
  auto p = output.rfind(marker);
  if (p == std::string::npos) {
    body = platform::Trim(output);
    return;
  }
  long long value = 0;
  if (ParseInteger(platform::Trim(output.substr(p + marker.size(), 16)), value) && value >= INT_MIN && value <= INT_MAX)
    status = static_cast<int>(value);
  body = platform::Trim(std::string_view(output).substr(0, p));
}

std::string ChooseCurlProgram(const std::string& systemProgram, const std::string& pathList) {
  if (!systemProgram.empty() && IsExecutableFile(systemProgram)) return systemProgram;
  size_t start = 0;
  while (start <= pathList.size()) {
    size_t end = pathList.find(':', start);
    if (end == std::string::npos) end = pathList.size();
    std::string folder = pathList.substr(start, end - start);
    // Only absolute folders: an empty or relative entry would mean "the
    // current folder", wherever that happens to be.
    if (!folder.empty() && folder[0] == '/') {
      std::string candidate = platform::WithTrailingSeparator(folder) + "curl";
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return "";
}

namespace {
std::mutex overrideMutex;
std::optional<std::string> programOverride;
}  // namespace

std::string CurlProgram() {
  {
    std::lock_guard<std::mutex> guard(overrideMutex);
    if (programOverride) return *programOverride;
  }
  const char* path = std::getenv("PATH");
  return ChooseCurlProgram("/usr/bin/curl", path ? path : "");
}

void OverrideCurlProgram(std::optional<std::string> program) {
  std::lock_guard<std::mutex> guard(overrideMutex);
  programOverride = std::move(program);
}

}  // namespace outbound

namespace {

// How long a client may run past its own limit before it is stopped: curl
// keeps its limit, so this only ends a client that hangs.
constexpr int kGraceMs = 14000;

// Creates a new file that only this user may read, with the given content.
// False when the name is taken or the file cannot be written (nothing is
// left behind then).
bool WriteNewPrivateFile(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  bool ok = true;
  while (ok && written < content.size()) {
    ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      written += static_cast<size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path.c_str());
  return ok;
}

// The request's temporary files, removed when the call ends whatever
// happened.
struct TRequestFiles {
  std::string body, headers;
  bool bodyWritten = false, headersWritten = false;
  ~TRequestFiles() {
    if (bodyWritten) unlink(body.c_str());
    if (headersWritten) unlink(headers.c_str());
  }
};

// "req_" + the thread's number + "_" + the millisecond tick; a suffix is
// added in the rare case that such a file is already there.
std::string RequestFileStem(const std::string& updatesDir) {
  const long thread = static_cast<long>(syscall(SYS_gettid));
  const auto tick =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  std::string stem = updatesDir + "req_" + std::to_string(thread) + "_" + std::to_string(tick);
  std::string candidate = stem;
  for (int n = 1; platform::FileExists(candidate + ".tmp") || platform::FileExists(candidate + ".hdr"); ++n)
    candidate = stem + "_" + std::to_string(n);
  return candidate;
}

}  // namespace

THttpReply HttpRequest(TOrvaneManager& manager, const THttpRequest& request) {
  THttpReply reply;
  const std::string program = outbound::CurlProgram();
  if (program.empty()) return reply;
  try {
    const std::string updates = platform::WithTrailingSeparator(manager.UpdatesDir());
    TRequestFiles files;
    const std::string stem = RequestFileStem(updates);
    files.body = stem + ".tmp";
    files.headers = stem + ".hdr";
    const std::string agent = std::string("User-Agent: OrvaneSuite/") + kSuiteVersion + " (" + PlatformName() + ")";
    outbound::TCurlPlan plan = outbound::PlanRequest(request, agent, files.body, files.headers);
    if (plan.refused) return reply;
    if (plan.writesBody || !plan.headerFileText.empty()) platform::ForceDirectories(updates);
    if (plan.writesBody) {
      files.bodyWritten = WriteNewPrivateFile(files.body, outbound::CrlfLines(request.body));
      if (!files.bodyWritten) return reply;
    }
    if (!plan.headerFileText.empty()) {
      files.headersWritten = WriteNewPrivateFile(files.headers, plan.headerFileText);
      if (!files.headersWritten) return reply;
    }
    std::string output;
    const bool exited =
        platform::RunProcess(program, plan.arguments, outbound::kRequestSeconds * 1000 + kGraceMs, output);
    outbound::SplitOutput(output, reply.body, reply.status);
    reply.ok = exited && (!reply.body.empty() || reply.status >= 1);
  } catch (...) {
    reply.ok = false;
  }
  return reply;
}

THttpReply HttpRequest(TOrvaneManager& manager, const std::string& method, const std::string& url,
                       const std::string& body, const std::string& contentType, const std::string& accept,
                       const std::vector<std::string>& headers) {
  return HttpRequest(manager, THttpRequest{method, url, body, contentType, accept, headers});
}

bool HttpJson(TOrvaneManager& manager, const std::string& method, const std::string& url, const std::string& body,
              std::string& reply) {
  THttpReply r = HttpRequest(manager, method, url, body, "application/json", "application/json");
  reply = r.body;
  return r.ok && !r.body.empty();
}

bool DownloadFile(TOrvaneManager&, const std::string& url, const std::string& destination) {
  const std::string program = outbound::CurlProgram();
  if (program.empty() || !outbound::IsWebAddress(url)) return false;
  std::string output;
  const bool exited = platform::RunProcess(program, outbound::PlanDownload(url, destination),
                                           outbound::kDownloadSeconds * 1000 + kGraceMs, output);
  return exited && platform::FileExists(destination);
}

std::string FileSha256Hex(TOrvaneManager&, const std::string& path) { return FileSha256Hex(path); }

std::string FileSha256Hex(const std::string& path) {
  if (!platform::FileExists(path)) return "";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  char buf[65536];
  while (ok) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n)) == 1;
  }
  close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (ok) ok = EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return "";
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

int CompareVersions(const std::string& a, const std::string& b) {
  auto pieces = [](const std::string& text) {
    std::string v = platform::Trim(text);
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
    std::vector<long long> numbers(3, 0);
    size_t start = 0;
    for (int i = 0; i < 3 && start <= v.size(); ++i) {
      size_t end = v.find('.', start);
      if (end == std::string::npos) end = v.size();
      long long n = 0;
      if (!ParseInteger(v.substr(start, end - start), n)) n = 0;
      numbers[i] = n;
      if (end == v.size()) break;
      start = end + 1;
    }
    return numbers;
  };
  auto x = pieces(a), y = pieces(b);
  for (int i = 0; i < 3; ++i) {
    if (x[i] > y[i]) return 1;
    if (x[i] < y[i]) return -1;
  }
  return 0;
}

}  // namespace suite
