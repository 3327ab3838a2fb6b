#include "suite/backup_manifest.h"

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

}  // namespace

bool DecodeBase64Strict(const std::string& text, std::string& bytes) {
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

bool ReadBackupArchive(const std::string& plaintext, const std::string& appSlug, TBackupArchive& archive,
                       std::string& error) {
  archive = TBackupArchive();
  error.clear();
  json document = json::parse(plaintext, nullptr, false);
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
  for (json& entry : *files) {
    std::string name = EntryName(entry);
    if (name.empty()) continue;
    TArchiveFile file;
    if (!DecodeBase64Strict(platform::Trim(platform::ReadText(entry, "dataBase64", "")), file.bytes)) {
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
  return true;
}

}  // namespace suite
