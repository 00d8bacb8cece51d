// What a directory tree holds, as a set of lines that compare before and
// after a run: for tests that check that nothing outside a tree was touched.
// Plain standard C++, so that the tests of every layer may use it.
#ifndef QF_TESTS_SUPPORT_TREECONTENTS_H_
#define QF_TESTS_SUPPORT_TREECONTENTS_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

namespace testkit {

// Every entry below dir, links as links ("name -> target"), a regular
// file with its bytes after it ("name: bytes") when bytes is set; empty
// when dir cannot be read.
inline std::set<std::string> TreeContents(const std::string &dir,
                                          bool bytes = true) {
  namespace fs = std::filesystem;
  std::set<std::string> found;
  std::error_code ec;
  for (const auto &entry : fs::recursive_directory_iterator(dir, ec)) {
    std::string line = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) {
      line += " -> " + fs::read_symlink(entry.path()).string();
    } else if (bytes && entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      line += ": " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    found.insert(line);
  }
  return found;
}

}  // namespace testkit

#endif  // QF_TESTS_SUPPORT_TREECONTENTS_H_
