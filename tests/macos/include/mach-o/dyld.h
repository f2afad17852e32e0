// Stand-in for the macOS SDK's <mach-o/dyld.h>: the one call the app makes,
// declared as Apple documents it (dyld(3)), for the compile check only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies the executable's path into buf and returns 0; when bufsize is too
// small, returns -1 and sets *bufsize to the size needed.
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif
