#include "net/curl_library.h"

#include <dlfcn.h>

namespace {

struct Loaded
{
    CurlLibrary library {};
    bool ok = false;
    QString error;

    Loaded()
    {
        // The library stays loaded for the life of the process, as curl's
        // global state must. Lazy binding, and its own libraries searched
        // before ours, take a sixth off a one-wallpaper run: binding every
        // symbol of the TLS, Kerberos and LDAP libraries curl pulls in
        // through Qt's and ICU's symbol tables first cost more than the run.
        void *handle = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!handle) {
            error = QStringLiteral("Cannot load libcurl: %1").arg(QString::fromLocal8Bit(dlerror()));
            return;
        }
        bool found = true;
        auto load = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            found = found && function;
        };
        CurlLibrary &l = library;
        load(l.global_init, "curl_global_init");
        load(l.multi_init, "curl_multi_init");
        load(l.multi_setopt, "curl_multi_setopt");
        load(l.multi_cleanup, "curl_multi_cleanup");
        load(l.multi_add_handle, "curl_multi_add_handle");
        load(l.multi_remove_handle, "curl_multi_remove_handle");
        load(l.multi_socket_action, "curl_multi_socket_action");
        load(l.multi_info_read, "curl_multi_info_read");
        load(l.multi_strerror, "curl_multi_strerror");
        load(l.share_init, "curl_share_init");
        load(l.share_setopt, "curl_share_setopt");
        load(l.share_cleanup, "curl_share_cleanup");
        load(l.easy_init, "curl_easy_init");
        load(l.easy_setopt, "curl_easy_setopt");
        load(l.easy_getinfo, "curl_easy_getinfo");
        load(l.easy_reset, "curl_easy_reset");
        load(l.easy_pause, "curl_easy_pause");
        load(l.easy_cleanup, "curl_easy_cleanup");
        load(l.easy_strerror, "curl_easy_strerror");
        load(l.slist_append, "curl_slist_append");
        load(l.slist_free_all, "curl_slist_free_all");
        if (!found) {
            error = QStringLiteral("libcurl.so.4 lacks functions this program needs");
            return;
        }
        if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            error = QStringLiteral("libcurl could not be initialised");
            return;
        }
        ok = true;
    }
};

const Loaded &loaded()
{
    static const Loaded instance;
    return instance;
}

} // namespace

const CurlLibrary *CurlLibrary::get()
{
    return loaded().ok ? &loaded().library : nullptr;
}

QString CurlLibrary::error()
{
    return loaded().error;
}

std::jthread CurlLibrary::loadAhead()
{
    // get() waits for a load under way, as for any function-local static.
    return std::jthread([] { loaded(); });
}
