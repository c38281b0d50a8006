#include "platform/background_priority.h"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace {
constexpr int kBackgroundNice = 10;
} // namespace

void lowerCurrentThreadPriority() {
    // On Linux the nice value belongs to each thread, named by its id.
    const id_t self = id_t(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, self);
    if (errno != 0 || current >= kBackgroundNice)
        return;
    setpriority(PRIO_PROCESS, self, kBackgroundNice);
}
