#pragma once

// The one home of libcurl's ownership wrappers: nothing else calls
// curl_easy_cleanup, curl_url_cleanup, curl_slist_free_all or curl_free.

#include <curl/curl.h>
#include <memory>

namespace kolvex {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlFreeDeleter {
    void operator()(char* text) const { curl_free(text); }
};

using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlTextPtr = std::unique_ptr<char, CurlFreeDeleter>;

}
