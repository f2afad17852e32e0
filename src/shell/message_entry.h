/* The macOS shell's message entry, as plain C: the script message handler
   passes each message the page posts through it to the sink that runApp was
   given. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Hands the NUL-terminated UTF-8 JSON text to the running app's sink and
   returns at once; the caller may free `message` as soon as it returns. A
   null message reads as the empty text. Main thread. */
void handleDarwinMessage(const char* message);

#ifdef __cplusplus
}
#endif
