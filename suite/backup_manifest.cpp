#include "suite/backup_manifest.h"

#include <cstring>
#include <string_view>

#include "platform/json_members.h"
#include "platform/text.h"
#include "suite/backup_archive.h"

namespace suite {
namespace {

// The archive entry's file name, or empty when the entry is to be ignored.
std::string EntryName(const json& entry) {
  if (!entry.is_object()) return {};
  std::string raw = platform::ReadText(entry, "name", "");
  if (raw.find("..") != std::string::npos) return {};
  std::string name = platform::Trim(raw);
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return platform::Trim(name);
}

struct TTooDeep {};

// Base64 values at least this long are decoded straight out of the archive
// text before it is parsed.
constexpr size_t kLiftAt = 64 * 1024;

bool OnlyBase64Characters(std::string_view text) {
  for (char c : text) {
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!alphabet && c != '=') return false;
  }
  return true;
}

// The decoded bytes of the long file values, and the short texts that stand
// in for them in the archive text. A stand-in starts with random characters
// drawn for this archive, so no value written into an archive can pass for
// one.
struct TLiftedValues {
  std::vector<std::string> standIns;
  std::vector<std::string> bytes;

  // The index of the value `text` stands in for, or -1.
  int Find(const std::string& text) const {
    for (size_t i = 0; i < standIns.size(); ++i)
      if (standIns[i] == text) return static_cast<int>(i);
    return -1;
  }
};

// Parsing an archive of a large database would hold its Base64 text three
// times over (the archive text, the parser's buffer, the parsed value). So
// every long "dataBase64" value that is plain Base64 (no escapes, no blanks)
// and decodes is decoded here, from the text itself, and replaced in the text
// by its stand-in; the text only shrinks. Values of any other form are left
// for the parser, which reads them as before.
TLiftedValues LiftFileValues(std::string& text) {
  TLiftedValues lifted;
  struct TSpan {
    size_t at = 0;
    size_t length = 0;
  };
  std::vector<TSpan> spans;
  const std::string prefix = "lifted:" + HexEncode(RandomBytes(16)) + ":";
  bool keyCandidate = false;  // the last string was "dataBase64"
  bool valueOfData = false;   // ... and a colon followed it
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      size_t j = i + 1;
      bool escaped = false;
      while (j < n && text[j] != '"') {
        if (text[j] == '\\') {
          escaped = true;
          ++j;
        }
        ++j;
      }
      if (j >= n) break;  // unterminated: the parser refuses the text
      std::string_view content(text.data() + i + 1, j - i - 1);
      if (valueOfData && !escaped && content.size() >= kLiftAt && OnlyBase64Characters(content)) {
        std::string bytes;
        if (DecodeBase64Strict(content, bytes)) {
          spans.push_back({i + 1, content.size()});
          lifted.standIns.push_back(prefix + std::to_string(lifted.bytes.size()));
          lifted.bytes.push_back(std::move(bytes));
        }
      }
      keyCandidate = !escaped && content == "dataBase64";
      valueOfData = false;
      i = j + 1;
      continue;
    }
    if (c == ':') {
      valueOfData = keyCandidate;
      keyCandidate = false;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      keyCandidate = valueOfData = false;
    }
    ++i;
  }
  // Each value gives way to its stand-in, which is shorter: the text is
  // moved down within its own buffer.
  size_t write = 0, read = 0;
  for (size_t k = 0; k < spans.size(); ++k) {
    std::memmove(text.data() + write, text.data() + read, spans[k].at - read);
    write += spans[k].at - read;
    std::memcpy(text.data() + write, lifted.standIns[k].data(), lifted.standIns[k].size());
    write += lifted.standIns[k].size();
    read = spans[k].at + spans[k].length;
  }
  if (!spans.empty()) {
    std::memmove(text.data() + write, text.data() + read, n - read);
    text.resize(write + n - read);
  }
  return lifted;
}

}  // namespace

