// Preloaded into a program under test (LD_PRELOAD): every thread started through std::thread is
// refused as a process at its thread limit would refuse it (EAGAIN). Threads the libraries start
// themselves (GLib, WebKit) go through, so a window still runs.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <cstring>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

bool started_by_std_thread(void* (*routine)(void*)) {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(routine), &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "libstdc++") != nullptr;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
    if (started_by_std_thread(routine)) return EAGAIN;
    static auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attr, routine, arg);
}
