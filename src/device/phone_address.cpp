#include "device/phone_address.h"

#include "device/endpoint_url.h"
#include "text/utf8.h"

namespace qwibit {

PhoneAddress phoneAt(std::string_view typed) {
  PhoneAddress phone{std::string(trimSpace(typed)), std::string(), std::string()};
  phone.origin = phoneOrigin(phone.address);
  phone.key = phone.origin ? *phone.origin : "invalid " + phone.address;
  return phone;
}

}  // namespace qwibit
