// Forced in front of every source by the portability build
// (scripts/check-macos.sh): names that glibc and Linux have and Darwin lacks
// become errors wherever our code spells them. The usual C and POSIX headers
// come first, since glibc's own headers declare some of these names and
// poisoning them before would break every file.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// File times: Darwin's names for them stand for glibc's, defined before the
// poisoning so that only a use of the Linux names fails.
#define st_atimespec st_atim
#define st_mtimespec st_mtim
#define st_ctimespec st_ctim
#pragma GCC poison st_atim st_mtim st_ctim
// Descriptors and sockets; the macros go first, as poisoning one that is
// defined only warns.
#undef O_PATH
#undef O_TMPFILE
#undef MSG_NOSIGNAL
#undef SOCK_CLOEXEC
#undef SOCK_NONBLOCK
#pragma GCC poison pipe2 accept4 O_PATH O_TMPFILE MSG_NOSIGNAL SOCK_CLOEXEC SOCK_NONBLOCK
// Linux event and file APIs (Darwin's sendfile takes other arguments).
#pragma GCC poison epoll_create1 inotify_init1 eventfd signalfd timerfd_create memfd_create prctl getrandom sendfile
// glibc extensions.
#pragma GCC poison program_invocation_name strchrnul
