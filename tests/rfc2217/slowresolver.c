/* Loaded with LD_PRELOAD: a name server that does not answer. Every name that ends in
   ".slow.test" keeps getaddrinfo() for 30 seconds and then fails; every other name goes to
   the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

typedef int (*Lookup)(const char *, const char *, const struct addrinfo *, struct addrinfo **);

int getaddrinfo(
    const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **result)
{
    static const char suffix[] = ".slow.test";
    const size_t length = node ? strlen(node) : 0;
    if (length >= sizeof suffix - 1 && strcmp(node + length - (sizeof suffix - 1), suffix) == 0) {
        sleep(30);
        return EAI_AGAIN;
    }
    Lookup real;
    /* POSIX's way from dlsym()'s object pointer to a function pointer. */
    *(void **)&real = dlsym(RTLD_NEXT, "getaddrinfo");
    return real(node, service, hints, result);
}
