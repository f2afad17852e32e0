// The UI action message reader on any bytes: it must not crash, every field it
// returns is valid UTF-8, every error text is too, and writing the fields back
// as a message reads them back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "actions/message_reader.h"
#include "text/json_escape.h"
#include "text/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qwibit;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Result<uiAction> read = readUIAction(input);
  if (!read) {
    check(!read.error().text.empty() && isValidUtf8(read.error().text));
    return 0;
  }
  check(isValidUtf8(read->Action) && isValidUtf8(read->IP) && isValidUtf8(read->Text));

  const std::string again = "{\"text\":" + jsonQuote(read->Text) + ",\"ip\":" + jsonQuote(read->IP) +
                            ",\"action\":" + jsonQuote(read->Action) + "}";
  const Result<uiAction> reread = readUIAction(again);
  check(reread.has_value());
  check(reread->Action == read->Action && reread->IP == read->IP && reread->Text == read->Text);
  return 0;
}
