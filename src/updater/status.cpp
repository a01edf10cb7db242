/*
 * Parses the status reply straight into a StatusResponse and renders the result of an update check
 * as JSON. nlohmann's SAX parser calls Reader token by token; a stack of frames records which
 * objects and lists are open, next() tells what kind of value must come now and slot() where it is
 * stored. key() selects a field and done_value() clears it once its value has ended. A handler
 * that returns false stops the parse, and the first error text is what the caller gets.
 * update_check_result then flattens the optional update record for to_json.
 */
#include "updater/status.h"

#include <array>
#include <limits>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "base/json.h"

namespace korvane::updater {

namespace {

// nlohmann's default parse keeps the last of two equal keys without a word, and its DOM would
// also recurse as deep as the reply nests. Its SAX interface reports each token instead; the
// reader below follows the records with an explicit stack and skips unknown values by
// counting their depth.

enum class Want : std::uint8_t {
    Status,         // the top-level object
    AppUpdate,      // AppUpdateInfo or null
    Announcements,  // array of Announcement
    Announcement,
    Link,           // AnnouncementLink or null
    LocaleMap,
    Mirrors,        // array of strings
    Text,
    Flag,
    Seconds,        // u32
    Skip,           // an unknown key's value
};

// One row of a record's table. Its position is also its bit in Frame::seen and its case number in
// slot(), so the table and slot() must change together.
struct Field {
    std::string_view name;
    Want want;
    bool required;
};

// slot() takes 1 for account_required, 2 for announcements and anything else for app_update. A new
// order here alone would make a handler write through a pointer of the wrong type.
constexpr std::array kStatusFields = {
    Field{"app_update", Want::AppUpdate, false},
    Field{"account_required", Want::Flag, false},
    Field{"announcements", Want::Announcements, false},
};
// Seven rows use bits 0 to 6 of `seen`. A field that is not required and does not occur keeps the
// value AppUpdateInfo was constructed with.
constexpr std::array kUpdateFields = {
    Field{"status", Want::Text, true},          Field{"latest_version", Want::Text, true},
    Field{"mandatory", Want::Flag, false},      Field{"notes", Want::Text, false},
    Field{"mirrors", Want::Mirrors, false},     Field{"sha256", Want::Text, false},
    Field{"migration_url", Want::Text, false},
};
constexpr std::array kAnnouncementFields = {
    Field{"id", Want::Text, true},
    Field{"kind", Want::Text, false},
    Field{"blocking", Want::Flag, false},
    Field{"dismiss_after_seconds", Want::Seconds, false},
    Field{"title", Want::LocaleMap, false},
    Field{"body", Want::LocaleMap, false},
    Field{"link", Want::Link, false},
};
constexpr std::array kLinkFields = {
    Field{"url", Want::Text, true},
    Field{"label", Want::LocaleMap, false},
};

enum class FrameType : std::uint8_t { Status, AppUpdate, Announcement, Link, LocaleMap, AnnouncementList, MirrorList };

struct Frame {
    FrameType type;
    // Stays valid while the frame is open: a list grows only when its own frame is innermost, so
    // an element that is still being filled is never moved by a reallocation.
    void* target;               // the record, map or list being filled
    unsigned seen = 0;          // bit i: field i of the record occurred
    int field = -1;             // the field whose value comes next; -1: an unknown key's
    std::string locale_key;     // LocaleMap: the key whose text comes next
    std::unordered_map<std::string, std::size_t> locale_index;  // LocaleMap: key → entry
};

std::span<const Field> fields_of(FrameType type) {
    switch (type) {
        case FrameType::Status: return kStatusFields;
        case FrameType::AppUpdate: return kUpdateFields;
        case FrameType::Announcement: return kAnnouncementFields;
        case FrameType::Link: return kLinkFields;
        // Maps and lists have no table. For a LocaleMap the empty span means end_object finds no
        // required field to miss.
        default: return {};
    }
}

std::string_view expected_text(Want want) {
    switch (want) {
        case Want::Status: return "struct StatusResponse";
        case Want::AppUpdate: return "struct AppUpdateInfo";
        case Want::Announcement: return "struct Announcement";
        case Want::Link: return "struct AnnouncementLink";
        case Want::Announcements:
        case Want::Mirrors: return "a sequence";
        case Want::LocaleMap: return "a map";
        case Want::Text: return "a string";
        case Want::Flag: return "a boolean";
        case Want::Seconds: return "u32";
        case Want::Skip: return "any value";
    }
    return "a value";
}

// The value handlers keep one order: next(), the skip test, the type test, the write, then
// done_value(). slot() depends on the current field, so it must be called before done_value()
// clears it.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::string error;
    StatusResponse response;

