#pragma once

#include <optional>
#include <string>

namespace results {

// The SHA-256 of a file's bytes as 64 lower-case hex digits; empty when the
// file cannot be read.
std::optional<std::string> file_sha256(const std::string& path);

}  // namespace results
