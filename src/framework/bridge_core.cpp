#include "framework/bridge_core.h"

#include <sys/random.h>

#include <array>
#include <cstring>
#include <vector>

#include "framework/plugin.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text_util.h"

namespace korvane::framework {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";

// Strings at least this long (an image's Base64, a file's text) are found and checked by the
// bridge itself and copied once into the value, rather than lexed byte by byte.
constexpr std::size_t kLongStringBytes = 4096;

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// The length of the leading run of [p, p + n) that a JSON string holds as it stands: printable
// ASCII other than '"' and '\\'. Eight bytes at a time; the tests are exact for "any byte of the
// word", which is all the loop asks of them.
std::size_t plain_run(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t quote = w ^ (kOnes * '"');
        const std::uint64_t slash = w ^ (kOnes * '\\');
        const std::uint64_t found = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w) | w;
        if (found & kHighs) break;
    }
    while (i < n) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++i;
    }
    return i;
}

// A long string of the text: its place among all the text's strings (keys included) and its
// contents, which need no unescaping.
struct LongString {
    std::size_t ordinal;
    std::size_t begin;
    std::size_t size;
};

// The long strings of `text`, or nothing when the text is best left whole to the JSON reader:
// no long string, or one it would refuse (a control character, malformed UTF-8) or a string
// left open. Strings are found as the reader finds them: a quote outside a string opens one.
std::optional<std::vector<LongString>> find_long_strings(std::string_view text) {
    std::vector<LongString> found;
    std::size_t ordinal = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const void* quote = std::memchr(text.data() + at, '"', text.size() - at);
        if (!quote) break;
        const std::size_t begin = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data()) + 1;
        std::size_t i = begin;
        bool escaped = false, ascii = true;
        for (;;) {
            if (i >= text.size()) return std::nullopt;
            i += plain_run(text.data() + i, text.size() - i);
            if (i >= text.size()) return std::nullopt;
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '"') break;
            if (c == '\\') {
                escaped = true;
                i += 2;
            } else if (c >= 0x80) {
                ascii = false;
                ++i;
            } else {
                return std::nullopt;
            }
        }
        const std::size_t size = i - begin;
        if (!escaped && size >= kLongStringBytes) {
            if (!ascii && !base::is_valid_utf8(text.substr(begin, size))) return std::nullopt;
            found.push_back({ordinal, begin, size});
        }
        ++ordinal;
        at = i + 1;
    }
    if (found.empty()) return std::nullopt;
    return found;
}

