#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <utility>

namespace testsupport {

// A moment as the gateway's schedule fields write it, in local time:
// hora "HH:MM" and data "DD/MM/AAAA".
inline std::pair<std::string, std::string> HoraData(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char hora[8];
    char data[16];
    std::strftime(hora, sizeof hora, "%H:%M", &tm);
    std::strftime(data, sizeof data, "%d/%m/%Y", &tm);
    return {hora, data};
}

}  // namespace testsupport
