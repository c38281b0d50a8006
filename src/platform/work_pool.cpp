#include "platform/work_pool.h"

namespace {

// At exit, work not yet started is dropped (its results would have nowhere to go) and
// running work finishes.
class WorkPool {
public:
    ~WorkPool() {
        m_pool.clear();
        m_pool.waitForDone();
    }
    QThreadPool* get() { return &m_pool; }

private:
    QThreadPool m_pool;
};

} // namespace

QThreadPool* workPool() {
    static WorkPool pool;
    return pool.get();
}
