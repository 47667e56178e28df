#pragma once
// Clang's thread-safety attributes, named for this program: a member declared `TM_GUARDED_BY(mu_)`
// may only be touched while `mu_` is held, a function declared `TM_REQUIRES(mu_)` may only be called
// with it held, and the compiler says so (`-Wthread-safety`, on as errors in every clang build) where
// a path misses it. Under GCC the macros are empty. The mutex they name is `util::Mutex`
// (util/mutex.hpp): std::mutex carries no attributes in GCC's standard library.
#if defined(__clang__)
#define TM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TM_THREAD_ANNOTATION(x)
#endif

#define TM_CAPABILITY(x) TM_THREAD_ANNOTATION(capability(x))
#define TM_SCOPED_CAPABILITY TM_THREAD_ANNOTATION(scoped_lockable)
// The member may only be read or written with the named mutex held.
#define TM_GUARDED_BY(x) TM_THREAD_ANNOTATION(guarded_by(x))
// What the pointer points at may only be touched with the named mutex held.
#define TM_PT_GUARDED_BY(x) TM_THREAD_ANNOTATION(pt_guarded_by(x))
// The function is called with the named mutexes held and leaves them held.
#define TM_REQUIRES(...) TM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the named mutexes itself: a caller must not hold them.
#define TM_EXCLUDES(...) TM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The same for a hold shared with other readers (util::SharedMutex).
#define TM_REQUIRES_SHARED(...) TM_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define TM_ACQUIRE(...) TM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TM_ACQUIRE_SHARED(...) TM_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TM_RELEASE(...) TM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TM_RELEASE_SHARED(...) TM_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// Lets go of a hold either shared or alone (the destructor of a scoped lock that may hold either).
#define TM_RELEASE_GENERIC(...) TM_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TM_TRY_ACQUIRE(...) TM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TM_ASSERT_CAPABILITY(x) TM_THREAD_ANNOTATION(assert_capability(x))
#define TM_RETURN_CAPABILITY(x) TM_THREAD_ANNOTATION(lock_returned(x))
#define TM_ACQUIRED_AFTER(...) TM_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// For the rare function whose locking the analysis cannot follow; say why beside it.
#define TM_NO_THREAD_SAFETY_ANALYSIS TM_THREAD_ANNOTATION(no_thread_safety_analysis)
