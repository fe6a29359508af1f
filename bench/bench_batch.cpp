// The dry run of a batch over a generated file of a million rows, against a
// bare read of the same file through the CSV reader: rows per second and
// peak resident memory (VmHWM) of each, each round in a process of its own,
// the two kinds taking turns. The goal: the dry run's peak under 64 MiB.
//
//   bench_batch [--rows=N] [--rounds=R]     generates, measures, prints, deletes
//   bench_batch --mode=read|plan FILE       one round: "seconds peak-KiB rows ..."
//   bench_batch --mode=generate FILE        only the file, for a profiler
// Then, in the same process, a file of 100,000 columns against one of
// 10,000: the ratio of their times, about 10 when every per-column step is linear.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "batch/csv.hpp"
#include "batch/plan.hpp"
#include "resident_memory.hpp"

namespace {

const char* const kFirst[] = {"Ana",   "João",  "Maria",     "José",   "Antônio", "Francisca", "Luíza", "Conceição",
                              "Paulo", "Érica", "Sebastião", "Fátima", "Inês",    "Caio",      "Thaís", "Raimundo"};
const char* const kLast[] = {"Silva",    "Santos", "Oliveira", "Souza",  "Conceição", "Araújo",  "Gonçalves",
                             "Assunção", "Lima",   "Ribeiro",  "Simões", "Magalhães", "Brandão", "Pereira"};
const int kAreaCodes[] = {11, 12, 13, 19, 21, 24, 27, 31, 34, 41, 43, 47, 48, 51, 54,
                          61, 62, 65, 67, 71, 75, 79, 81, 83, 85, 86, 91, 92, 95, 98};

// Windows-1252 bytes of UTF-8 text that has only Latin-1 letters.
std::string Latin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == 0xC3) {
            out.push_back(static_cast<char>(0xC0 | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// A number as people type them: mostly mobiles in every usual shape, some
// landlines, some without the ninth digit, some not numbers at all.
std::string Number(std::mt19937& random) {
    char buffer[64];
    const int area = kAreaCodes[random() % std::size(kAreaCodes)];
    const unsigned a = 1000 + random() % 9000;
    const unsigned b = random() % 10000;
    const unsigned shape = random() % 100;
    const char* format = shape < 30   ? "(%d) 9%04u-%04u"
                         : shape < 45 ? "+55 %d 9%04u-%04u"
                         : shape < 55 ? "0%d 9%04u-%04u"
                         : shape < 65 ? "55%d9%04u%04u"
                         : shape < 75 ? "%d 9%04u %04u"
                         : shape < 80 ? "0 15 %d 9%04u-%04u"
                         : shape < 85 ? "0xx%d 9%04u-%04u"
                         : shape < 90 ? "(%d) 3%03u-%04u"
                         : shape < 95 ? "(%d) 8%03u-%04u"
                                      : "sem telefone %d %u %u";
    std::snprintf(buffer, sizeof buffer, format, area, shape >= 85 && shape < 95 ? a % 1000 : a, b);
    return buffer;
}

void Generate(const std::string& path, std::size_t rows) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random(20261222);
    out << "nome;celular;data da consulta\r\n";
    std::vector<std::string> recent;
    std::string line;
    for (std::size_t i = 0; i < rows; ++i) {
        if (recent.size() == 64 && random() % 100 == 0) {  // a row repeated
            out << recent[random() % recent.size()];
            continue;
        }
        std::string name = std::string(kFirst[random() % std::size(kFirst)]) + " " + kLast[random() % std::size(kLast)];
        if (random() % 20 == 0) {
            name = "\"" + name + "; \"\"filho\"\"\"";  // a quoted field
        }
        char date[16];
        std::snprintf(date, sizeof date, "%02u/%02u/2027", 1 + static_cast<unsigned>(random() % 28),
                      1 + static_cast<unsigned>(random() % 12));
        line = Latin1(name) + ";" + Number(random) + ";" + date + "\r\n";
        out << line;
        if (recent.size() < 64) {
            recent.push_back(line);
        } else {
            recent[random() % recent.size()] = line;
        }
    }
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Round(const std::string& mode, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const auto start = std::chrono::steady_clock::now();
    batch::CsvReader reader(in);
    if (mode == "read") {
        std::size_t rows = 0;
        for (batch::CsvRow row; reader.Next(row);) {
            ++rows;
        }
        std::printf("%.4f %ld %zu\n", Seconds(start), PeakResidentKiB(), rows);
        return 0;
    }
    batch::PlanOptions options;
    options.numberColumn = "celular";
    options.message = batch::Template(
        "Olá {nome}, sua consulta está marcada para {data da consulta}. Responda SIM para confirmar ou NÃO para "
        "remarcar.");
    // One number in a thousand asked for no more messages.
    options.optedOut = [](const std::string& number) { return number.ends_with("000"); };
    const batch::PlanTotals totals = batch::PlanFile(reader, options, {});
    std::printf("%.4f %ld %zu %zu %zu %zu %zu %zu\n", Seconds(start), PeakResidentKiB(), totals.rows, totals.toSend,
                totals.refused, totals.duplicates, totals.optedOut, totals.partsToSend);
    return 0;
}

// Seconds to read and plan a file of a header of `columns` names and one
// row, with a template that names every column: the per-column work.
double WideHeader(std::size_t columns) {
    std::string header = "celular";
    std::string row = "11987654321";
    std::string text;
    for (std::size_t i = 1; i < columns; ++i) {
        header += ";c" + std::to_string(i);
        row += ";" + std::to_string(i);
        text += "{C" + std::to_string(i) + "}";
    }
    std::istringstream in(header + "\n" + row + "\n");
    const auto start = std::chrono::steady_clock::now();
    batch::CsvOptions csv;
    csv.maxRowBytes = 16 << 20;
    batch::CsvReader reader(in, csv);
    batch::PlanOptions options;
    options.numberColumn = "celular";
    options.message = batch::Template(text);
    batch::PlanFile(reader, options, {});
    return Seconds(start);
}

struct Result {
    double seconds = 0;
    long peak = 0;
    std::string rest;
};

Result Spawn(const std::string& self, const std::string& mode, const std::string& path) {
    const std::string command = "'" + self + "' --mode=" + mode + " '" + path + "'";
    FILE* child = popen(command.c_str(), "r");
    char line[256] = {};
    Result result;
    if (child == nullptr || std::fgets(line, sizeof line, child) == nullptr) {
        std::fprintf(stderr, "bench_batch: the %s round failed\n", mode.c_str());
        std::exit(1);
    }
    pclose(child);
    int used = 0;
    std::sscanf(line, "%lf %ld %n", &result.seconds, &result.peak, &used);
    result.rest = std::string(line + used);
    result.rest.erase(result.rest.find_last_not_of('\n') + 1);
    return result;
}

Result Median(std::vector<Result> results) {
    std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
    Result median = results[results.size() / 2];
    median.peak = std::max_element(results.begin(), results.end(), [](const Result& a, const Result& b) {
                      return a.peak < b.peak;
                  })->peak;
    return median;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t rows = 1000000;
    int rounds = 5;
    std::string mode;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--rows=")) {
            rows = std::stoul(arg.substr(7));
        } else if (arg.starts_with("--rounds=")) {
            rounds = std::stoi(arg.substr(9));
        } else if (arg.starts_with("--mode=")) {
            mode = arg.substr(7);
        } else {
            path = arg;
        }
    }
    if (mode == "generate") {
        Generate(path, rows);
        return 0;
    }
    if (!mode.empty()) {
        return Round(mode, path);
    }

    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string file = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench_batch.XXXXXX";
    const int fd = mkstemp(file.data());
    if (fd < 0) {
        return 1;
    }
    close(fd);
    Generate(file, rows);
    std::ifstream size(file, std::ios::binary | std::ios::ate);
    std::printf("   file: %zu rows, %.1f MiB\n", rows, static_cast<double>(size.tellg()) / (1 << 20));

    std::vector<Result> reads;
    std::vector<Result> plans;
    for (int i = 0; i < rounds; ++i) {
        reads.push_back(Spawn(self, "read", file));
        plans.push_back(Spawn(self, "plan", file));
    }
    std::remove(file.c_str());
    const Result read = Median(reads);
    const Result plan = Median(plans);
    const auto perSecond = [&](const Result& r) { return static_cast<double>(rows) / r.seconds; };
    std::printf("   bare read: %.2f s, %.0f rows/s, peak %ld KiB\n", read.seconds, perSecond(read), read.peak);
    std::printf("   dry run:   %.2f s, %.0f rows/s, peak %ld KiB (%.1f MiB; goal under 64 MiB)\n", plan.seconds,
                perSecond(plan), plan.peak, static_cast<double>(plan.peak) / 1024);
    std::printf("   dry run against bare read: %.2fx the time, %.2fx the peak memory\n", plan.seconds / read.seconds,
                static_cast<double>(plan.peak) / static_cast<double>(read.peak));
    std::printf("   rows, to send, refused, duplicates, opted out, parts: %s\n", plan.rest.c_str());
    // Linear work gives about 10x for ten times the columns; a quadratic step 100x.
    const double narrow = WideHeader(10000);
    const double wide = WideHeader(100000);
    std::printf("   a header of 100,000 columns against one of 10,000: %.1fx the time (%.3f s)\n", wide / narrow, wide);
    return plan.peak < 64 * 1024 ? 0 : 1;
}
