#pragma once
// The editor's own folder in the user's configuration, and making folders
// durably. Standard library and POSIX only.

#include <string>
#include <string_view>

namespace cams {

// `$XDG_CONFIG_HOME/<program>`, or `$HOME/.config/<program>` when
// XDG_CONFIG_HOME is unset, empty or not absolute (the XDG rule); HOME
// falls back to the user's home in the password database.
[[nodiscard]] std::string userConfigFolder(std::string_view program);

// Makes `path` and every missing folder above it (mode 0700, as the XDG
// rule asks for the configuration folder), each synced into its parent
// before the next is made inside it, so that none is lost after a power
// failure. An existing folder (or a link to one) is kept as it is. Throws
// std::runtime_error with a Russian message naming the path that failed.
void makeFolders(const std::string &path);

} // namespace cams
