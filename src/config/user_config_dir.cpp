/*
 * Finds the settings folder from environment variables and tidies the path by text alone, without
 * asking the file system. appConfigDir builds on userConfigDir and passes its error on; cleanPath
 * serves other files' paths too.
 */
#include "config/user_config_dir.h"

#include <cstdlib>
#include <vector>

namespace qwibit {
namespace {

// An unset variable and an empty one look the same to the callers, so both lead to the fallback or
// the error.
std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

Result<std::string> userConfigDir() {
#ifdef __APPLE__
  const std::string home = envOrEmpty("HOME");
  if (home.empty()) return fail("$HOME is not defined");
  return home + "/Library/Application Support";
#else
  const std::string xdg = envOrEmpty("XDG_CONFIG_HOME");
  if (!xdg.empty()) return xdg;
  const std::string home = envOrEmpty("HOME");
  if (home.empty()) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
#endif
}

Result<std::string> appConfigDir() {
  auto base = userConfigDir();
  if (!base) return fail(base.error());
  return cleanPath(*base + "/devadedozavure");
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The end of the path counts as a separator, so the last element is handled here too.
  // "/a/./b/../c/" pushes a and b, drops b at "..", pushes c and gives "/a/c".
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view elem = path.substr(i, j - i);
    if (elem.empty() || elem == ".") {
      // dropped
    } else if (elem == "..") {
      // A kept ".." can't be cancelled by another: "../../a" stays as it is, while "/../a" becomes
      // "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);  // a relative path may climb above its start
      }
    } else {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

}  // namespace qwibit
