#pragma once

#include <string_view>

namespace vantle::support {

// The label of the program's one window: the access rules admit calls from it, dialogs
// are modal to it, and the tray and the shortcut show and hide it.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

}  // namespace vantle::support
