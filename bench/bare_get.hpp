#pragma once
// The references the fetch is measured against: a bare libcurl GET, a fresh
// handle and connection each, and a multi loop over kept connections, with
// the same request on the wire as the fetch sends (the gateway expects its
// header fields), so what differs is only the library's own work.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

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

// The reference for requests in flight: a multi handle and `inFlight` easy
// handles, each reused for the next address as soon as its reply is in, so
// over as many kept connections. Its seconds, or -1 when a request failed.
inline double BareMulti(const std::vector<std::string>& addresses, std::size_t inFlight) {
    curl_slist* headers = curl_slist_append(nullptr, "Accept: text/html, */*");
    headers = curl_slist_append(headers, "Content-Type: text/html");
    const auto begun = std::chrono::steady_clock::now();
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(inFlight));
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(inFlight));
    std::vector<CURL*> handles;
    std::map<CURL*, std::string> bodies;
    std::size_t next = 0;
    std::size_t done = 0;
    bool failed = false;
    auto start = [&](CURL* curl) {
        std::string& body = bodies[curl];
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, addresses[next++].c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_multi_add_handle(multi, curl);
    };
    for (std::size_t i = 0; i < inFlight && next < addresses.size(); ++i) {
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
        handles.push_back(curl);
        start(curl);
    }
    while (done < addresses.size()) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* curl = msg->easy_handle;
            failed = failed || msg->data.result != CURLE_OK || !bodies[curl].starts_with("OK ");
            ++done;
            curl_multi_remove_handle(multi, curl);
            if (next < addresses.size()) {
                start(curl);
            }
        }
        if (done < addresses.size()) {
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
    for (CURL* curl : handles) {
        curl_easy_cleanup(curl);
    }
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    return failed ? -1 : seconds;
}

}  // namespace benchsupport
