// The part of Apple's DNS Service Discovery API (dns_sd.h, in libSystem)
// that the finder and qwibit-phone's announcement use, declared as Apple
// documents it, so that they can be compiled where there is no macOS SDK.
// Not an mDNSResponder: nothing here is ever linked or run.
//
// Availability (macOS), from Apple's documentation: DNSServiceBrowse,
// DNSServiceResolve, DNSServiceRegister, DNSServiceRefDeallocate ... 10.2;
// DNSServiceCreateConnection, DNSServiceGetAddrInfo ......................... 10.5;
// DNSServiceSetDispatchQueue .............................................. 10.7.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#include <dispatch/dispatch.h>

#define DNSSD_API

// Opaque handle: the struct is only declared, so callers can hold and pass the pointer but not
// look inside. The call that starts an operation fills it in, and the caller owns it until
// DNSServiceRefDeallocate.
typedef struct _DNSServiceRef_t* DNSServiceRef;
typedef uint32_t DNSServiceFlags;
typedef uint32_t DNSServiceProtocol;
typedef int32_t DNSServiceErrorType;

// Bits, to be tested with & and not ==. In a browse or address callback a clear Add bit means the
// item went away: 0x3 is an addition with more results queued, 0x1 a removal with more queued.
// ShareConnection goes the other way, from the caller into a call.
enum {
  kDNSServiceFlagsMoreComing = 0x1,
  kDNSServiceFlagsAdd = 0x2,
  kDNSServiceFlagsShareConnection = 0x4000,
};

// Bits too: 0x01 | 0x02 = 0x03 asks for both address families.
enum {
  kDNSServiceProtocol_IPv4 = 0x01,
  kDNSServiceProtocol_IPv6 = 0x02,
};

// Errors are negative and 0 is success. The values lie below -32768, so a 16-bit integer can't
// hold them.
enum {
  kDNSServiceErr_NoError = 0,
  kDNSServiceErr_Unknown = -65537,
  kDNSServiceErr_NoMemory = -65539,
  kDNSServiceErr_NameConflict = -65548,
  kDNSServiceErr_ServiceNotRunning = -65563,
};

#define kDNSServiceInterfaceIndexAny 0

#ifdef __cplusplus
extern "C" {
#endif

// Check errorCode before the other arguments. The name, type and domain are what DNSServiceResolve
// takes to find the host and port of the same instance.
typedef void(DNSSD_API* DNSServiceBrowseReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                               DNSServiceErrorType errorCode, const char* serviceName,
                                               const char* regtype, const char* replyDomain, void* context);

// `port` in network byte order; `txtRecord` the TXT rdata, length-prefixed strings.
typedef void(DNSSD_API* DNSServiceResolveReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                DNSServiceErrorType errorCode, const char* fullname,
                                                const char* hosttarget, uint16_t port, uint16_t txtLen,
                                                const unsigned char* txtRecord, void* context);

// The address's sa_family tells whether to read it as sockaddr_in or sockaddr_in6.
typedef void(DNSSD_API* DNSServiceGetAddrInfoReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                    DNSServiceErrorType errorCode, const char* hostname,
                                                    const struct sockaddr* address, uint32_t ttl, void* context);

// The name can differ from the one asked for, as a conflict may be settled by renaming, so take
// the registered name from here.
typedef void(DNSSD_API* DNSServiceRegisterReply)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                                 DNSServiceErrorType errorCode, const char* name, const char* regtype,
                                                 const char* domain, void* context);

// Makes a parent connection. An operation joins it by starting with a copy of this reference in
// its own sdRef and kDNSServiceFlagsShareConnection set.
DNSServiceErrorType DNSSD_API DNSServiceCreateConnection(DNSServiceRef* sdRef);
// Ends the operation and its callbacks. Releasing a parent connection also invalidates the
// operations that share it, so release those first.
void DNSSD_API DNSServiceRefDeallocate(DNSServiceRef sdRef);
DNSServiceErrorType DNSSD_API DNSServiceSetDispatchQueue(DNSServiceRef service, dispatch_queue_t queue);

// NoError means only that the browse has started; results and later failures arrive in callBack,
// which gets context back unchanged. With ShareConnection sdRef is read as well as written, so it
// must not be uninitialised.
DNSServiceErrorType DNSSD_API DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                               const char* regtype, const char* domain, DNSServiceBrowseReply callBack,
                                               void* context);

DNSServiceErrorType DNSSD_API DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                const char* name, const char* regtype, const char* domain,
                                                DNSServiceResolveReply callBack, void* context);

DNSServiceErrorType DNSSD_API DNSServiceGetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                                    uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                                    const char* hostname, DNSServiceGetAddrInfoReply callBack,
                                                    void* context);

// The port is in network byte order: 8080 is 0x1F90, which a little-endian machine passes as
// 0x901F, so use htons. The service stays announced until its reference is released.
DNSServiceErrorType DNSSD_API DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                 const char* name, const char* regtype, const char* domain,
                                                 const char* host, uint16_t port, uint16_t txtLen,
                                                 const void* txtRecord, DNSServiceRegisterReply callBack,
                                                 void* context);

#ifdef __cplusplus
}
#endif
