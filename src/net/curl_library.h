#pragma once

#include <thread>

#include <QString>

#include <curl/curl.h>

// libcurl, loaded when the first request is made instead of at start-up:
// together with the TLS, LDAP, SSH and RTMP libraries it pulls in, linking
// it made every start of the window about 8 ms slower.
struct CurlLibrary
{
    // The loaded library, or nullptr when it cannot be had; error() says
    // why. Loads it and runs curl's global set-up on the first call.
    static const CurlLibrary *get();
    static QString error();
    // Starts loading it on a thread of its own, so that the first get()
    // waits for less of the load, or none. The load must be over before
    // the process exits: the thread joins when dropped.
    [[nodiscard]] static std::jthread loadAhead();

    decltype(&::curl_global_init) global_init;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_socket_action) multi_socket_action;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_share_cleanup) share_cleanup;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_pause) easy_pause;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};
