#pragma once
// co_await resultOrOwnerGone(future, owner): waits on the owner's thread for the future, or for
// the owner to be destroyed, whichever comes first. A task of a project that closes (or of one
// still open when the program ends, when no event loop runs any more to resume it) must not
// stay suspended: its frame would never be freed. Gives the result (true for a QFuture<void>),
// or none when the owner went first; rethrows what the work threw.
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>

template <class T> class ResultOrOwnerGone {
public:
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;

    ResultOrOwnerGone(QFuture<T> future, QObject* owner)
        : m_future(std::move(future)), m_owner(owner) {}

    bool await_ready() const { return !m_owner || m_future.isFinished(); }

    void await_suspend(std::coroutine_handle<> handle) {
        // A child of the owner, so it goes with it; it is still there while `destroyed` runs.
        auto* watcher = new QFutureWatcher<T>(m_owner);
        auto resumed = std::make_shared<bool>(false);
        const auto resume = [handle, watcher, resumed] {
            if (*resumed)
                return;
            *resumed = true;
            watcher->disconnect();
            watcher->deleteLater();
            handle.resume();
        };
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, resume);
        QObject::connect(m_owner, &QObject::destroyed, watcher, resume);
        watcher->setFuture(m_future);
    }

    std::optional<Result> await_resume() {
        if (!m_owner || !m_future.isFinished())
            return std::nullopt;
        if constexpr (std::is_void_v<T>) {
            m_future.waitForFinished(); // finished: rethrows what the work threw, if anything
            return true;
        } else {
            return m_future.result();
        }
    }

private:
    QFuture<T> m_future;
    QPointer<QObject> m_owner;
};

template <class T> ResultOrOwnerGone<T> resultOrOwnerGone(QFuture<T> future, QObject* owner) {
    return ResultOrOwnerGone<T>(std::move(future), owner);
}

// co_await sleepOrOwnerGone(ms, owner): resumes on the owner's thread after `ms`, or at once when
// the owner is destroyed first, so a task paced by a timer is never left suspended at exit.
class SleepOrOwnerGone {
public:
    SleepOrOwnerGone(int ms, QObject* owner) : m_ms(ms), m_owner(owner) {}

    bool await_ready() const { return !m_owner; }

    void await_suspend(std::coroutine_handle<> handle) {
        auto* timer = new QTimer(m_owner);
        timer->setSingleShot(true);
        auto resumed = std::make_shared<bool>(false);
        const auto resume = [handle, timer, resumed] {
            if (*resumed)
                return;
            *resumed = true;
            timer->disconnect();
            timer->deleteLater();
            handle.resume();
        };
        QObject::connect(timer, &QTimer::timeout, timer, resume);
        QObject::connect(m_owner, &QObject::destroyed, timer, resume);
        timer->start(m_ms);
    }

    void await_resume() const {}

private:
    int m_ms;
    QPointer<QObject> m_owner;
};

inline SleepOrOwnerGone sleepOrOwnerGone(int ms, QObject* owner) {
    return SleepOrOwnerGone(ms, owner);
}
