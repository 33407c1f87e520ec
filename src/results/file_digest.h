#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace results {

// The SHA-256 of a file's bytes as 64 lower-case hex digits; empty when the
// file cannot be read.
std::optional<std::string> file_sha256(const std::string& path);
// The same for bytes in memory: what a file will hold once written.
std::string text_sha256(std::string_view bytes);

}  // namespace results
