#include "document_reply.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "paths.h"

namespace api {

namespace {

// Writes the pieces it is given as JSON string content. Pieces are escaped in
// batches that end where a piece ends, so no character is ever cut in two.
class TJsonStringSink : public TTextSink {
 public:
  explicit TJsonStringSink(std::FILE* out) : out_(out) {}
  void Write(const char* data, size_t size) override {
    pending_.append(data, size);
    if (pending_.size() >= kBatch) Flush();
  }
  void Flush() {
    if (pending_.empty()) return;
    const std::string escaped = JsonEscape(pending_);
    pending_.clear();
    if (std::fwrite(escaped.data(), 1, escaped.size(), out_) != escaped.size())
      throw std::runtime_error("Cannot write the reply.");
  }

 private:
  static constexpr size_t kBatch = 256 * 1024;
  std::FILE* out_;
  std::string pending_;
};

struct TFileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

void SendJsonWithDocument(TApiReply& reply, const char* member, const std::string& folder,
                          const std::function<void(TTextSink& out)>& write) {
  // The envelope with the member empty, cut where the document goes.
  reply.body[member] = "";
  const std::string envelope = DumpJson(reply.body);
  const std::string key = "\"" + std::string(member) + "\":\"";
  size_t at = envelope.find(key + "\"");
  while (at != std::string::npos && at > 0 && envelope[at - 1] != '{' && envelope[at - 1] != ',')
    at = envelope.find(key + "\"", at + 1);

  auto file = std::make_shared<TReplyFile>();
  file->fd = at == std::string::npos ? -1 : platform::OpenScratchFile(folder);
  if (file->fd < 0) {
    std::string document;
    TStringSink out(document);
    write(out);
    reply.body[member] = std::move(document);
    return;  // the router sends the body as it stands
  }
  const int copy = dup(file->fd);
  std::unique_ptr<std::FILE, TFileCloser> out(copy >= 0 ? fdopen(copy, "wb") : nullptr);
  if (!out) {
    if (copy >= 0) close(copy);
    throw std::runtime_error("Cannot write the reply.");
  }
  const size_t split = at + key.size();
  TJsonStringSink content(out.get());
  bool ok = std::fwrite(envelope.data(), 1, split, out.get()) == split;
  write(content);
  content.Flush();
  ok = ok && std::fwrite(envelope.data() + split, 1, envelope.size() - split, out.get()) == envelope.size() - split;
  ok = ok && std::fflush(out.get()) == 0;
  const long size = std::ftell(out.get());
  if (!ok || size < 0) throw std::runtime_error("Cannot write the reply.");
  file->size = static_cast<uint64_t>(size);

  reply.body = ojson();
  TTendaroApiThread::SendJson(reply, std::string(), 200);
  reply.file = std::move(file);
}

}  // namespace api
