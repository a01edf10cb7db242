// The command dispatcher: the framework's command handler hands it every invoke of a page.
// For a name of the live table it reads the arguments by key from the payload, runs the
// body and answers exactly once; for any other name it drops the invoke unanswered and
// returns false (the framework then answers "Command {name} not found").
//
// Synchronous commands of the main lane are read, run and answered inside the call; those of
// another lane move the invoke to that lane of the blocking pool and return at once, the lane
// reading, running and answering in the order the calls came. Asynchronous commands
// move the invoke into a task on the async runtime and return at once; the task reads the
// arguments, awaits the body and answers.
//
// Failures answered to the page: an argument that cannot be read gives
// "invalid args `{key}` for command `{command}`: {reason}" and the body does not run; a
// body's error text is sent unchanged; an exception escaping a body is logged as a panic
// record and answered "internal_error".
//
// The invoke must carry the calling webview's app handle (`Invoke::app`); bodies that take
// the app receive it from there, never from the payload.
//
// Thread-safe: the dispatcher keeps no state but its lanes (created on first use, never
// destroyed). The framework calls it on the main thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/json_text.h"
#include "runtime/async_runtime.h"
#include "app/command_table.h"
#include "framework/invoke.h"
#include "local_ai/model_types.h"
#include "base/result.h"

namespace korvane::app {


// A table of bound commands, looked up by exact name (byte for byte; a name whose length no
// row has is rejected before any comparison).
class CommandTable {
public:
    explicit CommandTable(std::span<const Command> commands);

