// Owners of Avahi's C handles, for the finder and the reference receiver's
// announcement.
#pragma once

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <string>

#include "common/handle.h"

namespace qwibit {

// Free the client before the poll it runs on, and stop the poll's thread
// before either.
using AvahiPollHandle = Handle<AvahiThreadedPoll, avahi_threaded_poll_free>;
using AvahiClientHandle = Handle<AvahiClient, avahi_client_free>;

// Avahi's text for an error code, e.g. "Daemon not running".
inline std::string avahiError(int code) { return avahi_strerror(code); }

}  // namespace qwibit
