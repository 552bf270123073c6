/*
 * Derives the program's data folder and the legacy file paths from two environment variables,
 * computing them once on first use and caching the result. JoinPath joins the non-empty elements
 * with '/' and normalises the result through cleanPath. ComputeDataPaths depends only on its
 * arguments; fixedPaths reads the environment once and serves the getters.
 */
#include "globals/globals.h"

#include <vector>

#include "platform/env.h"

namespace elvano::globals {
namespace {

// Only '/' separates elements; a backslash stays inside its element.
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  // In a relative path, ".." that cannot cancel an element is kept: "a/../../b" gives "../b". In a
  // rooted path it is dropped: "/../x" gives "/x".
  std::size_t leading_ups = 0;  // ".." elements that cannot be removed
  std::size_t pos = 0;
  // The `<=` lets the last element be read; a trailing slash yields an empty element, which is
  // skipped.
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > leading_ups) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++leading_ups;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

const DataPaths& fixedPaths() {
  // Function-local static: the environment is read only once, so later changes to it are ignored.
  static const DataPaths paths = ComputeDataPaths(platform::GetEnv("PROGRAMDATA").value_or(""),
                                                  platform::GetEnv("ALLUSERSPROFILE").value_or(""));
  return paths;
}

}  // namespace

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (any) joined += '/';
    joined += element;
    any = true;
  }
  // All elements empty gives "" rather than ".".
  return any ? cleanPath(joined) : std::string();
}

DataPaths ComputeDataPaths(std::string_view programdata, std::string_view allusersprofile) {
  // With both variables empty, the base is "Application Data", which is a relative path.
  const std::string base = programdata.empty() ? JoinPath({allusersprofile, "Application Data"})
                                               : std::string(programdata);
  DataPaths paths;
  paths.data_dir = JoinPath({base, "Elvanosafe"});
  paths.legacy_auth_file = JoinPath({paths.data_dir, kLegacyFolder, kLegacyAuthFile});
  paths.legacy_private_key = JoinPath({paths.data_dir, kLegacyFolder, kLegacyPrivateKeyFile});
  paths.legacy_public_key = JoinPath({paths.data_dir, kLegacyFolder, kLegacyPublicKeyFile});
  paths.legacy_backup_config = JoinPath({paths.data_dir, kLegacyFolder, kLegacyBackupConfigFile});
  return paths;
}

// Calling this forces the environment to be read now rather than at the first getter.
void InitDataDir() { fixedPaths(); }

const std::string& GetDataDir() { return fixedPaths().data_dir; }
const std::string& GetLegacyAuthFilePath() { return fixedPaths().legacy_auth_file; }
const std::string& GetLegacyPrivateKeyPath() { return fixedPaths().legacy_private_key; }
const std::string& GetLegacyPublicKeyPath() { return fixedPaths().legacy_public_key; }
const std::string& GetLegacyBackupConfigFilePath() { return fixedPaths().legacy_backup_config; }

}  // namespace elvano::globals
