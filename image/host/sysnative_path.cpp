#include "image/host/sysnative_path.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool HasDrive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  const char letter = static_cast<char>(path[0] | 0x20);
  return letter >= 'a' && letter <= 'z';
}

bool SameDrive(std::string_view a, std::string_view b) {
  return HasDrive(a) && HasDrive(b) && (a[0] | 0x20) == (b[0] | 0x20);
}

// A drive and its root (C:\), or a share (\\host\share).
bool IsAbsolute(std::string_view path) {
  return (HasDrive(path) && path.size() > 2 && IsSeparator(path[2])) ||
         (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
}

// The path's parts between separators, without the empty ones.
std::vector<std::string_view> Parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    if (i > begin) parts.push_back(path.substr(begin, i - begin));
    begin = i + 1;
  }
  return parts;
}

// A path's parts, the first `root` of them its root: the drive, or the host
// and the share, which ".." never leaves.
struct PathParts {
  std::vector<std::string_view> parts;
  std::size_t root = 0;
};

PathParts PartsOfAbsolute(std::string_view absolute) {
  return {Parts(absolute), HasDrive(absolute) ? std::size_t{1} : std::size_t{2}};
}

// `path` made absolute against `current_folder`, as Windows makes it; "."
// and ".." are left in.
PathParts MakeAbsolute(std::string_view path, std::string_view current_folder) {
  if (IsAbsolute(path)) return PartsOfAbsolute(path);
  PathParts absolute = PartsOfAbsolute(current_folder);
  std::string_view rest = path;
  if (!path.empty() && IsSeparator(path[0])) {
    // \Windows\x.dll: from the root of the current folder's drive or share.
    absolute.parts.resize(std::min(absolute.parts.size(), absolute.root));
  } else if (HasDrive(path)) {
    rest = path.substr(2);
    // C:x.dll on another drive than the current folder's: from that drive's
    // root, for want of that drive's own current folder.
    if (!SameDrive(path, current_folder)) absolute = {{path.substr(0, 2)}, 1};
  }
  for (std::string_view part : Parts(rest)) absolute.parts.push_back(part);
  return absolute;
}

bool IsSysnative(std::string_view part) {
  constexpr std::string_view kName = "sysnative";
  return part.size() == kName.size() && std::equal(part.begin(), part.end(), kName.begin(),
                                                   [](char a, char b) { return (a | 0x20) == b; });
}

}  // namespace

bool NamesSysnativeFolder(std::string_view path, std::string_view current_folder) {
  // After \\?\ the rest goes to the file system as it stands: no current
  // folder, no "." or "..". Its first part is the drive (or UNC).
  constexpr std::string_view kVerbatim = "\\\\?\\";
  const bool verbatim = path.starts_with(kVerbatim);
  const PathParts absolute = verbatim ? PathParts{Parts(path.substr(kVerbatim.size())), 1}
                                      : MakeAbsolute(path, current_folder);
  std::vector<std::string_view> parts;
  for (std::string_view part : absolute.parts) {
    if (!verbatim && part == ".") continue;
    if (!verbatim && part == "..") {
      if (parts.size() > absolute.root) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // Every part past the root is a folder but the last, unless the path ends
  // in a separator: then it names a folder too.
  const bool ends_in_folder = !path.empty() && IsSeparator(path.back());
  const std::size_t end = ends_in_folder || parts.empty() ? parts.size() : parts.size() - 1;
  for (std::size_t i = absolute.root; i < end; ++i) {
    if (IsSysnative(parts[i])) return true;
  }
  return false;
}