    // Null is accepted for the two optional records and for unknown keys. Elsewhere it is a type
    // error: "notes": null gives "invalid type: null, expected a string".
    bool null() override {
        const Want want = next();
        if (want == Want::Skip) return done_value();
        if (want == Want::AppUpdate || want == Want::Link) return done_value();  // none, as when absent
        return invalid("null", want);
    }
    bool boolean(bool value) override {
        const Want want = next();
        if (want == Want::Skip) return done_value();
        if (want != Want::Flag) return invalid(fmt::format("boolean `{}`", value), want);
        *static_cast<bool*>(slot()) = value;
        return done_value();
    }
    bool number_integer(number_integer_t value) override {
        const Want want = next();
        if (want == Want::Skip) return done_value();
        // nlohmann delivers integers with a minus sign here and the others to number_unsigned. For
        // a seconds field -5 is therefore the right type but out of range, which gets its own
        // message.
        if (want == Want::Seconds) return fail(fmt::format("invalid value: integer `{}`, expected u32", value));
        return invalid(fmt::format("integer `{}`", value), want);
    }
    bool number_unsigned(number_unsigned_t value) override {
        const Want want = next();
        if (want == Want::Skip) return done_value();
        if (want != Want::Seconds) return invalid(fmt::format("integer `{}`", value), want);
        // 4294967295 is the largest value taken; 4294967296 is refused here, where the cast below
        // would turn it into 0.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return fail(fmt::format("invalid value: integer `{}`, expected u32", value));
        *static_cast<std::uint32_t*>(slot()) = static_cast<std::uint32_t>(value);
        return done_value();
    }
    // No field takes a floating-point number, so 5.0 is refused where 5 is accepted. nlohmann also
    // sends integers here that do not fit in 64 bits.
    bool number_float(number_float_t, const string_t& token) override {
        const Want want = next();
        if (want == Want::Skip) return done_value();
        return invalid(fmt::format("floating point `{}`", token), want);
    }
    bool string(string_t& value) override {
        const Want want = next();
        if (want == Want::Skip) return done_value();
        if (want != Want::Text) return invalid(fmt::format("string \"{}\"", value), want);
        store_text(std::move(value));
        return done_value();
    }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    bool start_object(std::size_t) override {
        // Inside a skipped value an opening bracket just raises the count; no frame is pushed, so
        // the stack still describes the enclosing record.
        if (skip_depth_ > 0) return ++skip_depth_, true;
        const Want want = next();
        switch (want) {
            case Want::Skip: skip_depth_ = 1; return true;
            case Want::Status: push(FrameType::Status, &response); return true;
            // emplace() creates the record inside the optional first, and the frame then fills it
            // in place.
            case Want::AppUpdate: push(FrameType::AppUpdate, &response_update().emplace()); return true;
            // The new element is appended empty and filled in place through the frame's pointer.
            case Want::Announcement: push(FrameType::Announcement, &list<Announcement>().emplace_back()); return true;
            case Want::Link: push(FrameType::Link, &link_slot().emplace()); return true;
            case Want::LocaleMap: push(FrameType::LocaleMap, slot()); return true;
            default: return invalid("map", want);
        }
    }
    bool key(string_t& name) override {
        if (skip_depth_ > 0) return true;
        Frame& frame = stack_.back();
        // Every key of a locale map is data, so it is kept for store_text and not looked up in a
        // table.
        if (frame.type == FrameType::LocaleMap) {
            frame.locale_key = std::move(name);
            return true;
        }
        const auto fields = fields_of(frame.type);
        // Stays -1 for an unknown name, which makes next() answer Skip whatever type the value
        // has.
        frame.field = -1;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != name) continue;
            // A second "mandatory" finds bit 2 (value 4) already set and fails. Unknown names have
            // no bit and may repeat.
            if (frame.seen & (1u << i)) return fail(fmt::format("duplicate field `{}`", name));
            frame.seen |= 1u << i;
            frame.field = static_cast<int>(i);
            break;
        }
        return true;
    }
    bool end_object() override {
        if (skip_depth_ > 0) return end_skipped();
        const Frame& frame = stack_.back();
        const auto fields = fields_of(frame.type);
        // An update object with just "status" has seen = 1; row 1 needs the bit of value 2, so the
        // error is "missing field `latest_version`".
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !(frame.seen & (1u << i)))
                return fail(fmt::format("missing field `{}`", fields[i].name));
        // `frame` refers to the element removed here and must not be used afterwards. done_value()
        // then works on the enclosing frame.
        stack_.pop_back();
        return done_value();
    }
    bool start_array(std::size_t) override {
        if (skip_depth_ > 0) return ++skip_depth_, true;
        const Want want = next();
        switch (want) {
            case Want::Skip: skip_depth_ = 1; return true;
            case Want::Announcements: push(FrameType::AnnouncementList, slot()); return true;
            case Want::Mirrors: push(FrameType::MirrorList, slot()); return true;
            default: return invalid("sequence", want);
        }
    }
    bool end_array() override {
        if (skip_depth_ > 0) return end_skipped();
        stack_.pop_back();
        return done_value();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // "[json.exception.parse_error.101] parse error at line 1, column 3: …" → from "parse error".
        std::string_view text = ex.what();
        if (auto at = text.find("] "); text.starts_with("[json.exception.") && at != std::string_view::npos)
            text.remove_prefix(at + 2);
        // An error that a handler has already recorded is kept.
        if (error.empty()) error = std::string(text);
        return false;
    }

