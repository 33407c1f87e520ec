#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace common {

// Upper bounds of the files the station and its tools read whole; a larger
// file is refused before it is read, so a wrong or hostile file cannot take
// the memory of a station that tests four modules.
inline constexpr std::uintmax_t kMaxSettingsFile = 1u << 20;  // settings files (and the test-flow file)
inline constexpr std::uintmax_t kMaxRfLogFile = 64u << 20;    // a slot's log with its RF output
inline constexpr std::uintmax_t kMaxImageFile = 16u << 20;    // twice what a module's RAM takes
inline constexpr std::uintmax_t kMaxScenarioFile = 1u << 20;  // emulator scenarios and RF profiles

// The whole file as bytes. A missing or unreadable file, anything but a
// regular file (a directory, FIFO or device: refused before it could block),
// or a file of more than `max_bytes` throws FileError naming the file and
// the reason.
std::string read_file(const std::string& path, std::uintmax_t max_bytes);

// Replaces the file with the bytes, whole, or throws FileError; a path that
// names anything but a regular file is refused, as by read_file.
void write_file(const std::string& path, std::string_view bytes);

// Syncs the folder itself: a file made or renamed in it is on the disk only
// once its entry is. Throws FileError naming the folder.
void sync_folder(const std::filesystem::path& dir);

}  // namespace common
