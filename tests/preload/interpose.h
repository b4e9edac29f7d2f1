#ifndef ZARN_PRELOAD_INTERPOSE_H
#define ZARN_PRELOAD_INTERPOSE_H

// What the test-only preload libraries share: the definition they stand in
// front of, and the mode argument of the open calls.
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

// Internal linkage throughout: two preloads built from this header must not
// share one instance of real(), or RTLD_NEXT would be taken relative to the
// other library and lead back into this one.
namespace interpose
{
namespace
{
// The next definition of name after this library: the C library's, or a
// sanitizer's interceptor placed in front of it.
template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The mode of an open call, present only with O_CREAT or O_TMPFILE.
inline mode_t modeArgument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}
}  // namespace
}  // namespace interpose

#endif
