#include "updater/update_state.h"

#include <mutex>

#include "base/log.h"
#include "updater/handshake.h"

namespace korvane::updater {

namespace {

template <class Value>
struct Guarded {
    std::mutex lock;
    Value value;
};

// Never destroyed: a download task may still clear the registry while the process exits.
Guarded<std::optional<ReadyInstaller>>& update_state() {
    static auto* state = new Guarded<std::optional<ReadyInstaller>>;
    return *state;
}
Guarded<std::optional<runtime::CancellationToken>>& registry() {
    static auto* state = new Guarded<std::optional<runtime::CancellationToken>>;
    return *state;
}

// Runs `fn` on the value under its lock. A lock cannot be left poisoned here; an exception
// thrown while it is held is what comes closest, and is answered the same way.
template <class Value, class Fn>
auto with_lock(Guarded<Value>& guarded, const char* poisoned, Fn fn) -> decltype(fn(guarded.value)) {
    try {
        std::lock_guard guard(guarded.lock);
        return fn(guarded.value);
    } catch (...) {
        KLOG_ERROR(kLogTarget, "{}", poisoned);
        return err("internal_error");
    }
}

constexpr const char* kStatePoisoned = "update state lock poisoned";
constexpr const char* kRegistryPoisoned = "download registry lock poisoned";

}  // namespace

Result<std::optional<ReadyInstaller>> ready_installer() {
    return with_lock(update_state(), kStatePoisoned,
                     [](std::optional<ReadyInstaller>& state) -> Result<std::optional<ReadyInstaller>> { return state; });
}

Status set_ready_installer(ReadyInstaller installer) {
    return with_lock(update_state(), kStatePoisoned, [&](std::optional<ReadyInstaller>& state) -> Status {
        state = std::move(installer);
        return {};
    });
}

Status register_update_download(const runtime::CancellationToken& token) {
    return with_lock(registry(), kRegistryPoisoned, [&](std::optional<runtime::CancellationToken>& slot) -> Status {
        if (slot) return err("busy");
        slot = token;
        return {};
    });
}

Status clear_update_download() {
    return with_lock(registry(), kRegistryPoisoned, [](std::optional<runtime::CancellationToken>& slot) -> Status {
        slot.reset();
        return {};
    });
}

Status cancel_app_update_download() {
    // The token's callbacks (waking the transfer and the wait) run outside the lock.
    auto token = with_lock(registry(), kRegistryPoisoned,
                           [](std::optional<runtime::CancellationToken>& slot) -> Result<runtime::CancellationToken> {
                               if (!slot) return err("not_in_progress");
                               return *slot;
                           });
    if (!token) return err(token.take_error());
    token->cancel();
    return {};
}

}  // namespace korvane::updater
