#pragma once

#include <string>
#include <string_view>

namespace vantle::policy {

// The rules of a WebKit content filter for the main window: every top-frame web document is
// refused before its request leaves, except the application's origin and each sign-in page
// that classify_url admits, built from the same tables. A refused address still reaches the
// navigation hook, which sends an outside one to the system browser.
std::string main_frame_filter_rules();

// `text` as a content filter's regular expression that matches it literally.
std::string filter_literal(std::string_view text);

}  // namespace vantle::policy
