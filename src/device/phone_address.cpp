/*
 * Reads typed text into a phone's address, origin, base and key.
 */
#include "device/phone_address.h"

#include "device/endpoint_url.h"
#include "text/utf8.h"

namespace qwibit {

PhoneAddress phoneAt(std::string_view typed) {
  PhoneAddress phone{std::string(trimSpace(typed)), std::string(), std::string(), std::string()};
  if (auto target = phoneTarget(phone.address)) {
    phone.origin = std::move(target->origin);
    phone.base = std::move(target->base);
  } else {
    phone.origin = fail(std::move(target.error()));
  }
  // Two different unusable addresses keep separate keys, since the trimmed text is part of each.
  phone.key = phone.origin ? *phone.origin : "invalid " + phone.address;
  return phone;
}

}  // namespace qwibit