    const Command* find(std::string_view name) const;
    std::span<const Command> commands() const { return commands_; }

private:
    std::vector<Command> commands_;  // sorted by name length, then name
    std::size_t min_length_ = 0;
    std::size_t max_length_ = 0;
};

// The live table of the program (live_commands()).
const CommandTable& live_table();


// The framework's command handler: dispatches against the live table.
bool dispatch_command(framework::Invoke&& invoke);
// The same against `table`.
bool dispatch_command(framework::Invoke&& invoke, const app::CommandTable& table);

// Argument reading, one function per kind. Each returns the value, or the whole argument
// error text ("invalid args `{key}` for command `{command}`: {reason}").
Result<std::string> read_text(const framework::Invoke& call, std::string_view command, std::string_view key);
Result<bool> read_flag(const framework::Invoke& call, std::string_view command, std::string_view key);
Result<std::uint32_t> read_u32(const framework::Invoke& call, std::string_view command, std::string_view key);
Result<std::int32_t> read_i32(const framework::Invoke& call, std::string_view command, std::string_view key);
Result<double> read_f64(const framework::Invoke& call, std::string_view command, std::string_view key);
Result<std::optional<std::string>> read_optional_text(const framework::Invoke& call, std::string_view command,
                                                      std::string_view key);
Result<std::optional<bool>> read_optional_flag(const framework::Invoke& call, std::string_view command,
                                               std::string_view key);
Result<std::optional<std::uint32_t>> read_optional_u32(const framework::Invoke& call, std::string_view command,
                                                       std::string_view key);
Result<std::optional<double>> read_optional_f64(const framework::Invoke& call, std::string_view command,
                                                std::string_view key);
Result<local_ai::ModelTier> read_model_tier(const framework::Invoke& call, std::string_view command, std::string_view key);
Result<std::optional<local_ai::UpscaleModel>> read_optional_upscale_model(const framework::Invoke& call,
                                                                std::string_view command, std::string_view key);


// ---- Binding a body to a row ------------------------------------------------------------
//
// A body is a plain function whose parameters match the row's arguments in order:
//   App: AppHandle& or std::shared_ptr<AppHandle>     Text: std::string or std::string_view
//   Flag: bool   U32: std::uint32_t   I32: std::int32_t   F64: double
//   optional kinds: std::optional<...> of the same     Tier: ModelTier
//   OptionalUpscaleModel: std::optional<UpscaleModel>
// A synchronous row's body returns Result<T>, T or void; an asynchronous row's body is a
// coroutine returning runtime::Task<Result<T>> or runtime::Task<T>. T is answered as JSON:
// Json as is, text, flags and numbers as such, std::optional as null or the value,
// std::vector as an array, and a record through its `Json to_json(const Record&)`. A
// base::JsonText is handed to the page as the text it holds.

template <std::size_t N>
struct CommandName {
    char text[N]{};
    constexpr CommandName(const char (&s)[N]) {  // NOLINT: implicit so that bind<"name", ...> reads well
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace detail {

template <class P>
struct Param {
    using Value = std::remove_cvref_t<P>;
    using Holder = Value;
};
template <class P>
    requires std::same_as<std::remove_cvref_t<P>, AppHandle>
struct Param<P> {
    using Value = AppHandle;
    using Holder = std::reference_wrapper<AppHandle>;
};
// The text is owned by the caller of the body for as long as the body runs.
template <class P>
    requires std::same_as<std::remove_cvref_t<P>, std::string_view>
struct Param<P> {
    using Value = std::string;
    using Holder = std::string;
};

template <class V>
constexpr bool kind_fits(Kind kind) {
    if constexpr (std::same_as<V, AppHandle> || std::same_as<V, std::shared_ptr<AppHandle>>) return kind == Kind::App;
    else if constexpr (std::same_as<V, std::string>) return kind == Kind::Text;
    else if constexpr (std::same_as<V, bool>) return kind == Kind::Flag;
    else if constexpr (std::same_as<V, std::uint32_t>) return kind == Kind::U32;
    else if constexpr (std::same_as<V, std::int32_t>) return kind == Kind::I32;
    else if constexpr (std::same_as<V, double>) return kind == Kind::F64;
    else if constexpr (std::same_as<V, std::optional<std::string>>) return kind == Kind::OptionalText;
    else if constexpr (std::same_as<V, std::optional<bool>>) return kind == Kind::OptionalFlag;
    else if constexpr (std::same_as<V, std::optional<std::uint32_t>>) return kind == Kind::OptionalU32;
    else if constexpr (std::same_as<V, std::optional<double>>) return kind == Kind::OptionalF64;
    else if constexpr (std::same_as<V, local_ai::ModelTier>) return kind == Kind::Tier;
    else if constexpr (std::same_as<V, std::optional<local_ai::UpscaleModel>>) return kind == Kind::OptionalUpscaleModel;
    else return false;
}

template <class Holder>
Result<Holder> read_param(const framework::Invoke& call, std::string_view command, std::string_view key) {
    if constexpr (std::same_as<Holder, std::reference_wrapper<AppHandle>>) return std::ref(*call.app);
    else if constexpr (std::same_as<Holder, std::shared_ptr<AppHandle>>) return call.app;
    else if constexpr (std::same_as<Holder, std::string>) return read_text(call, command, key);
    else if constexpr (std::same_as<Holder, bool>) return read_flag(call, command, key);
    else if constexpr (std::same_as<Holder, std::uint32_t>) return read_u32(call, command, key);
    else if constexpr (std::same_as<Holder, std::int32_t>) return read_i32(call, command, key);
    else if constexpr (std::same_as<Holder, double>) return read_f64(call, command, key);
    else if constexpr (std::same_as<Holder, std::optional<std::string>>) return read_optional_text(call, command, key);
    else if constexpr (std::same_as<Holder, std::optional<bool>>) return read_optional_flag(call, command, key);
    else if constexpr (std::same_as<Holder, std::optional<std::uint32_t>>) return read_optional_u32(call, command, key);
    else if constexpr (std::same_as<Holder, std::optional<double>>) return read_optional_f64(call, command, key);
    else if constexpr (std::same_as<Holder, local_ai::ModelTier>) return read_model_tier(call, command, key);
    else return read_optional_upscale_model(call, command, key);
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T>
struct IsTask : std::false_type {};
template <class T, class E>
struct IsTask<asio::awaitable<T, E>> : std::true_type {
    using Value = T;
};

template <class F>
struct Body;
template <class R, class... Ps>
struct Body<R (*)(Ps...)> {
    using Return = R;
    using Holders = std::tuple<typename Param<Ps>::Holder...>;
    static constexpr std::size_t arity = sizeof...(Ps);
    static constexpr bool is_async = IsTask<R>::value;
    template <std::size_t... I>
    static constexpr bool fits(const Signature& s, std::index_sequence<I...>) {
        return ((kind_fits<typename Param<Ps>::Value>(s.args[I].kind)) && ...);
    }
};
template <class R, class... Ps>
struct Body<R (*)(Ps...) noexcept> : Body<R (*)(Ps...)> {};

template <class T>
Json to_answer(const T& value);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
Json to_answer(const T& value) {
    if constexpr (std::same_as<T, Json>) {
        return value;
    } else if constexpr (IsOptional<T>::value) {
        return value ? to_answer(*value) : Json(nullptr);
    } else if constexpr (IsVector<T>::value) {
        Json list = Json::array();
        for (const auto& item : value) list.push_back(to_answer(item));
        return list;
    } else if constexpr (requires { { to_json(value) } -> std::same_as<Json>; }) {
        return to_json(value);
    } else {
        static_assert(std::is_arithmetic_v<T> || std::same_as<T, std::string>,
                      "a command result must be Json, text, a flag, a number, an optional, a vector or a "
                      "record with `Json to_json(const Record&)`");
        return Json(value);
    }
}

// These take the responder out of the invoke, so nothing can answer it a second time.
void answer_json(framework::Invoke& call, const Json& value);
void answer_text(framework::Invoke& call, std::string json_text);
void answer_error(framework::Invoke& call, std::string text);
// Logs the exception in flight as a panic record and answers "internal_error" if unanswered.
void answer_panic(framework::Invoke& call);

template <class V>
void answer_value(framework::Invoke& call, V&& value) {
    if constexpr (std::same_as<std::remove_cvref_t<V>, base::JsonText>) answer_text(call, std::move(value.text));
    else answer_json(call, to_answer(value));
}

template <class R>
void answer(framework::Invoke& call, R&& outcome) {
    using T = std::remove_cvref_t<R>;
    if constexpr (IsResult<T>::value) {
        if (!outcome.ok()) return answer_error(call, outcome.take_error());
        if constexpr (std::same_as<T, Status>) answer_json(call, Json(nullptr));
        else answer_value(call, std::move(outcome).value());
    } else {
        answer_value(call, std::forward<R>(outcome));
    }
}

template <const Signature& sig, class Holders, std::size_t... I>
Result<Holders> read_arguments(const framework::Invoke& call, std::index_sequence<I...>) {
    std::tuple<std::optional<std::tuple_element_t<I, Holders>>...> slots;
    std::string error;
    [[maybe_unused]] auto read_one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        auto value = read_param<std::tuple_element_t<J, Holders>>(call, sig.name, sig.args[J].key);
        if (!value.ok()) {
            error = value.take_error();
            return false;
        }
        std::get<J>(slots).emplace(std::move(value).value());
        return true;
    };
    // The first argument that fails, in table order, decides the answer; later ones stay unread.
    if (!(read_one(std::integral_constant<std::size_t, I>{}) && ...)) return err(std::move(error));
    return Holders(std::move(*std::get<I>(slots))...);
}

template <const Signature& sig, auto body>
void run_now(framework::Invoke&& invoke) {
    using B = Body<decltype(body)>;
    framework::Invoke call = std::move(invoke);
    try {
        auto args = read_arguments<sig, typename B::Holders>(call, std::make_index_sequence<B::arity>{});
        if (!args.ok()) return answer_error(call, args.take_error());
        if constexpr (std::is_void_v<typename B::Return>) {
            std::apply(body, std::move(args).value());
            answer_json(call, Json(nullptr));
        } else {
            answer(call, std::apply(body, std::move(args).value()));
        }
    } catch (...) {
        answer_panic(call);
    }
}

// The serial lane of the blocking pool that runs the rows of `lane` (not Main).
runtime::Lane& lane_executor(Lane lane);

template <const Signature& sig, auto body>
void run_on_lane(framework::Invoke&& invoke) {
    asio::post(lane_executor(sig.lane),
               [call = std::move(invoke)]() mutable { run_now<sig, body>(std::move(call)); });
}

template <const Signature& sig, auto body>
runtime::Task<void> run_task(framework::Invoke call) {
    using B = Body<decltype(body)>;
    try {
        auto args = read_arguments<sig, typename B::Holders>(call, std::make_index_sequence<B::arity>{});
        if (!args.ok()) {
            answer_error(call, args.take_error());
            co_return;
        }
        if constexpr (std::is_void_v<typename IsTask<typename B::Return>::Value>) {
            co_await std::apply(body, std::move(args).value());
            answer_json(call, Json(nullptr));
        } else {
            answer(call, co_await std::apply(body, std::move(args).value()));
        }
    } catch (...) {
        answer_panic(call);
    }
}

template <const Signature& sig, auto body>
void run_later(framework::Invoke&& invoke) {
    runtime::spawn(run_task<sig, body>(std::move(invoke)));
}

}  // namespace detail

// Binds `body` to the row `sig` (a constant with static storage, e.g. a row of kSignatures).
template <const Signature& sig, auto body>
constexpr Command bind_signature() {
    using B = detail::Body<decltype(body)>;
    static_assert(B::arity == sig.arg_count, "the body's parameters do not match the row's arguments");
    static_assert(B::fits(sig, std::make_index_sequence<B::arity>{}),
                  "a parameter type of the body does not fit the kind of the row's argument");
    static_assert(B::is_async == is_async(sig.runs),
                  "a synchronous row needs a plain body, an asynchronous row a coroutine body");
    static_assert(!B::is_async || sig.lane == Lane::Main, "an asynchronous row's task decides where it works");
    if constexpr (B::is_async) return Command{&sig, &detail::run_later<sig, body>};
    else if constexpr (sig.lane != Lane::Main) return Command{&sig, &detail::run_on_lane<sig, body>};
    else return Command{&sig, &detail::run_now<sig, body>};
}

// Binds `body` to the row of kSignatures (or kPlatformSignatures) named `name`:
// bind<"cpu_status", &cpu_status>().
template <CommandName name, auto body>
constexpr Command bind() {
    constexpr std::size_t index = signature_index(name.view());
    if constexpr (index < kSignatures.size()) {
        return bind_signature<kSignatures[index], body>();
    } else {
        constexpr std::size_t platform = platform_signature_index(name.view());
        static_assert(platform < kPlatformSignatures.size(), "no row of that name in the signature tables");
        return bind_signature<kPlatformSignatures[platform], body>();
    }
}


}  // namespace korvane::app
