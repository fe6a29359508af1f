#pragma once
// The reference the fetch is measured against: a bare libcurl GET, a fresh
// handle and connection each, with the same request on the wire as the
// fetch sends (the gateway expects its header fields), so what differs is
// only the library's own work.
#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace benchsupport {

inline std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

inline bool BareGet(const std::string& address, std::string& body) {
    curl_slist* headers = curl_slist_append(nullptr, "Accept: text/html, */*");
    headers = curl_slist_append(headers, "Content-Type: text/html");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return ok;
}

}  // namespace benchsupport
