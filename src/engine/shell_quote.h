#pragma once

#include <string>
#include <string_view>

namespace engine {

// The command shell a plug-in's command line goes through.
enum class Shell { posix, cmd };

// /bin/sh, or cmd.exe on Windows.
Shell plugin_shell();

// `command` with every `name` replaced by `value`, left to right. A value of
// plain characters goes in as it is; any other is quoted for `shell` where it
// lands (outside quotes, inside single or double quotes, after an escape), so
// the shell reads it as literal text and expands, splits or runs none of it.
// For cmd.exe a value holding ", %, ! or a control character cannot be
// quoted: std::invalid_argument.
std::string replace_quoted(std::string_view command, std::string_view name, std::string_view value, Shell shell);

}  // namespace engine