private:
    // What the next value must be, from the innermost open object or array.
    Want next() const {
        // Tested before the stack, whose innermost frame is the one around the skipped value and
        // would give the wrong answer for what lies inside it.
        if (skip_depth_ > 0) return Want::Skip;
        // The stack is empty before the top-level value opens, so a reply of [] fails with
        // "invalid type: sequence, expected struct StatusResponse".
        if (stack_.empty()) return Want::Status;
        const Frame& frame = stack_.back();
        switch (frame.type) {
            case FrameType::LocaleMap:
            case FrameType::MirrorList: return Want::Text;
            case FrameType::AnnouncementList: return Want::Announcement;
            default: return frame.field < 0 ? Want::Skip : fields_of(frame.type)[frame.field].want;
        }
    }

    // Where the next value goes, for the innermost frame's current field.
    void* slot() {
        // The address is untyped, so the caller's cast must match the Want of the same field. The
        // case numbers are positions in the field tables. For app_update and link it is the
        // address of the optional itself, not of a record within it.
        Frame& frame = stack_.back();
        switch (frame.type) {
            case FrameType::Status: {
                auto* r = static_cast<StatusResponse*>(frame.target);
                switch (frame.field) {
                    case 1: return &r->account_required;
                    case 2: return &r->announcements;
                    default: return &r->app_update;
                }
            }
            case FrameType::AppUpdate: {
                auto* u = static_cast<AppUpdateInfo*>(frame.target);
                switch (frame.field) {
                    case 0: return &u->status;
                    case 1: return &u->latest_version;
                    case 2: return &u->mandatory;
                    case 3: return &u->notes;
                    case 4: return &u->mirrors;
                    case 5: return &u->sha256;
                    default: return &u->migration_url;
                }
            }
            case FrameType::Announcement: {
                auto* a = static_cast<Announcement*>(frame.target);
                switch (frame.field) {
                    case 0: return &a->id;
                    case 1: return &a->kind;
                    case 2: return &a->blocking;
                    case 3: return &a->dismiss_after_seconds;
                    case 4: return &a->title;
                    case 5: return &a->body;
                    default: return &a->link;
                }
            }
            case FrameType::Link: {
                auto* l = static_cast<AnnouncementLink*>(frame.target);
                return frame.field == 0 ? static_cast<void*>(&l->url) : static_cast<void*>(&l->label);
            }
            default: return frame.target;
        }
    }

    std::optional<AppUpdateInfo>& response_update() { return *static_cast<std::optional<AppUpdateInfo>*>(slot()); }
    std::optional<AnnouncementLink>& link_slot() { return *static_cast<std::optional<AnnouncementLink>*>(slot()); }
    // T must fit the innermost frame: Announcement for an AnnouncementList, std::string for a
    // MirrorList. The list is the frame's own target, so no field is involved.
    template <class T>
    std::vector<T>& list() {
        return *static_cast<std::vector<T>*>(stack_.back().target);
    }

    void store_text(std::string value) {
        Frame& frame = stack_.back();
        if (frame.type == FrameType::MirrorList) {
            list<std::string>().push_back(std::move(value));
        } else if (frame.type == FrameType::LocaleMap) {
            auto& map = *static_cast<LocaleMap*>(frame.target);
            // The index offered is that of the next entry. The first "en" in an empty map gets 0
            // and is appended; a second "en" finds 0 and replaces that entry's text, so the last
            // text wins and the position stays. The key is copied here, which leaves locale_key
            // free to be moved below.
            auto [found, inserted] = frame.locale_index.try_emplace(frame.locale_key, map.size());
            if (inserted) map.emplace_back(std::move(frame.locale_key), std::move(value));
            else map[found->second].second = std::move(value);
        } else {
            *static_cast<std::string*>(slot()) = std::move(value);
        }
    }

    void push(FrameType type, void* target) { stack_.push_back(Frame{.type = type, .target = target, .seen = 0, .field = -1, .locale_key = {}, .locale_index = {}}); }

    // For an unknown key with the value {"a":[1]}, the object sets the depth to 1 and the array
    // raises it to 2. Their ends lower it to 1 and then 0, and at 0 the whole value counts as
    // done.
    bool end_skipped() {
        if (--skip_depth_ == 0) return done_value();
        return true;
    }
    // A value of the innermost object has ended: the next key names the next field.
    bool done_value() {
        if (skip_depth_ == 0 && !stack_.empty()) stack_.back().field = -1;
        return true;
    }

    bool invalid(std::string_view unexpected, Want want) {
        return fail(fmt::format("invalid type: {}, expected {}", unexpected, expected_text(want)));
    }
    // Keeps the first text. The handlers pass the false on to the parser, which then stops.
    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }

    // At most five frames are open at once: status, announcement list, announcement, link and
    // locale map. An unknown value of any depth adds none and costs one counter.
    std::vector<Frame> stack_;
    std::size_t skip_depth_ = 0;
};

