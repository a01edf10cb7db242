// The one-shot channel: one value from a sender to one receiver. A sender dropped without
// sending closes the channel, and the receiver gets no value. The receiving end is either a
// task that awaits it (runtime::oneshot in async_runtime.h) or a callback (oneshot_then here),
// which needs no runtime and suits a thread of its own, such as the inference worker.
//
// Thread-safe: the two ends may be used from different threads.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvane::runtime {

template <class T>
class OneShotSender;

namespace detail {

template <class T>
struct OneShotState {
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void complete(std::optional<T> value) = 0;
    };

    // Hands the outcome to the waiter, or keeps it for a receiver that has not asked yet.
    void finish(std::optional<T> value) {
        std::unique_ptr<Waiter> waiter;
        {
            std::lock_guard guard(lock);
            if (done) return;
            done = true;
            waiter = std::move(this->waiter);
            if (!waiter) outcome = std::move(value);
        }
        if (waiter) waiter->complete(std::move(value));
    }

    std::mutex lock;
    bool done = false;
    std::optional<T> outcome;
    std::unique_ptr<Waiter> waiter;
};

template <class T>
struct CallbackWaiter final : OneShotState<T>::Waiter {
    explicit CallbackWaiter(std::function<void(std::optional<T>)> f) : deliver(std::move(f)) {}
    void complete(std::optional<T> value) override { deliver(std::move(value)); }
    std::function<void(std::optional<T>)> deliver;
};

template <class T>
OneShotSender<T> make_sender(std::shared_ptr<OneShotState<T>> state);

}  // namespace detail

template <class T>
class OneShotSender {
public:
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneShotSender() { close(); }

    void send(T value) && {
        if (auto state = std::exchange(state_, nullptr)) state->finish(std::move(value));
    }

private:
    friend OneShotSender<T> detail::make_sender<T>(std::shared_ptr<detail::OneShotState<T>> state);
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}
    void close() {
        if (auto state = std::exchange(state_, nullptr)) state->finish(std::nullopt);
    }
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
OneShotSender<T> detail::make_sender(std::shared_ptr<OneShotState<T>> state) {
    return OneShotSender<T>(std::move(state));
}

// A sender whose value goes to `deliver`: the sent value, or nothing when the sender is
// dropped unsent. `deliver` runs exactly once, on the thread that sends or drops, and must not
// throw.
template <class T>
OneShotSender<T> oneshot_then(std::function<void(std::optional<T>)> deliver) {
    auto state = std::make_shared<detail::OneShotState<T>>();
    state->waiter = std::make_unique<detail::CallbackWaiter<T>>(std::move(deliver));
    return detail::make_sender(std::move(state));
}

}  // namespace korvane::runtime
