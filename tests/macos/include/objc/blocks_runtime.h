// GNUstep's Foundation includes this header of the libobjc2 runtime when the
// compiler supports blocks; Debian's GNUstep is built on GCC's runtime, which
// has none. These are the two calls it declares.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
void* _Block_copy(const void* block);
void _Block_release(const void* block);
#ifdef __cplusplus
}
#endif