// Assignment goes by key, so if a code occurred twice the later text would remain.
Json locale_json(const LocaleMap& map) {
    Json out = Json::object();
    for (const auto& [code, text] : map) out[code] = text;
    return out;
}

Json announcement_json(const Announcement& a) {
    Json out = Json::object();
    out["id"] = a.id;
    out["kind"] = a.kind;
    out["blocking"] = a.blocking;
    out["dismissAfterSeconds"] = a.dismiss_after_seconds;
    out["title"] = locale_json(a.title);
    out["body"] = locale_json(a.body);
    if (a.link) {
        Json link = Json::object();
        link["url"] = a.link->url;
        link["label"] = locale_json(a.link->label);
        out["link"] = std::move(link);
    } else {
        // The key is written even without a link, so a reader of the JSON finds null and not a
        // missing member.
        out["link"] = nullptr;
    }
    return out;
}

}  // namespace

Result<StatusResponse> read_status_response(std::string_view text) {
    // nlohmann's reader passes over a UTF-8 byte-order mark; a reply must begin with its value.
    if (text.starts_with("\xEF\xBB\xBF")) return err("expected value at line 1 column 1");
    // nlohmann's reader also takes a NUL byte for the end of the text, so whatever follows one
    // would go unread: JSON has no place for a raw NUL, so the reply is refused.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return err(fmt::format("parse error: NUL byte at offset {}", nul));
    Reader reader;
    // The last two arguments make the parser refuse anything but white space after the value and
    // refuse comments.
    const bool parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false);
    if (!parsed) return err(reader.error.empty() ? std::string("invalid reply") : std::move(reader.error));
    // Reached after a complete parse, so a half-filled record is never handed out.
    return std::move(reader.response);
}

// Takes the response by value so that its texts and lists can be moved out. Mirrors and digest are
// not carried over; the download makes a handshake of its own for them.
UpdateCheckResult update_check_result(StatusResponse response, std::string_view running_version) {
    UpdateCheckResult out;
    if (response.app_update) {
        AppUpdateInfo& u = *response.app_update;
        out.status = std::move(u.status);
        out.latest_version = std::move(u.latest_version);
        out.mandatory = u.mandatory;
        out.notes = std::move(u.notes);
        out.migration_url = std::move(u.migration_url);
    } else {
        // Without an update record the running version counts as the latest, and mandatory, notes
        // and the migration URL keep their initial values.
        out.status = "ok";
        out.latest_version = std::string(running_version);
    }
    out.account_required = response.account_required;
    out.announcements = std::move(response.announcements);
    return out;
}

Json write_locale_map(const LocaleMap& map) { return locale_json(map); }

// The reply's snake_case names go out in camelCase: latest_version is read, latestVersion is
// written. Every key is present whatever its value.
Json to_json(const UpdateCheckResult& r) {
    Json out = Json::object();
    out["status"] = r.status;
    out["latestVersion"] = r.latest_version;
    out["mandatory"] = r.mandatory;
    out["notes"] = r.notes;
    out["migrationUrl"] = r.migration_url;
    out["accountRequired"] = r.account_required;
    Json list = Json::array();
    for (const auto& a : r.announcements) list.push_back(announcement_json(a));
    out["announcements"] = std::move(list);
    return out;
}

std::string write_update_check(const UpdateCheckResult& result) {
    return base::dump_json(to_json(result));
}

}  // namespace korvane::updater