// Builds the value from the reader's events as its own DOM reader does, except that the
// strings the text left empty in place of its long strings get those strings' contents.
class ArgumentsReader {
public:
    using string_t = Json::string_t;
    // `donor`, when given, is the text itself: the last long string takes over its buffer.
    ArgumentsReader(Json& root, std::string_view text, const std::vector<LongString>& longs,
                    std::string* donor = nullptr)
        : root_(root), text_(text), longs_(longs), donor_(donor) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(take(v)); }
    bool binary(Json::binary_t& v) { return put(std::move(v)); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& v) {
        slot_ = &(*stack_.back())[take(v)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    string_t take(string_t& v) {
        const std::size_t ordinal = ordinal_++;
        if (next_ < longs_.size() && longs_[next_].ordinal == ordinal) {
            const LongString& s = longs_[next_++];
            // The earlier long strings are copied already, and nothing reads the text after
            // the last one: its contents move to the front of the buffer, which becomes the value.
            if (donor_ && next_ == longs_.size()) {
                std::memmove(donor_->data(), donor_->data() + s.begin, s.size);
                donor_->resize(s.size);
                return std::move(*donor_);
            }
            return string_t(text_.substr(s.begin, s.size));
        }
        return std::move(v);
    }
    template <class V>
    Json* place(V&& v) {
        if (stack_.empty()) {
            root_ = Json(std::forward<V>(v));
            return &root_;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.emplace_back(std::forward<V>(v));
            return &top.back();
        }
        *slot_ = Json(std::forward<V>(v));
        return slot_;
    }
    template <class V>
    bool put(V&& v) {
        place(std::forward<V>(v));
        return true;
    }
    bool open(Json container) {
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    Json& root_;
    std::string_view text_;
    const std::vector<LongString>& longs_;
    std::string* donor_;
    std::vector<Json*> stack_;
    Json* slot_ = nullptr;
    std::size_t ordinal_ = 0;
    std::size_t next_ = 0;
};

// The text with every long string emptied: what the JSON reader still has to read.
std::string without_long_strings(std::string_view text, const std::vector<LongString>& longs) {
    std::string out;
    std::size_t removed = 0;
    for (const LongString& s : longs) removed += s.size;
    out.reserve(text.size() - removed);
    std::size_t at = 0;
    for (const LongString& s : longs) {
        out.append(text.substr(at, s.begin - at));
        at = s.begin + s.size;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

bool is_app_origin_uri(std::string_view uri) {
    if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
    if (uri.size() == kAppOrigin.size()) return true;
    const char next = uri[kAppOrigin.size()];
    return next == '/' || next == '?' || next == '#';
}

bool navigation_allowed(std::string_view uri) {
    return is_app_origin_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

std::optional<std::string> refuse_caller(std::string_view expected_key, std::string_view given_key,
                                         std::string_view page_uri) {
    if (!is_app_origin_uri(page_uri)) return "IPC call refused: the page is not of the app origin";
    if (!invoke_key_matches(expected_key, given_key)) return "IPC call refused: missing or wrong invoke key";
    return std::nullopt;
}

namespace {

Result<Json> parse_arguments(std::string_view text, std::string* donor) {
    if (text.empty()) return Json::object();
    const auto too_deep = [] {
        return err("IPC call refused: the arguments are nested deeper than " + std::to_string(base::kMaxJsonDepth) +
                   " levels");
    };
    const auto invalid = [] { return err("IPC call refused: the arguments are not valid JSON"); };
    // The JSON reader takes a NUL byte for the end of its input and would ignore what follows.
    if (text.find('\0') != std::string_view::npos) return invalid();
    // Long strings hold no brackets, quotes or backslashes, so the emptied text nests, and
    // reads, exactly as the whole one does. A text shorter than one long string holds none.
    if (auto longs = text.size() > kLongStringBytes ? find_long_strings(text) : std::nullopt) {
        const std::string rest = without_long_strings(text, *longs);
        if (!base::json_depth_within(rest)) return too_deep();
        Json value;
        ArgumentsReader reader(value, text, *longs, donor);
        if (!Json::sax_parse(rest, &reader)) return invalid();
        return value;
    }
    // Every level takes a character, so a text no longer than the bound is within it.
    if (text.size() > base::kMaxJsonDepth && !base::json_depth_within(text)) return too_deep();
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return invalid();
    return value;
}

}  // namespace

Result<Json> parse_call_arguments(std::string_view text) { return parse_arguments(text, nullptr); }

Result<Json> parse_call_arguments(std::string&& text) {
    std::string owned = std::move(text);
    return parse_arguments(owned, &owned);
}

std::string new_invoke_key() {
    std::array<unsigned char, 32> raw{};
    std::size_t got = 0;
    while (got < raw.size()) {
        ssize_t n = getrandom(raw.data() + got, raw.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    return base::hex_lower(raw);
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
    if (expected.empty() || expected.size() != given.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return diff == 0;
}

std::string bridge_user_script(std::string_view key) {
    // The key lives only in this closure, and everything the closure calls with it is taken
    // here, at document start, before any page script runs: a page that later replaces fetch,
    // Headers, encodeURIComponent or the handler's postMessage never sees the key. Nor does a
    // getter a page puts on a prototype: every object that holds the key has none (a fetch
    // reads each member of its init object and asks its headers for an iterator, which would
    // otherwise reach Object.prototype). The headers are such an object, read by the captured
    // fetch itself, so no page-replaceable Headers is ever constructed. Strict mode keeps the
    // closure's calls out of reach of .caller and .arguments. Page scripts reach the native
    // side through the frozen object, which adds the key to every call.
    //
    // The native side answers a message through the reply's error text, which carries no
    // value of the engine's; post hands that text on as its answer. A reply that came with a
    // value (WebKit's own, undefined, when no answer was sent) is handed on as it is.
    std::string script = R"JS((() => {
  "use strict";
  const key = "@KEY@";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers["@HANDLER@"];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const send = window.fetch.bind(window);
  const encode = window.encodeURIComponent;
  const text = window.String;
  const apply = Reflect.apply;
  const then = Promise.prototype.then;
  const orphan = Object.setPrototypeOf;
  const kept = (value) => value;
  const answer = (error) => (error !== null && typeof error === "object" ? error.message : error);
  let sink = null;
  const api = Object.freeze({
    post(cmd, argsText) {
      const command = text(cmd), args = text(argsText);
      return apply(then, post(orphan([key, command, args], null)), [kept, answer]);
    },
    postBody(cmd, body, contentType) {
      const url = "@ORIGIN@@PATH@" + encode(text(cmd));
      const headers = { __proto__: null, "Content-Type": text(contentType), "@HEADER@": key };
      return send(url, { __proto__: null, method: "POST", headers, body, cache: "no-store" });
    },
    setEventSink(fn) { sink = typeof fn === "function" ? fn : null; },
    deliver(handlerId, event) { if (sink) sink(handlerId, event); },
  });
  Object.defineProperty(window, "__KORVANE_IPC__", { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";
    auto replace = [&script](std::string_view what, std::string_view with) {
        for (std::size_t at = script.find(what); at != std::string::npos; at = script.find(what, at + with.size()))
            script.replace(at, what.size(), with);
    };
    replace("@KEY@", key);
    replace("@HANDLER@", kMessageHandlerName);
    replace("@ORIGIN@", kAppOrigin);
    replace("@PATH@", kIpcPathPrefix);
    replace("@HEADER@", kInvokeKeyHeader);
    return script;
}

std::string event_delivery_script(std::uint64_t handler_id, std::string_view event, const Json& payload,
                                  std::optional<std::string_view> source) {
    Json record;
    record["event"] = event;
    record["payload"] = payload;
    if (source) record["source"] = *source;
    // JSON text is a JavaScript expression; ensure_ascii keeps U+2028/U+2029 out of the source.
    return "window.__KORVANE_IPC__&&window.__KORVANE_IPC__.deliver(" + std::to_string(handler_id) + "," +
           base::dump_json(record, -1, true) + ");";
}

std::string encode_reply(bool ok, std::string json_text) {
    json_text.insert(json_text.begin(), ok ? '1' : '0');
    return json_text;
}

CallTicket CallTable::add(Send send) {
    CallTicket ticket{generation_, next_id_++};
    calls_.emplace(ticket.id, std::move(send));
    return ticket;
}

bool CallTable::answer(CallTicket ticket, bool ok, std::string json_text) {
    if (ticket.generation != generation_) return false;
    auto it = calls_.find(ticket.id);
    if (it == calls_.end()) return false;
    Send send = std::move(it->second);
    calls_.erase(it);
    send(ok, std::move(json_text));
    return true;
}

void CallTable::reset() {
    ++generation_;
    calls_.clear();
}

BridgeResponder::BridgeResponder(std::weak_ptr<CallTable> table, CallTicket ticket, std::string command,
                                 PostToMain post, OnMainThread on_main)
    : table_(std::move(table)),
      ticket_(ticket),
      command_(std::move(command)),
      post_(std::move(post)),
      on_main_(on_main) {}

void BridgeResponder::resolve(std::string json_text) { answer(true, std::move(json_text)); }

void BridgeResponder::reject(Json error) {
    answer(false, base::dump_json(error));
}

void BridgeResponder::answer(bool ok, std::string json_text) {
    if (answered_.exchange(true)) {
        KLOG_ERROR("framework::bridge", "command {} answered twice; the second answer is dropped", command_);
        return;
    }
    // A command answered on the main thread (the synchronous rows of the main lane) is
    // delivered at once, as posting would: no closure to box and queue.
    if (on_main_ && on_main_()) {
        if (auto live = table_.lock()) live->answer(ticket_, ok, std::move(json_text));
        return;
    }
    post_([table = table_, ticket = ticket_, ok, text = std::move(json_text)]() mutable {
        if (auto live = table.lock()) live->answer(ticket, ok, std::move(text));
    });
}

std::optional<std::string> route_invoke(Invoke&& invoke, const CallSite& site, const Routes& routes) {
    const std::string name = invoke.command;
    if (routes.authorizer && *routes.authorizer && !(*routes.authorizer)(name, site))
        return "Command " + name + " not allowed by ACL";
    if (std::string_view(name).substr(0, kPluginPrefix.size()) == kPluginPrefix) {
        std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
        std::size_t bar = rest.find('|');
        Plugin* plugin = bar == std::string_view::npos || !routes.plugin ? nullptr : routes.plugin(rest.substr(0, bar));
        if (plugin && plugin->handle(rest.substr(bar + 1), std::move(invoke))) return std::nullopt;
        return "Command " + name + " not found";
    }
    if (routes.commands && *routes.commands && (*routes.commands)(std::move(invoke))) return std::nullopt;
    return "Command " + name + " not found";
}

}  // namespace korvane::framework
