// The catalog against the code that reads it: English and French hold the same
// keys, and every (category, key) the sources look up is in both. The keys in
// use are read from the sources themselves: a category literal followed by a
// key literal ("ERRORS", "INVALID_IDMAC"), and, where a helper takes the key
// as an argument and puts it after a category literal, the key literals its
// callers pass.
#include "localize/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace elvano::localize {
namespace {

namespace stdfs = std::filesystem;

using Key = std::pair<std::string, std::string>;  // category, key

// A helper that forwards one of its arguments as a key: its file, the
// category literal and the parameter name at the forwarding site, and the
// argument callers give the key in.
struct Forwarder {
  const char* file;
  const char* category;
  const char* parameter;
  const char* helper;
  std::size_t argument;
};

constexpr Forwarder kForwarders[] = {
    {"driver/printer.h", "INFO", "key", "Progress", 0},
    {"driver/printer.h", "ERRORS", "message_key", "ServiceFailure", 2},
    {"driver/front.cpp", "FLAGS", "key", "describe", 0},
    {"driver/front.cpp", "ERRORS", "key", "validationFailure", 1},
    {"driver/config_steps.cpp", "ERRORS", "key", "printFileError", 1},
};

struct Source {
  std::string name;  // relative to src/, with forward slashes
  std::string text;
};

// The product's sources: src/ without tests and without the catalog itself.
std::vector<Source> productSources() {
  const stdfs::path root = stdfs::path(ELVANO_SOURCE_DIR) / "src";
  std::vector<Source> sources;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    const stdfs::path& path = entry.path();
    const std::string name = path.lexically_relative(root).generic_string();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h") ||
        name.ends_with("_test.cpp") || name == "localize/catalog.cpp") {
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    sources.push_back({name, std::string(std::istreambuf_iterator<char>(in), {})});
  }
  return sources;
}

std::set<std::string> categories() {
  std::set<std::string> names;
  for (const auto& [category, key] : CatalogKeys("en")) names.insert(category);
  return names;
}

// The arguments of the call whose opening parenthesis is at `open`, split at
// top-level commas and trimmed.
std::vector<std::string> callArguments(const std::string& text, std::size_t open) {
  std::vector<std::string> arguments(1);
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\')
        arguments.back() += text[i++];
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '{' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == '}' || c == ']') && depth-- == 0) {
      break;
    } else if (c == ',' && depth == 0) {
      arguments.emplace_back();
      continue;
    }
    arguments.back() += c;
  }
  for (std::string& argument : arguments) {
    const auto first = argument.find_first_not_of(" \t\r\n");
    const auto last = argument.find_last_not_of(" \t\r\n");
    argument = first == std::string::npos ? "" : argument.substr(first, last - first + 1);
  }
  return arguments;
}

struct UsedKeys {
  std::set<Key> keys;
  std::vector<std::string> problems;  // what the scan could not follow
};

UsedKeys usedKeys() {
  const std::set<std::string> known = categories();
  const std::vector<Source> sources = productSources();
  const std::regex direct(R"re("([A-Z]+)"\s*,\s*"([A-Z][A-Z0-9_]*)")re");
  const std::regex forwarded(R"re("([A-Z]+)"\s*,\s*([a-z_][a-z0-9_]*)\s*[,)}])re");
  const std::regex key_literal(R"re("([A-Z][A-Z0-9_]*)")re");
  UsedKeys used;
  for (const Source& source : sources) {
    for (std::sregex_iterator it(source.text.begin(), source.text.end(), direct), end; it != end;
         ++it) {
      if (known.contains((*it)[1])) used.keys.insert({(*it)[1], (*it)[2]});
    }
    for (std::sregex_iterator it(source.text.begin(), source.text.end(), forwarded), end; it != end;
         ++it) {
      if (!known.contains((*it)[1])) continue;
      const bool listed =
          std::any_of(std::begin(kForwarders), std::end(kForwarders), [&](const Forwarder& f) {
            return source.name == f.file && (*it)[1] == f.category && (*it)[2] == f.parameter;
          });
      if (!listed) {
        used.problems.push_back(source.name + ": key \"" + (*it)[2].str() + "\" after \"" +
                                (*it)[1].str() + "\" comes from a helper not in kForwarders");
      }
    }
  }
  for (const Forwarder& f : kForwarders) {
    const std::regex call("\\b" + std::string(f.helper) + "\\(");
    bool called = false;
    for (const Source& source : sources) {
      for (std::sregex_iterator it(source.text.begin(), source.text.end(), call), end; it != end;
           ++it) {
        const std::size_t open = static_cast<std::size_t>(it->position() + it->length() - 1);
        const std::vector<std::string> arguments = callArguments(source.text, open);
        if (arguments.size() <= f.argument) continue;
        const std::string& argument = arguments[f.argument];
        std::smatch literal;
        if (std::regex_match(argument, literal, key_literal)) {
          used.keys.insert({f.category, literal[1]});
          called = true;
        } else if (argument.find("const ") == std::string::npos) {  // not the declaration
          used.problems.push_back(source.name + ": " + f.helper + " takes a key that is not a " +
                                  "literal: " + argument);
        }
      }
    }
    if (!called) used.problems.push_back(std::string(f.helper) + " is called nowhere with a key");
  }
  return used;
}

TEST(Catalog, EnglishAndFrenchHoldTheSameKeys) {
  const std::vector<Key> en = CatalogKeys("en");
  const std::vector<Key> fr = CatalogKeys("fr");
  ASSERT_FALSE(en.empty());
  std::vector<Key> only_en;
  std::vector<Key> only_fr;
  std::set_difference(en.begin(), en.end(), fr.begin(), fr.end(), std::back_inserter(only_en));
  std::set_difference(fr.begin(), fr.end(), en.begin(), en.end(), std::back_inserter(only_fr));
  for (const auto& [category, key] : only_en)
    ADD_FAILURE() << "only in English: " << category << " " << key;
  for (const auto& [category, key] : only_fr)
    ADD_FAILURE() << "only in French: " << category << " " << key;
}

TEST(Catalog, EveryKeyTheSourcesLookUpIsInEnglishAndFrench) {
  const UsedKeys used = usedKeys();
  for (const std::string& problem : used.problems) ADD_FAILURE() << problem;
  // Far fewer would mean the scan no longer finds the look-ups.
  ASSERT_GT(used.keys.size(), 40u);
  for (const char* language : {"en", "fr"}) {
    for (const auto& [category, key] : used.keys) {
      EXPECT_NE(GetLocalizedStr(language, category, key), kUnknownText)
          << language << " has no " << category << " " << key;
    }
  }
}

}  // namespace
}  // namespace elvano::localize
