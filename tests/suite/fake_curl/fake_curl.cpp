// A stand-in for curl that records how it was called: every argument, and
// for every argument of the form "@path" the file's mode and contents as
// they were while it ran. It then prints FAKE_CURL_STDOUT and exits with
// FAKE_CURL_EXIT (0 when unset).
//
// The record goes to the file named by FAKE_CURL_LOG, one item a line,
// fields separated by tabs, every byte below 0x20, "%" and 0x7f written as
// "%XX":
//   arg <text>
//   file <path> <octal mode> <contents>
//   missing <path>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == '%' || c == 0x7f) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* logPath = std::getenv("FAKE_CURL_LOG");
  if (logPath && *logPath) {
    std::ofstream log(logPath, std::ios::binary | std::ios::app);
    for (int i = 1; i < argc; ++i) log << "arg\t" << Escape(argv[i]) << "\n";
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg.size() < 2 || arg[0] != '@') continue;
      std::string path = arg.substr(1);
      struct stat st {};
      std::ifstream in(path, std::ios::binary);
      if (stat(path.c_str(), &st) != 0 || !in) {
        log << "missing\t" << Escape(path) << "\n";
        continue;
      }
      std::ostringstream content;
      content << in.rdbuf();
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
      log << "file\t" << Escape(path) << "\t" << mode << "\t" << Escape(content.str()) << "\n";
    }
  }
  if (const char* out = std::getenv("FAKE_CURL_STDOUT")) std::fputs(out, stdout);
  const char* code = std::getenv("FAKE_CURL_EXIT");
  return code ? std::atoi(code) : 0;
}
