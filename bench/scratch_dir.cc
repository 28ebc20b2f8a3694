/*
 * Makes a uniquely named directory with mkdtemp and ties its lifetime to one object, whose
 * destructor removes the whole tree.
 */
#include "bench/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace quor::bench {

core::Result<ScratchDir> ScratchDir::Create(const std::filesystem::path& parent) {
  const std::string pattern = (parent / "quor-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a null
  // character.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    return core::Error::Format("cannot make a scratch directory in %s: %s", parent.c_str(),
                               std::strerror(errno));
  }
  return ScratchDir(std::filesystem::path(name.data()));
}

ScratchDir::ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from path has an unspecified value; clearing it keeps the old object's destructor from
  // deleting the directory.
  other.path_.clear();
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quor::bench
