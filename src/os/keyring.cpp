/*
 * Reads, stores and deletes secrets through libsecret's blocking calls. Each function builds the
 * same schema from the entry and passes the service and user as lookup attributes, so an item
 * stored by one is found by the others. The label is used only when storing and plays no part in
 * finding an item. Errors and values from libsecret go straight into owning pointers.
 */
#include "os/keyring.h"

#include <libsecret/secret.h>

#include <memory>

namespace korvane::os {

namespace {

// The schema of an entry: its name and the two attributes every entry has.
SecretSchema schema_of(const SecretEntry& entry) {
    // The schema borrows the entry's name pointer, so it must not outlive the entry's string. With
    // SECRET_SCHEMA_NONE libsecret matches the schema name as well, so under a changed name
    // earlier items are no longer found.
    SecretSchema schema{};
    schema.name = entry.schema;
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // A null name ends the attribute list.
    schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

std::string message_of(GError* error) { return error && error->message ? error->message : "unknown Secret Service error"; }

}  // namespace

Result<std::optional<std::string>> lookup_secret(const SecretEntry& entry) {
    const SecretSchema schema = schema_of(entry);
    GError* raw = nullptr;
    // The attributes are variadic name and value pairs: they must agree with the schema in name
    // and type, and the last null ends them.
    std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
        &schema, nullptr, &raw, "service", entry.service.c_str(), "user", entry.user.c_str(), nullptr));
    std::unique_ptr<GError, ErrorFree> error(raw);
    // Tested before the value, because a null value alone only means that no such item exists.
    if (error) return err(message_of(error.get()));
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    // The bytes belong to the value, so they are copied before it is released. Using the length
    // keeps zero bytes inside a secret.
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
}

Status store_secret(const SecretEntry& entry, std::string_view secret) {
    const SecretSchema schema = schema_of(entry);
    // The explicit length matters because a string_view need not end in a zero byte. libsecret
    // takes its own copy.
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        &schema, SECRET_COLLECTION_DEFAULT, entry.label.c_str(), value.get(), nullptr, &raw, "service",
        entry.service.c_str(), "user", entry.user.c_str(), nullptr);
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (error) return err(message_of(error.get()));
    if (!stored) return err("the Secret Service did not store the secret");
    return {};
}

Status clear_secret(const SecretEntry& entry) {
    const SecretSchema schema = schema_of(entry);
    GError* raw = nullptr;
    // FALSE without an error means there was nothing to delete.
    secret_password_clear_sync(&schema, nullptr, &raw, "service", entry.service.c_str(), "user", entry.user.c_str(),
                               nullptr);
    // Ownership is taken only after the call, once raw has been filled in; a null pointer is never
    // passed to the deleter.
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (error) return err(message_of(error.get()));
    return {};
}

}  // namespace korvane::os
