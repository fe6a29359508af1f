#include "sim/simulator.hpp"

#include <date/tz.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "gateway/sms.hpp"
#include "gateway/windows1252.hpp"

namespace sim {
namespace {

using namespace std::chrono;

std::string Get(const Params& p, const std::string& key) {
    const auto it = p.find(key);
    return it == p.end() ? std::string() : it->second;
}

bool AllDigits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Replies are written here in UTF-8 and go out in the gateway's code page.
std::string Reply(const std::string& utf8) { return gateway::Utf8ToWindows1252(utf8); }

// "HH:MM" and "DD/MM/AAAA" as a moment of `zone`'s time, if both are real. In
// whole seconds, which hold every year from 1 to 9999 (nanoseconds, the
// clock's own unit, end in 1678 and 2262). Year 0 is no date anyone writes.
std::optional<sys_seconds> LocalTime(const std::string& hora, const std::string& data, const date::time_zone& zone,
                                     std::string& error) {
    auto number = [](const std::string& s, std::size_t at, std::size_t length) {
        return std::stoi(s.substr(at, length));
    };
    const bool horaShape =
        hora.size() == 5 && hora[2] == ':' && AllDigits(hora.substr(0, 2)) && AllDigits(hora.substr(3));
    if (!horaShape || number(hora, 0, 2) > 23 || number(hora, 3, 2) > 59) {
        error = "ERRO: hora inválida (use HH:MM)";
        return std::nullopt;
    }
    const bool dataShape = data.size() == 10 && data[2] == '/' && data[5] == '/' && AllDigits(data.substr(0, 2)) &&
                           AllDigits(data.substr(3, 2)) && AllDigits(data.substr(6));
    const year_month_day ymd = dataShape ? year{number(data, 6, 4)} / month{static_cast<unsigned>(number(data, 3, 2))} /
                                               day{static_cast<unsigned>(number(data, 0, 2))}
                                         : year_month_day{};
    if (!dataShape || !ymd.ok() || ymd.year() < year{1}) {
        error = "ERRO: data inválida (use DD/MM/AAAA)";
        return std::nullopt;
    }
    const date::local_seconds local{sys_days{ymd}.time_since_epoch() + hours{number(hora, 0, 2)} +
                                    minutes{number(hora, 3, 2)}};
    // A time skipped by a change to summer time is taken as the change's moment.
    return sys_seconds{zone.to_sys(local, date::choose::earliest).time_since_epoch()};
}

// A value for the log: decoded, with control characters escaped.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (const char c : gateway::Windows1252ToUtf8(bytes)) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return '"' + out + '"';
}

}  // namespace

Simulator::Simulator(Config config, Clock now, LogSink log)
    : config_(std::move(config)),
      zone_(date::locate_zone(config_.timezone)),
      now_(std::move(now)),
      log_(std::move(log)),
      credits_(config_.credits) {}

std::optional<seconds> Simulator::Throttled() {
    if (config_.maxRatePerSecond <= 0) {
        return std::nullopt;
    }
    std::lock_guard lock(rateMutex_);
    const system_clock::time_point now = now_();
    while (!taken_.empty() && taken_.front() <= now - seconds(1)) {
        taken_.pop_front();
    }
    if (static_cast<long>(taken_.size()) >= config_.maxRatePerSecond) {
        // Whole seconds, as the field takes them, and never 0: that would ask for no wait.
        return std::max(seconds(1), ceil<seconds>(taken_.front() + seconds(1) - now));
    }
    taken_.push_back(now);
    return std::nullopt;
}

long Simulator::Credits() const {
    std::lock_guard lock(mutex_);
    return credits_;
}

// The five addresses (both sends share one path) and what answers each.
const Simulator::Route Simulator::kRoutes[] = {
    {"/api/consultarsaldo/", &Simulator::CreditsReply},
    {"/api/ConsultaEnvio/", &Simulator::StatusReply},
    {"/api/enviasms/", &Simulator::SendReply},
    {"/api/cancelaenvio/", &Simulator::CancelReply},
};

std::optional<std::string> Simulator::Handle(const std::string& path, const Params& params) {
    for (const Route& route : kRoutes) {
        if (path == route.path) {
            std::lock_guard lock(mutex_);
            // Every operation checks the account first.
            std::string reply =
                Authorised(params) ? (this->*route.reply)(params) : Reply("ERRO: usuário ou senha inválidos");
            Log(path, params, Printable(reply));
            return reply;
        }
    }
    return std::nullopt;
}

bool Simulator::Authorised(const Params& p) const {
    return Get(p, "usuario") == config_.user && Get(p, "senha") == config_.password;
}

Simulator::Sending* Simulator::Find(const std::string& order) {
    // Twelve digits or more cannot be an order number here (nor fit a long).
    if (!AllDigits(order) || order.size() >= 12) {
        return nullptr;
    }
    const auto it = sendings_.find(std::stol(order));
    return it == sendings_.end() ? nullptr : &it->second;
}

