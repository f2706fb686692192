#include "KTSecretKeychain.h"

#include <libsecret/secret.h>

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema made{};
        made.name = "org.kestrel.Notes.Password";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &s;
}

// The attribute table that names one item; freed with the object.
class Attributes {
  public:
    Attributes(std::string_view service, std::string_view account)
        : table_(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
        g_hash_table_insert(table_, g_strdup("service"),
                            g_strndup(service.data(), gsize(service.size())));
        g_hash_table_insert(table_, g_strdup("account"),
                            g_strndup(account.data(), gsize(account.size())));
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* get() const { return table_; }

  private:
    GHashTable* table_;
};

// One asynchronous libsecret call run to its end on a private main context, so
// that a deadline can cancel it: libsecret's own blocking calls would wait for
// the D-Bus time-out (25 s) or forever on a prompt nobody answers.
class Call {
  public:
    // Starts the call (given the context's cancellable, callback and data),
    // waits, and returns the result, or null when the call never finished.
    // The caller unrefs the result.
    template <typename Start>
    static GAsyncResult* run(int timeoutMs, Start start) {
        // Left allocated when the call is abandoned: its callback may still
        // name it, but only from the private context, which nobody runs again.
        auto* call = new Call();
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        start(call->cancellable_, &Call::finished, call);

        GSource* cancelAt = g_timeout_source_new(guint(timeoutMs));
        g_source_set_callback(cancelAt, &Call::cancel, call, nullptr);
        g_source_attach(cancelAt, ctx);
        GSource* giveUpAt = g_timeout_source_new(guint(timeoutMs + 1000));
        g_source_set_callback(giveUpAt, &Call::giveUp, call, nullptr);
        g_source_attach(giveUpAt, ctx);

        while (!call->done_ && !call->abandoned_) g_main_context_iteration(ctx, TRUE);

        g_source_destroy(cancelAt);
        g_source_unref(cancelAt);
        g_source_destroy(giveUpAt);
        g_source_unref(giveUpAt);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);

        GAsyncResult* result = call->result_;
        if (call->done_) delete call;
        return result;
    }

  private:
    Call() : cancellable_(g_cancellable_new()) {}
    ~Call() { g_object_unref(cancellable_); }

    static void finished(GObject*, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        if (call->abandoned_) return;
        call->result_ = G_ASYNC_RESULT(g_object_ref(result));
        call->done_ = true;
    }
    static gboolean cancel(gpointer data) {
        g_cancellable_cancel(static_cast<Call*>(data)->cancellable_);
        return G_SOURCE_REMOVE;
    }
    static gboolean giveUp(gpointer data) {
        static_cast<Call*>(data)->abandoned_ = true;
        return G_SOURCE_REMOVE;
    }

    GCancellable* cancellable_;
    GAsyncResult* result_ = nullptr;
    bool done_ = false;
    bool abandoned_ = false;
};

// Turns a finished call's error into the caller's message (never the secret).
void report(GError* gerror, std::string* error) {
    if (!gerror) return;
    if (error) {
        if (g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            *error = "the keychain does not answer";
        else
            *error = std::string("the keychain failed: ") + gerror->message;
    }
    g_error_free(gerror);
}

void noAnswer(std::string* error) {
    if (error) *error = "the keychain does not answer";
}

}  // namespace

std::optional<std::string> KTSecretKeychain::find(std::string_view service,
                                                  std::string_view account, std::string* error) {
    const Attributes attributes(service, account);
    GAsyncResult* result =
        Call::run(timeoutMs_, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_password_lookupv(schema(), attributes.get(), c, cb, data);
        });
    if (!result) {
        noAnswer(error);
        return std::nullopt;
    }
    GError* gerror = nullptr;
    SecretValue* value = secret_password_lookup_binary_finish(result, &gerror);
    g_object_unref(result);
    if (gerror) {
        report(gerror, error);
        return std::nullopt;
    }
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> secret;
    // A secret that is not UTF-8 text is no token of ours: it reads as absent.
    if (g_utf8_validate(bytes, gssize(length), nullptr)) secret.emplace(bytes, length);
    secret_value_unref(value);  // wipes its copy
    return secret;
}

bool KTSecretKeychain::store(std::string_view service, std::string_view account,
                             std::string_view secret, std::string* error) {
    const Attributes attributes(service, account);
    const std::string label = std::string(service) + " (" + std::string(account) + ")";
    SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
    GAsyncResult* result =
        Call::run(timeoutMs_, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_password_storev_binary(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                          label.c_str(), value, c, cb, data);
        });
    secret_value_unref(value);
    if (!result) {
        noAnswer(error);
        return false;
    }
    GError* gerror = nullptr;
    const bool stored = secret_password_store_finish(result, &gerror);
    g_object_unref(result);
    report(gerror, error);
    return stored;
}

bool KTSecretKeychain::replace(std::string_view service, std::string_view account,
                               std::string_view secret, std::string* error) {
    std::string lookupError;
    std::optional<std::string> old = find(service, account, &lookupError);
    if (!old) {
        if (error && !lookupError.empty()) *error = lookupError;
        return false;
    }
    return store(service, account, secret, error);
}

bool KTSecretKeychain::add(std::string_view service, std::string_view account,
                           std::string_view secret, std::string* error) {
    std::string lookupError;
    if (find(service, account, &lookupError)) return false;
    if (!lookupError.empty()) {
        if (error) *error = lookupError;
        return false;
    }
    return store(service, account, secret, error);
}

bool KTSecretKeychain::remove(std::string_view service, std::string_view account,
                              std::string* error) {
    const Attributes attributes(service, account);
    GAsyncResult* result =
        Call::run(timeoutMs_, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_password_clearv(schema(), attributes.get(), c, cb, data);
        });
    if (!result) {
        noAnswer(error);
        return false;
    }
    GError* gerror = nullptr;
    const bool removed = secret_password_clear_finish(result, &gerror);
    g_object_unref(result);
    report(gerror, error);
    return removed;
}
