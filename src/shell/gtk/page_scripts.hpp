#pragma once

#include <string_view>

// The page-side scripts of the bridge and of the native components, compiled in from
// their .js files; each is followed by a NUL, so data() is a C string.
namespace vantle::shell::gtk::scripts {

extern const std::string_view BRIDGE_WORLD_JS;
extern const std::string_view BRIDGE_PAGE_JS;
extern const std::string_view COMPONENTS_JS;

}  // namespace vantle::shell::gtk::scripts