bool DecodeBase64Strict(std::string_view text, std::string& bytes) {
  bytes.clear();
  size_t padding = 0;
  for (char c : text) {
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++padding;
    } else if (c == '\r' || c == '\n') {
      continue;
    } else if (!alphabet || padding > 0) {
      return false;
    }
  }
  if (padding > 2) return false;
  bytes = Base64DecodeLenient(text);
  return true;
}

bool ReadBackupArchive(std::string plaintext, const std::string& appSlug, TBackupArchive& archive, std::string& error,
                       const TArchiveBounds& bounds) {
  archive = TBackupArchive();
  error.clear();
  TLiftedValues lifted = LiftFileValues(plaintext);
  json document;
  bool tooDeep = false;
  try {
    document = json::parse(
        plaintext,
        [&](int depth, json::parse_event_t, json&) {
          if (depth > bounds.maxDepth) throw TTooDeep{};
          return true;
        },
        /*allow_exceptions=*/false);
  } catch (const TTooDeep&) {
    tooDeep = true;
  }
  plaintext = std::string();
  if (tooDeep) {
    error = "This backup file is nested deeper than any backup is.";
    return false;
  }
  if (!document.is_object()) {
    error = "This file is not a valid Orvane backup copy.";
    return false;
  }
  if (platform::ReadText(document, "magic", "") != kArchiveMagic) {
    error = "Unsupported backup archive version.";
    return false;
  }
  std::string theirSlug = platform::LowerCase(platform::Trim(platform::ReadText(document, "appSlug", "")));
  if (!theirSlug.empty() && theirSlug != appSlug) {
    error = "This backup belongs to '" + theirSlug + "' and cannot be restored into '" + appSlug + "'.";
    return false;
  }
  auto files = document.find("files");
  if (files == document.end() || !files->is_array()) {
    error = "Backup archive contains no restorable files.";
    return false;
  }
  if (files->size() > bounds.maxEntries) {
    error = "This backup holds " + std::to_string(files->size()) + " files; at most " +
            std::to_string(bounds.maxEntries) + " can be restored.";
    return false;
  }
  // The bytes all files come to, before any is decoded.
  uint64_t total = 0;
  for (const json& entry : *files) {
    std::string value = platform::ReadText(entry, "dataBase64", "");
    int standIn = lifted.Find(platform::Trim(value));
    total += standIn >= 0 ? lifted.bytes[static_cast<size_t>(standIn)].size() : value.size() / 4 * 3;
  }
  if (total > bounds.maxTotalBytes) {
    error = "This backup's files come to more than " + std::to_string(bounds.maxTotalBytes >> 20) +
            " MiB, more than can be restored.";
    return false;
  }
  for (json& entry : *files) {
    std::string name = EntryName(entry);
    if (name.empty()) continue;
    TArchiveFile file;
    std::string value = platform::Trim(platform::ReadText(entry, "dataBase64", ""));
    int standIn = lifted.Find(value);
    if (standIn >= 0) {
      file.bytes = std::move(lifted.bytes[static_cast<size_t>(standIn)]);
    } else if (!DecodeBase64Strict(value, file.bytes)) {
      error = "This backup file appears damaged (" + name + ").";
      archive = TBackupArchive();
      return false;
    }
    std::string sum = platform::LowerCase(platform::Trim(platform::ReadText(entry, "sha256", "")));
    if (!sum.empty() && HexEncode(Sha256Bytes(file.bytes)) != sum) {
      error = "Backup file appears damaged or incomplete (" + name + ").";
      archive = TBackupArchive();
      return false;
    }
    file.name = name;
    file.kind = platform::LowerCase(platform::Trim(platform::ReadText(entry, "kind", "")));
    entry = json();  // the decoded bytes are kept, the Base64 text is let go
    archive.files.push_back(std::move(file));
  }
  archive.createdAt = platform::ReadText(document, "createdAt", "");
  archive.version = platform::ReadText(document, "version", "");
  archive.machineId = platform::Trim(platform::ReadText(document, "machineId", ""));
  return true;
}

}  // namespace suite
