#pragma once
// One-line JSON output shared by both services: compact, UTF-8 (invalid
// sequences replaced, never an exception), written whole with its 0x0A.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvi {

using Json = nlohmann::json;

// Compact serialisation followed by 0x0A.
std::string jsonLine(const Json& message);

// Writes the bytes to fd in full, waiting while a non-blocking descriptor is
// full; lines from several threads never interleave. Returns false when the
// descriptor refuses the bytes (the reader went away).
bool writeWhole(int fd, std::string_view bytes);

// Exit status of a service whose standard output refused a line: the same as
// at the end of input, since a host that stops reading is going away.
inline constexpr int kOutputGoneStatus = 0;

// jsonLine + writeWhole to standard output. When standard output refuses the
// line (the host closed its end), the process ends at once with
// kOutputGoneStatus, finishing nothing else.
void emitLine(const Json& message);

// Parses one request line. Returns a discarded value when the bytes are not
// JSON (invalid UTF-8 included) or nest deeper than 512 levels; never throws.
Json parseLine(std::string_view bytes);

}  // namespace korvi
