#pragma once
// Which Apertium modes translate between two languages. Identifiers arrive
// as the host sends them ("fr", "fr-FR", "en_US", "eng", "fra") and are
// compared by their ISO 639-2/3 code; mode names use either form.
#include <optional>
#include <string>
#include <vector>

namespace korvi::translate {

// "fra" for "fr", "fr-FR", "fr_FR", "fra"; empty when ICU knows no such language.
std::string languageCode(const std::string& identifier);

struct Route {
  std::vector<std::string> modeFiles;  // one per leg, in order
};

// The best installed route in modesDirectory: a direct pair, else through
// Catalan, else through Spanish.
std::optional<Route> findInstalledRoute(const std::string& modesDirectory, const std::string& source,
                                        const std::string& target);

// True when Debian packages a route between the two languages (the Catalan
// and Spanish pairs of French and English).
bool debianPackagesRoute(const std::string& source, const std::string& target);

}  // namespace korvi::translate
