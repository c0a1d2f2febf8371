/*
 * Works out which installed Apertium mode files translate from one language to another, either
 * directly or through one pivot language. It also works out whether the listed package pairs could
 * provide such a route. Every identifier is first reduced by languageCode() to a three-letter ISO
 * 639 code, so "fr" and "fra" both become "fra".
 */
#include "translate/apertium/routes.h"

#include <unicode/locid.h>

#include <array>
#include <filesystem>
#include <map>

namespace korvi::translate {

namespace {

// The pivots are tried in this order, and the first one that gives both legs wins.
constexpr std::array<const char*, 2> kPivots = {"cat", "spa"};

// Language pairs that Debian's apertium-* packages install (both directions).
constexpr std::array<std::array<const char*, 2>, 4> kDebianPairs = {{
    {"fra", "cat"},  // apertium-fra-cat
    {"eng", "cat"},  // apertium-eng-cat
    {"fra", "spa"},  // apertium-fr-es
    {"eng", "spa"},  // apertium-eng-spa
}};

// Modes installed in the folder, keyed by (source code, target code). Variant
// modes ("cat-eng_US", "eng-cat_valencia") are left out.
std::map<std::pair<std::string, std::string>, std::string> installedModes(const std::string& folder) {
  std::map<std::pair<std::string, std::string>, std::string> modes;
  std::error_code ec;
  // A folder that cannot be read leaves ec set and yields no modes.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".mode") continue;
    std::string stem = entry.path().stem().string();
    size_t dash = stem.find('-');
    // A name like "cat-eng_US" has a '_' after its dash and is skipped, and so is a name like
    // "a-b-c".
    if (dash == std::string::npos || stem.find_first_of("_-", dash + 1) != std::string::npos) continue;
    std::string from = languageCode(stem.substr(0, dash));
    std::string to = languageCode(stem.substr(dash + 1));
    if (from.empty() || to.empty()) continue;
    // emplace keeps the first path for a key, so "fr-es" and "fra-spa" collide, and directory
    // order decides which one stays.
    modes.emplace(std::make_pair(from, to), entry.path().string());
  }
  return modes;
}

}  // namespace

std::string languageCode(const std::string& identifier) {
  icu::Locale locale = icu::Locale::createCanonical(identifier.c_str());
  // An identifier ICU cannot parse gives an empty code, which every caller rejects.
  if (locale.isBogus()) return {};
  std::string code = locale.getISO3Language();
  if (code.empty()) {
    // Already a three-letter code, or one ICU maps no further.
    std::string language = locale.getLanguage();
    if (language.size() == 3) code = language;
  }
  return code;
}

std::optional<Route> findInstalledRoute(const std::string& modesDirectory, const std::string& source,
                                        const std::string& target) {
  std::string from = languageCode(source);
  std::string to = languageCode(target);
  if (from.empty() || to.empty() || from == to) return std::nullopt;
  auto modes = installedModes(modesDirectory);
  // A direct mode is preferred, and otherwise the Route lists both legs' mode paths in order.
  if (auto direct = modes.find({from, to}); direct != modes.end()) return Route{{direct->second}};
  for (const char* pivot : kPivots) {
    auto first = modes.find({from, pivot});
    auto second = modes.find({pivot, to});
    if (first != modes.end() && second != modes.end()) return Route{{first->second, second->second}};
  }
  return std::nullopt;
}

bool debianPackagesRoute(const std::string& source, const std::string& target) {
  std::string from = languageCode(source);
  std::string to = languageCode(target);
  if (from.empty() || to.empty() || from == to) return false;
  auto packaged = [](const std::string& a, const std::string& b) {
    for (const auto& pair : kDebianPairs) {
      if ((a == pair[0] && b == pair[1]) || (a == pair[1] && b == pair[0])) return true;
    }
    return false;
  };
  // The table is symmetric, so eng to fra is found through cat, since both (eng, cat) and (fra,
  // cat) are listed.
  if (packaged(from, to)) return true;
  for (const char* pivot : kPivots) {
    if (packaged(from, pivot) && packaged(pivot, to)) return true;
  }
  return false;
}

}  // namespace korvi::translate
