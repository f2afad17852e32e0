// The input page and its rendering.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "config/address_store.h"

namespace qwibit {

// The page template (src/ui/page.html, embedded at build time). Its one
// insertion point is kInitialIPPlaceholder.
extern const std::string_view pageTemplate;

inline constexpr std::string_view kInitialIPPlaceholder = "{{.InitialIP}}";

// The address the page starts with: the store's. One that can't be read (a
// FIFO, a device, a file over 4 KiB, no permission...) counts as none, and
// the error is printed on stderr as one line. Main thread, once per start.
std::string startingAddress(AddressStore& store);

// The page with `savedAddress` written into its script as an HTML-safe JSON
// string literal. Stops the program if the template has no insertion point.
// Main thread, once per start.
std::string pageHTML(std::string_view savedAddress);

// pageHTML(savedAddress) with `script` run once the page's own script has
// run, before the page takes any input: a page made again after its web
// process ended, told what the one before showed (restorePageScript).
// `script` must hold no "<" (so that it can't end its script element).
// Any thread.
std::string pageHTMLWith(std::string_view savedAddress, std::string_view script);

// `tmpl` with its insertion point replaced by `literal`, every other byte
// unchanged. Fails unless the insertion point is the template's one and only
// "{{".
Result<std::string> renderPage(std::string_view tmpl, std::string_view literal);

}  // namespace qwibit
