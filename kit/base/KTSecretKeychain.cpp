#include "KTSecretKeychain.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <thread>
#include <type_traits>

namespace {

// libsecret, and GIO and GObject under it, are opened at the first call
// rather than linked: eight libraries less to load at every start of the
// programs, whose keychain is read aside or only on demand. GLib itself is
// linked (Qt uses it too).
struct Secret {
    decltype(&secret_password_lookupv) lookupv;
    decltype(&secret_password_lookup_binary_finish) lookupBinaryFinish;
    decltype(&secret_password_storev_binary) storevBinary;
    decltype(&secret_password_store_finish) storeFinish;
    decltype(&secret_password_clearv) clearv;
    decltype(&secret_password_clear_finish) clearFinish;
    decltype(&secret_value_new) valueNew;
    decltype(&secret_value_get) valueGet;
    decltype(&secret_value_unref) valueUnref;
    decltype(&g_object_ref) objectRef;
    decltype(&g_object_unref) objectUnref;
    decltype(&g_cancellable_new) cancellableNew;
    decltype(&g_cancellable_cancel) cancellableCancel;
    decltype(&g_io_error_quark) ioErrorQuark;
};

// The functions, or null when the library cannot be opened (once; any thread).
const Secret* secret() {
    static const Secret* const loaded = []() -> const Secret* {
        void* lib = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        static Secret made;
        bool found = true;
        const auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            found = found && fn;
        };
        get(made.lookupv, "secret_password_lookupv");
        get(made.lookupBinaryFinish, "secret_password_lookup_binary_finish");
        get(made.storevBinary, "secret_password_storev_binary");
        get(made.storeFinish, "secret_password_store_finish");
        get(made.clearv, "secret_password_clearv");
        get(made.clearFinish, "secret_password_clear_finish");
        get(made.valueNew, "secret_value_new");
        get(made.valueGet, "secret_value_get");
        get(made.valueUnref, "secret_value_unref");
        get(made.objectRef, "g_object_ref");
        get(made.objectUnref, "g_object_unref");
        get(made.cancellableNew, "g_cancellable_new");
        get(made.cancellableCancel, "g_cancellable_cancel");
        get(made.ioErrorQuark, "g_io_error_quark");
        return found ? &made : nullptr;
    }();
    return loaded;
}

void unloadable(std::string* error) {
    if (error) *error = "the keychain failed: libsecret cannot be loaded";
}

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
    Call() : cancellable_(secret()->cancellableNew()) {}
    ~Call() { secret()->objectUnref(cancellable_); }

    static void finished(GObject*, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        if (call->abandoned_) return;
        call->result_ = static_cast<GAsyncResult*>(secret()->objectRef(result));
        call->done_ = true;
    }
    static gboolean cancel(gpointer data) {
        secret()->cancellableCancel(static_cast<Call*>(data)->cancellable_);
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
        if (g_error_matches(gerror, secret()->ioErrorQuark(), G_IO_ERROR_CANCELLED))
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

std::shared_future<bool> KTSecretKeychain::openAside() {
    std::promise<bool> opened;
    std::shared_future<bool> answer = opened.get_future().share();
    // Detached: a process may end while the library is still being opened.
    std::thread([opened = std::move(opened)]() mutable {
        opened.set_value(secret() != nullptr);
    }).detach();
    return answer;
}

std::optional<std::string> KTSecretKeychain::find(std::string_view service,
                                                  std::string_view account, std::string* error) {
    const Secret* const lib = secret();
    if (!lib) {
        unloadable(error);
        return std::nullopt;
    }
    const Attributes attributes(service, account);
    GAsyncResult* result =
        Call::run(timeoutMs_, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            lib->lookupv(schema(), attributes.get(), c, cb, data);
        });
    if (!result) {
        noAnswer(error);
        return std::nullopt;
    }
    GError* gerror = nullptr;
    SecretValue* value = lib->lookupBinaryFinish(result, &gerror);
    lib->objectUnref(result);
    if (gerror) {
        report(gerror, error);
        return std::nullopt;
    }
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = lib->valueGet(value, &length);
    std::optional<std::string> secret;
    // A secret that is not UTF-8 text is no token of ours: it reads as absent.
    if (g_utf8_validate(bytes, gssize(length), nullptr)) secret.emplace(bytes, length);
    lib->valueUnref(value);  // wipes its copy
    return secret;
}

bool KTSecretKeychain::store(std::string_view service, std::string_view account,
                             std::string_view secret, std::string* error) {
    const Secret* const lib = ::secret();
    if (!lib) {
        unloadable(error);
        return false;
    }
    const Attributes attributes(service, account);
    const std::string label = std::string(service) + " (" + std::string(account) + ")";
    SecretValue* value = lib->valueNew(secret.data(), gssize(secret.size()), "text/plain");
    GAsyncResult* result =
        Call::run(timeoutMs_, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            lib->storevBinary(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                              value, c, cb, data);
        });
    lib->valueUnref(value);
    if (!result) {
        noAnswer(error);
        return false;
    }
    GError* gerror = nullptr;
    const bool stored = lib->storeFinish(result, &gerror);
    lib->objectUnref(result);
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
    const Secret* const lib = secret();
    if (!lib) {
        unloadable(error);
        return false;
    }
    const Attributes attributes(service, account);
    GAsyncResult* result =
        Call::run(timeoutMs_, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            lib->clearv(schema(), attributes.get(), c, cb, data);
        });
    if (!result) {
        noAnswer(error);
        return false;
    }
    GError* gerror = nullptr;
    const bool removed = lib->clearFinish(result, &gerror);
    lib->objectUnref(result);
    report(gerror, error);
    return removed;
}