Simulator::State Simulator::StateOf(const Sending& s) const {
    if (s.state == State::Scheduled && s.due <= Now()) {
        return State::Sent;
    }
    return s.state;
}

sys_seconds Simulator::Now() const { return floor<seconds>(now_()); }

std::string Simulator::CreditsReply(const Params&) { return std::to_string(credits_); }

std::string Simulator::StatusReply(const Params& p) {
    const Sending* sending = Find(Get(p, "nr_pedido"));
    if (sending == nullptr) {
        return Reply("ERRO: pedido não encontrado");
    }
    switch (StateOf(*sending)) {
        case State::Scheduled:
            return "AGENDADO";
        case State::Cancelled:
            return "CANCELADO";
        case State::Sent:
            break;
    }
    return "ENVIADO";
}

std::string Simulator::SendReply(const Params& p) {
    if (!AllDigits(Get(p, "para"))) {
        return Reply("ERRO: número de destino inválido (só dígitos, com DDD)");
    }
    const std::string texto = Get(p, "texto");
    if (texto.empty()) {
        return Reply("ERRO: mensagem vazia");
    }
    Sending sending;
    if (p.contains("hora") || p.contains("data")) {
        std::string error;
        const auto due = LocalTime(Get(p, "hora"), Get(p, "data"), *zone_, error);
        if (!due) {
            return Reply(error);
        }
        if (*due <= Now()) {
            return Reply("ERRO: data e hora já passaram");
        }
        sending.due = *due;
        sending.state = State::Scheduled;
    }
    sending.parts = static_cast<long>(gateway::CountSms(gateway::Windows1252ToUnicode(texto)).parts);
    if (sending.parts > credits_) {
        return Reply("ERRO: créditos insuficientes");
    }
    credits_ -= sending.parts;
    const long order = nextOrder_++;
    sendings_.emplace(order, sending);
    return "OK " + std::to_string(order);
}

std::string Simulator::CancelReply(const Params& p) {
    const std::string order = Get(p, "nr_pedido");
    Sending* sending = Find(order);
    if (sending == nullptr) {
        return Reply("ERRO: pedido não encontrado");
    }
    if (StateOf(*sending) != State::Scheduled) {
        return Reply("ERRO: pedido não está agendado, não pode ser cancelado");
    }
    sending->state = State::Cancelled;
    credits_ += sending->parts;
    return "OK " + order;
}

void Simulator::Log(const std::string& path, const Params& params, const std::string& outcome) {
    if (!log_) {
        return;
    }
    std::string line = path.substr(5, path.size() - 6);  // "/api/enviasms/" -> "enviasms"
    line += " usuario=" + Printable(Get(params, "usuario")) + " senha=***";
    for (const char* key : {"nr_pedido", "para", "texto", "hora", "data"}) {
        if (params.contains(key)) {
            line += std::string(" ") + key + "=" + Printable(Get(params, key));
        }
    }
    log_(line + " -> " + outcome);
}

int Bind(httplib::Server& server, const std::string& host, int port) {
    // cpp-httplib listens with a queue of 5, so a burst of clients would see
    // dropped connections and a second's retry; the socket is widened after.
    auto listening = std::make_shared<int>(-1);
    server.set_socket_options([listening](int fd) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Accepted connections take it over: a reply's header and body go out
        // in two writes, and on a kept connection the second would wait for
        // the client's delayed acknowledgement of the first (40 ms).
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        *listening = fd;
    });
    const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound > 0 && *listening >= 0) {
        ::listen(*listening, SOMAXCONN);
    }
    return bound;
}

void Simulator::Mount(httplib::Server& server) {
    // Each connection holds a worker while it is kept alive, so a batch's
    // 32 connections need 32 of them (cpp-httplib's default is 8, and 5
    // requests a connection). An idle connection is closed after 5 s; a stop
    // waits that long at most for one.
    constexpr std::size_t kWorkers = 64;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_keep_alive_max_count(1'000'000'000);
    server.set_keep_alive_timeout(5);
    for (const Route& route : kRoutes) {
        const char* path = route.path;
        server.Get(path, [this, path = std::string(path)](const httplib::Request& req, httplib::Response& res) {
            const auto arrived = steady_clock::now();
            const std::optional<seconds> wait = Throttled();
            if (wait) {
                std::lock_guard lock(mutex_);
                Log(path, req.params, "429 Too Many Requests (Retry-After: " + std::to_string(wait->count()) + ")");
            }
            const std::string reply = wait ? std::string() : *Handle(path, req.params);
            // On this request's own worker, so requests at once are delayed side by side.
            std::this_thread::sleep_until(arrived + config_.latency);
            if (wait) {
                res.status = 429;
                res.set_header("Retry-After", std::to_string(wait->count()));
                res.set_content("Too Many Requests", "text/plain");
                return;
            }
            res.set_content(reply, "text/html; charset=windows-1252");
        });
    }
}

}  // namespace sim
