// The input page and its rendering.
#pragma once

#include <string>
#include <string_view>

namespace qwibit {

// The page template (src/ui/page.html, embedded at build time).
extern const std::string_view pageTemplate;

// The page with the saved address written into its script as an HTML-safe
// JSON string literal. Stops the program if the template has no insertion
// point. Main thread, once per start.
std::string pageHTML();

}  // namespace qwibit
