// A program for the process runner's tests. Each argument is one step:
//   out:TEXT    writes TEXT and a line break to standard output
//   err:TEXT    writes TEXT and a line break to standard error
//   big:N       writes N bytes "x" to standard output
//   sleep:MS    sleeps
//   args        writes every argument in brackets, one a line
//   fds         writes the numbers of its open descriptors above 2
//   child:MS    starts a child (in the same process group) that sleeps MS and
//               then creates the file given by the next step's text
//   exit:N      exits with N
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    std::string value = step.substr(step.find(':') + 1);
    if (step.rfind("out:", 0) == 0) {
      std::printf("%s\n", value.c_str());
      std::fflush(stdout);
    } else if (step.rfind("err:", 0) == 0) {
      std::fprintf(stderr, "%s\n", value.c_str());
      std::fflush(stderr);
    } else if (step.rfind("big:", 0) == 0) {
      std::string chunk(std::strtoul(value.c_str(), nullptr, 10), 'x');
      std::fwrite(chunk.data(), 1, chunk.size(), stdout);
      std::fflush(stdout);
    } else if (step.rfind("sleep:", 0) == 0) {
      usleep(static_cast<useconds_t>(std::atoi(value.c_str())) * 1000);
    } else if (step == "args") {
      for (int k = 1; k < argc; ++k) std::printf("[%s]\n", argv[k]);
      std::fflush(stdout);
    } else if (step == "fds") {
      DIR* dir = opendir("/proc/self/fd");
      int own = dir ? dirfd(dir) : -1;
      while (dirent* e = dir ? readdir(dir) : nullptr) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != own) std::printf("%d\n", fd);
      }
      if (dir) closedir(dir);
      std::printf("end\n");
      std::fflush(stdout);
    } else if (step.rfind("child:", 0) == 0 && i + 1 < argc) {
      const char* marker = argv[++i];
      if (fork() == 0) {
        usleep(static_cast<useconds_t>(std::atoi(value.c_str())) * 1000);
        if (FILE* f = std::fopen(marker, "w")) std::fclose(f);
        _exit(0);
      }
    } else if (step.rfind("exit:", 0) == 0) {
      return std::atoi(value.c_str());
    }
  }
  return 0;
}
