// Lock annotations for clang's thread-safety analysis (-Wthread-safety):
// a lock type is a CAPABILITY, a field says which lock guards it
// (GUARDED_BY), and a function says which lock it must be called with
// (REQUIRES) or must not be (EXCLUDES). The analysis checks them at compile
// time; for every other compiler the macros are empty.
//
// Our locks are recursive and the framework reaches the same lock through
// several names (a filter's own m_cStateLock, a pin's m_pLock), which the
// analysis cannot tell are one; where a function takes a lock through such
// another name, it says so (NO_THREAD_SAFETY_ANALYSIS with a comment), and
// the debug assertion at its top (see critical_section.h) checks the rest.
#pragma once

#if defined(__clang__)
#define VX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VX_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The order in which two locks nest, on the declaration of one of them:
// this lock is taken only before (or only after) the named ones. Checked by
// -Wthread-safety-beta wherever one function visibly holds one and takes the
// other.
#define ACQUIRED_BEFORE(...) VX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VX_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) VX_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VX_THREAD_ANNOTATION(no_thread_safety_analysis)
