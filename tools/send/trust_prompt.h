// How qwibit-send decides about a phone key never seen before: it asks on a
// terminal, refuses without one, and trusts unasked with --trust-new.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "device/device_link.h"

namespace qwibit::send {

// Where the question can be put: a terminal's input and output, or none.
struct Terminal {
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
};

// The link's asker without --trust-new (with it, the link asks nothing). On a
// terminal, the fingerprint and
// "信任这台手机吗？[y/N] " go to `terminal.out` and one line is read from
// `terminal.in`: "y" or "yes" (any case, blanks around) trusts; anything else,
// an empty line or the end of input refuses. With no terminal it refuses at
// once. A refusal's error holds the fingerprint and the --trust line that
// sends anyway.
TrustAsker trustAsker(Terminal terminal);

// How a refusal's error begins; the origin follows, then lines of
// qwibit-send's own making.
inline constexpr std::string_view kUntrustedPrefix = "没有发送：手机 ";

// The refusal's text for `key`.
std::string untrustedText(const NewKey& key);

}  // namespace qwibit::send
