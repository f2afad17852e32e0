// The phones found on the LAN, offered in the page's address field.
#pragma once

#include "discovery/phone_finder.h"

namespace qwibit {

// Starts `finder` for as long as it lives: from then on the page is given
// the whole list of phones found (phonesFound) each time it changes. Where
// the finder can't start, or stops, the page keeps an empty list and stderr
// gets one line saying why; nothing is shown. `finder` must live as long as
// the page (the app never stops it). Main thread.
void offerFoundPhones(PhoneFinder& finder);

}  // namespace qwibit
