/* The shells' message entry, as plain C so that any shell can include it. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the NUL-terminated UTF-8 message, hands it to the connected
   keyboard's queues and returns at once. Main thread; the caller may free
   `message` as soon as it returns. A null message reads as the empty text. */
void handleDarwinMessage(const char* message);

#ifdef __cplusplus
}
#endif
