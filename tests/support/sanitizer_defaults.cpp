// Sanitizer support for the test executables (part of aptest_support; empty in other builds).
//
// ThreadSanitizer: GLib's GMutex, GRecMutex, GRWLock and GCond are futex based and live in an
// uninstrumented library, so TSan cannot see the ordering they give. Test code that guards its
// data with them (GST_OBJECT_LOCK in the test elements, a GMutex of its own) would be reported as
// racing with itself. The definitions below interpose those GLib entry points in every test
// executable that links this library: the executable's definition wins over libglib's for every
// caller through the dynamic linker, GStreamer and its plugins included. Each one calls the real
// function and tells TSan about the acquire or release it performs; nothing is suppressed, and
// code that shares data without taking these locks is still reported.
#if defined(__SANITIZE_THREAD__)

#include <dlfcn.h>
#include <glib.h>
#include <sanitizer/tsan_interface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// The next definition of name after this executable's, i.e. libglib's; resolved once.
template <typename Fn>
Fn realGlib(std::atomic<Fn> &cache, const char *name) {
    Fn fn = cache.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        if (fn == nullptr) {
            std::fprintf(stderr, "sanitizer_defaults: %s not found after the executable\n", name);
            std::abort();
        }
        cache.store(fn, std::memory_order_release);
    }
    return fn;
}

// Declares real_NAME, libglib's NAME, with the type glib.h gives it.
#define AP_REAL(name)                                                                          \
    static std::atomic<decltype(&::name)> cache_##name{nullptr};                               \
    const auto real_##name = realGlib(cache_##name, #name)

}  // namespace

extern "C" {

void g_mutex_lock(GMutex *mutex) {
    AP_REAL(g_mutex_lock);
    real_g_mutex_lock(mutex);
    __tsan_acquire(mutex);
}

gboolean g_mutex_trylock(GMutex *mutex) {
    AP_REAL(g_mutex_trylock);
    const gboolean locked = real_g_mutex_trylock(mutex);
    if (locked) __tsan_acquire(mutex);
    return locked;
}

void g_mutex_unlock(GMutex *mutex) {
    AP_REAL(g_mutex_unlock);
    __tsan_release(mutex);
    real_g_mutex_unlock(mutex);
}

void g_rec_mutex_lock(GRecMutex *mutex) {
    AP_REAL(g_rec_mutex_lock);
    real_g_rec_mutex_lock(mutex);
    __tsan_acquire(mutex);
}

gboolean g_rec_mutex_trylock(GRecMutex *mutex) {
    AP_REAL(g_rec_mutex_trylock);
    const gboolean locked = real_g_rec_mutex_trylock(mutex);
    if (locked) __tsan_acquire(mutex);
    return locked;
}

void g_rec_mutex_unlock(GRecMutex *mutex) {
    AP_REAL(g_rec_mutex_unlock);
    __tsan_release(mutex);
    real_g_rec_mutex_unlock(mutex);
}

void g_rw_lock_writer_lock(GRWLock *lock) {
    AP_REAL(g_rw_lock_writer_lock);
    real_g_rw_lock_writer_lock(lock);
    __tsan_acquire(lock);
}

gboolean g_rw_lock_writer_trylock(GRWLock *lock) {
    AP_REAL(g_rw_lock_writer_trylock);
    const gboolean locked = real_g_rw_lock_writer_trylock(lock);
    if (locked) __tsan_acquire(lock);
    return locked;
}

void g_rw_lock_writer_unlock(GRWLock *lock) {
    AP_REAL(g_rw_lock_writer_unlock);
    __tsan_release(lock);
    real_g_rw_lock_writer_unlock(lock);
}

void g_rw_lock_reader_lock(GRWLock *lock) {
    AP_REAL(g_rw_lock_reader_lock);
    real_g_rw_lock_reader_lock(lock);
    __tsan_acquire(lock);
}

gboolean g_rw_lock_reader_trylock(GRWLock *lock) {
    AP_REAL(g_rw_lock_reader_trylock);
    const gboolean locked = real_g_rw_lock_reader_trylock(lock);
    if (locked) __tsan_acquire(lock);
    return locked;
}

void g_rw_lock_reader_unlock(GRWLock *lock) {
    AP_REAL(g_rw_lock_reader_unlock);
    __tsan_release(lock);
    real_g_rw_lock_reader_unlock(lock);
}

// A wait releases the mutex and takes it again before it returns.
void g_cond_wait(GCond *cond, GMutex *mutex) {
    AP_REAL(g_cond_wait);
    __tsan_release(mutex);
    real_g_cond_wait(cond, mutex);
    __tsan_acquire(mutex);
}

gboolean g_cond_wait_until(GCond *cond, GMutex *mutex, gint64 endTime) {
    AP_REAL(g_cond_wait_until);
    __tsan_release(mutex);
    const gboolean signalled = real_g_cond_wait_until(cond, mutex, endTime);
    __tsan_acquire(mutex);
    return signalled;
}

}  // extern "C"

#endif  // __SANITIZE_THREAD__
