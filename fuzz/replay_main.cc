// Runs stored inputs through one fuzz target without libFuzzer, so that
// the ordinary build (any compiler) replays the seed corpora and the inputs
// that once failed. Arguments are files or directories of files; every file
// is one input. The process ends non-zero when a directory or file cannot
// be read; a finding ends it the way the target fails (abort, sanitizer
// report).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool Collect(const std::string &path, std::vector<std::string> *files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::perror(path.c_str());
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return true;
  }
  DIR *d = opendir(path.c_str());
  if (!d) {
    std::perror(path.c_str());
    return false;
  }
  std::vector<std::string> found;
  while (dirent *ent = readdir(d)) {
    if (ent->d_name[0] == '.') continue;
    found.push_back(path + "/" + ent->d_name);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  for (const std::string &f : found) {
    if (!Collect(f, files)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!Collect(argv[i], &files)) return 2;
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s FILE|DIR...: no inputs given\n", argv[0]);
    return 2;
  }
  for (const std::string &f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read\n", f.c_str());
      return 2;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", f.c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
