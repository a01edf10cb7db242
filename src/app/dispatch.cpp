/*
 * Finds the row for an invoke's command name and hands the invoke over to that row's function,
 * which uses the readers and answer helpers below. A reader locates a key in the JSON payload,
 * then passes the value to a converter that yields a typed value or the reason it cannot; failures
 * come back as invalid-argument texts naming the command and key. The answer helpers take the
 * responder out of the invoke and resolve or reject it. The sorted live table and the lanes are
 * shared state, built once on first use and kept from then on.
 */
#include "app/dispatch.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace korvane::app {


namespace {

// Orders names by length first and by bytes within one length, so "save_logs" (9) comes before
// "cpu_status" (10) although c sorts before s. Sorting and searching must both use this order, or
// the binary search would miss rows.
bool shorter_or_before(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

// Copies the rows but not their signatures, so the signatures must be non-null and outlive the
// table.
CommandTable::CommandTable(std::span<const Command> commands) : commands_(commands.begin(), commands.end()) {
    std::sort(commands_.begin(), commands_.end(), [](const Command& a, const Command& b) {
        return shorter_or_before(a.signature->name, b.signature->name);
    });
    // Length is the leading sort key, so the first and last rows hold the shortest and longest
    // names.
    if (!commands_.empty()) {
        min_length_ = commands_.front().signature->name.size();
        max_length_ = commands_.back().signature->name.size();
    }
}

// Returns a pointer into this table's own rows, or nullptr for an unknown name. The length bounds
// turn away names that cannot match before any text is compared.
const Command* CommandTable::find(std::string_view name) const {
    if (commands_.empty() || name.size() < min_length_ || name.size() > max_length_) return nullptr;
    auto it = std::lower_bound(commands_.begin(), commands_.end(), name, [](const Command& c, std::string_view n) {
        return shorter_or_before(c.signature->name, n);
    });
    // The search stops at the first row not ordered before the name, which may be a different name
    // or the end, so equality still has to be checked.
    if (it == commands_.end() || it->signature->name != name) return nullptr;
    return &*it;
}

// The table is sorted on the first call; the language makes that initialisation happen once even
// when threads race to it.
const CommandTable& live_table() {
    static const CommandTable table(live_commands());
    return table;
}


bool dispatch_command(framework::Invoke&& invoke) { return dispatch_command(std::move(invoke), app::live_table()); }

// Takes the invoke over in both outcomes, so the caller must not use it afterwards, even when the
// result is false.
bool dispatch_command(framework::Invoke&& invoke, const app::CommandTable& table) {
    const app::Command* command = table.find(invoke.command);
    if (command == nullptr) {
        // Dropped unanswered: the framework answers unknown names itself.
        framework::Invoke dropped = std::move(invoke);
        return false;
    }
    // True means that a row took the call, not that it succeeded: an asynchronous row may answer
    // after this returns.
    command->run(std::move(invoke));
    return true;
}

// ---- Argument reading --------------------------------------------------------------------

namespace {

// A string value as it appears in a mismatch description: short ones quoted, long ones (an
// image sent where a number belongs) only by their size.
std::string quoted(const std::string& s) {
    // The limit counts bytes, not characters: a 32-byte string is still shown, one of 33 bytes is
    // described by its size.
    constexpr std::size_t kShown = 32;
    if (s.size() > kShown) return fmt::format("a string of {} bytes", s.size());
    return base::dump_json(Json(s));
}

// Scalars are shown with their value, while objects and arrays are named by kind alone, which
// keeps a large payload out of the error text.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("the boolean {}", v.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return fmt::format("the integer {}", v.dump());
        case Json::value_t::number_float: return fmt::format("the number {}", v.dump());
        case Json::value_t::string: return fmt::format("the string {}", quoted(v.get_ref<const std::string&>()));
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        case Json::value_t::binary:
        case Json::value_t::discarded: break;
    }
    return "an unsupported value";
}

// For a flag sent as 1 this gives "invalid type: expected a boolean, found the integer 1".
std::string mismatch(std::string_view expected, const Json& v) {
    return fmt::format("invalid type: expected {}, found {}", expected, describe(v));
}

// Where the key's value is: an error for a bytes payload, nullptr for a missing key.
Result<const Json*> locate(const framework::Invoke& call, std::string_view command, std::string_view key) {
    if (std::holds_alternative<framework::Bytes>(call.payload))
        return err(framework::invalid_args_text(
            command, key,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
    const Json& payload = std::get<Json>(call.payload);
    // A payload that is not an object has no keys, so it counts as a missing key: an error for a
    // required argument, absent for an optional one.
    if (!payload.is_object()) return static_cast<const Json*>(nullptr);
    auto it = payload.find(std::string(key));
    if (it == payload.end()) return static_cast<const Json*>(nullptr);
    // Points into the invoke's payload, so the value must be converted before the invoke is moved
    // on.
    return &*it;
}

// A converter turns a present JSON value into T or the reason it cannot.
template <class T, class Convert>
Result<T> read_required(const framework::Invoke& call, std::string_view command, std::string_view key,
                        Convert convert) {
    auto found = locate(call, command, key);
    if (!found.ok()) return err(found.take_error());
    // Only a missing key is reported here. An explicit null is a present value and goes to the
    // converter, which rejects it with "found null".
    if (*found == nullptr)
        return err(framework::invalid_args_text(command, key, fmt::format("command {} missing required key {}", command, key)));
    Result<T> value = convert(**found);
    if (!value.ok()) return err(framework::invalid_args_text(command, key, value.error()));
    return value;
}

// Absence is forgiven, a wrong type is not: with to_flag, a missing key or null gives an empty
// optional, but "yes" is an error rather than being taken as absent.
template <class T, class Convert>
Result<std::optional<T>> read_optional(const framework::Invoke& call, std::string_view command,
                                       std::string_view key, Convert convert) {
    auto found = locate(call, command, key);
    if (!found.ok()) return err(found.take_error());
    if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
    Result<T> value = convert(**found);
    if (!value.ok()) return err(framework::invalid_args_text(command, key, value.error()));
    return std::optional<T>(std::move(value).value());
}

Result<std::string> to_text(const Json& v) {
    if (!v.is_string()) return err(mismatch("a string", v));
    return v.get<std::string>();
}

Result<bool> to_flag(const Json& v) {
    if (!v.is_boolean()) return err(mismatch("a boolean", v));
    return v.get<bool>();
}

// Integers are range-checked here rather than by the JSON library's conversions, which
// would wrap -1 to 4294967295. A number written with a fraction or exponent is not an integer.
template <class Int>
Result<Int> to_integer(const Json& v, std::string_view expected) {
    if (!v.is_number_integer()) return err(mismatch(expected, v));
    bool fits;
    // Values above the signed 64-bit maximum are held as unsigned and would turn negative if read
    // as signed, so the two storage forms are tested apart. For a signed 32-bit target, 3000000000
    // exceeds 2147483647 and fails here.
    if (v.is_number_unsigned()) {
        fits = v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    } else {
        auto i = v.get<std::int64_t>();
        // Both limits fit in 64 signed bits for the 32-bit targets used here. For an unsigned
        // target the lower limit is 0, so -1 fails the first test.
        fits = i >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
               i <= static_cast<std::int64_t>(std::numeric_limits<Int>::max());
    }
    if (!fits) return err(fmt::format("invalid value: {} is out of range for {}", describe(v), expected));
    // The casts come after the range check, so they cannot change the value.
    return v.is_number_unsigned() ? static_cast<Int>(v.get<std::uint64_t>()) : static_cast<Int>(v.get<std::int64_t>());
}

Result<std::uint32_t> to_u32(const Json& v) { return to_integer<std::uint32_t>(v, "an unsigned 32-bit integer"); }

Result<std::int32_t> to_i32(const Json& v) { return to_integer<std::int32_t>(v, "a signed 32-bit integer"); }

// Whole numbers are accepted too, so 5 reads as 5.0.
Result<double> to_f64(const Json& v) {
    if (!v.is_number()) return err(mismatch("a number", v));
    return v.get<double>();
}

// The parse function alone decides what is accepted; the names serve only the error text and must
// be kept in step with it. Three names a, b and c are listed as `a`, `b` or `c`.
template <class Enum>
Result<Enum> to_variant(const Json& v, std::optional<Enum> (*parse)(std::string_view),
                        std::span<const std::string_view> names) {
    if (!v.is_string()) return err(mismatch("a string", v));
    const auto& s = v.get_ref<const std::string&>();
    if (auto parsed = parse(s)) return *parsed;
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i)
        expected += fmt::format("{}`{}`", i == 0 ? "" : i + 1 == names.size() ? " or " : ", ", names[i]);
    return err(fmt::format("unknown variant {}, expected {}", quoted(s), expected));
}

Result<local_ai::ModelTier> to_tier(const Json& v) { return to_variant(v, &local_ai::parse_model_tier, local_ai::model_tier_names()); }

Result<local_ai::UpscaleModel> to_upscale_model(const Json& v) {
    return to_variant(v, &local_ai::parse_upscale_model, local_ai::upscale_model_names());
}

}  // namespace

// The public readers pair a rule for absence (read_required or read_optional) with a converter, so
// a kind is checked the same way whether or not its argument is optional.
Result<std::string> read_text(const framework::Invoke& call, std::string_view command, std::string_view key) {
    return read_required<std::string>(call, command, key, to_text);
}
Result<bool> read_flag(const framework::Invoke& call, std::string_view command, std::string_view key) {
    return read_required<bool>(call, command, key, to_flag);
}
Result<std::uint32_t> read_u32(const framework::Invoke& call, std::string_view command, std::string_view key) {
    return read_required<std::uint32_t>(call, command, key, to_u32);
}
Result<std::int32_t> read_i32(const framework::Invoke& call, std::string_view command, std::string_view key) {
    return read_required<std::int32_t>(call, command, key, to_i32);
}
Result<double> read_f64(const framework::Invoke& call, std::string_view command, std::string_view key) {
    return read_required<double>(call, command, key, to_f64);
}
Result<std::optional<std::string>> read_optional_text(const framework::Invoke& call, std::string_view command,
                                                      std::string_view key) {
    return read_optional<std::string>(call, command, key, to_text);
}
Result<std::optional<bool>> read_optional_flag(const framework::Invoke& call, std::string_view command,
                                               std::string_view key) {
    return read_optional<bool>(call, command, key, to_flag);
}
Result<std::optional<std::uint32_t>> read_optional_u32(const framework::Invoke& call, std::string_view command,
                                                       std::string_view key) {
    return read_optional<std::uint32_t>(call, command, key, to_u32);
}
Result<std::optional<double>> read_optional_f64(const framework::Invoke& call, std::string_view command,
                                                std::string_view key) {
    return read_optional<double>(call, command, key, to_f64);
}
Result<local_ai::ModelTier> read_model_tier(const framework::Invoke& call, std::string_view command, std::string_view key) {
    return read_required<local_ai::ModelTier>(call, command, key, to_tier);
}
Result<std::optional<local_ai::UpscaleModel>> read_optional_upscale_model(const framework::Invoke& call,
                                                                std::string_view command, std::string_view key) {
    return read_optional<local_ai::UpscaleModel>(call, command, key, to_upscale_model);
}

// ---- Answering ---------------------------------------------------------------------------

namespace detail {

// Resolves with the value's JSON text. An invoke without a responder is passed over silently.
void answer_json(framework::Invoke& call, const Json& value) {
    auto responder = std::move(call.responder);
    if (!responder) return;
    std::string text;
    try {
        // Serialising throws on a string that is not valid UTF-8. Doing it before resolve lets the
        // call still be answered, as a rejection carrying the exception's text.
        text = value.dump();
    } catch (const Json::exception& e) {
        responder->reject(Json(std::string(e.what())));
        return;
    }
    responder->resolve(std::move(text));
}

// Passes the text on unchecked, so it must already be JSON: a plain string needs its quotes and
// escapes.
void answer_text(framework::Invoke& call, std::string json_text) {
    auto responder = std::move(call.responder);
    if (!responder) return;
    responder->resolve(std::move(json_text));
}

void answer_error(framework::Invoke& call, std::string text) {
    auto responder = std::move(call.responder);
    if (!responder) return;
    // Error texts carry paths and system messages, which on Linux need not be UTF-8; the
    // page can only be sent valid JSON, so invalid bytes become U+FFFD.
    std::string json = base::dump_json(Json(std::move(text)));
    // The rejection takes a JSON value rather than text, so the repaired text is parsed back into
    // one.
    responder->reject(Json::parse(json));
}

// The enumerator's number is the index into the array, so kLaneCount must stay one above the last
// enumerator: Keyring is 6 and the count is 7. Main has a slot as well, which keeps the numbering
// direct.
runtime::Lane& lane_executor(Lane lane) {
    // Never destroyed: a lane may still run a body while static destructors run at exit. A
    // strand cannot be made empty and filled in later, so each is made in place.
    static auto* lanes = []<std::size_t... I>(std::index_sequence<I...>) {
        return new std::array<runtime::Lane, kLaneCount>{((void)I, runtime::make_lane())...};
    }(std::make_index_sequence<kLaneCount>{});
    return (*lanes)[static_cast<std::size_t>(lane)];
}

// Call this from inside a catch block, since elsewhere there is no current exception to record.
// The page receives only the fixed text "internal_error"; the exception itself goes to
// record_panic.
void answer_panic(framework::Invoke& call) {
    runtime::record_panic(std::current_exception());
    answer_error(call, "internal_error");
}

}  // namespace detail

}  // namespace korvane::app
