// EncodeURLParam against curl_easy_escape on the same Portuguese text.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "gateway/encode.hpp"

namespace {

// Windows-1252 text with accents, blanks and line breaks, `size` bytes long.
std::string Text(std::size_t size) {
    // The last letter of "traça" is written \x61 because a hex escape takes in every hex digit
    // after it, so a plain "a" would be read as part of \xE7.
    static const std::string paragraph =
        "Ol\xE1! Sua consulta est\xE1 marcada para amanh\xE3 \xE0s 9h30, na cl\xEDnica S\xE3o Jo\xE3o.\r\n"
        "Em caso de d\xFAvida, responda esta mensagem ou ligue (11) 3333-4444. Aten\xE7\xE3o: "
        "tra\xE7\x61 a rota com anteced\xEAncia; o estacionamento \xE9 gratuito.\r\n";
    std::string text;
    // Whole paragraphs are added until the text is long enough, then the resize cuts it to exactly
    // `size` bytes. With one byte per character the cut cannot split one.
    while (text.size() < size) {
        text += paragraph;
    }
    text.resize(size);
    return text;
}

void BM_EncodeURLParam(benchmark::State& state) {
    const std::string text = Text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(gateway::EncodeURLParam(text, true));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_CurlEasyEscape(benchmark::State& state) {
    const std::string text = Text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // libcurl allocates the result and it must go back through curl_free, so each timed pass
        // includes both allocation and release.
        char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
        benchmark::DoNotOptimize(escaped);
        curl_free(escaped);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_EncodeURLParam)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_CurlEasyEscape)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK_MAIN();
