#include "store/pg/listener.hpp"

#include <pqxx/notification>

#include "store/pg/connection.hpp"
#include "store/pg/sql.hpp"

namespace store::pg {

struct HistoryListener::Impl {
    class Receiver final : public pqxx::notification_receiver {
    public:
        Receiver(pqxx::connection_base& c, std::size_t& heard) : notification_receiver(c, kChannel), heard_(heard) {}
        void operator()(const std::string& /*payload*/, int /*backend_pid*/) override { ++heard_; }

    private:
        std::size_t& heard_;
    };

    explicit Impl(const std::string& url)
        : connection(url),
          receiver(detail::Guarded(connection, [&]() -> Receiver { return Receiver(connection.Sql().sql, heard); })) {}

    Connection connection;
    std::size_t heard = 0;
    Receiver receiver;
};

HistoryListener::HistoryListener(const std::string& url) : impl_(std::make_unique<Impl>(url)) {}

HistoryListener::~HistoryListener() = default;

int HistoryListener::Socket() const { return impl_->connection.Sql().sql.sock(); }

std::size_t HistoryListener::Take() {
    impl_->heard = 0;
    detail::Guarded(impl_->connection, [&] { impl_->connection.Sql().sql.get_notifs(); });
    return impl_->heard;
}

std::size_t HistoryListener::Await(std::chrono::milliseconds timeout) {
    impl_->heard = 0;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    detail::Guarded(impl_->connection, [&] {
        impl_->connection.Sql().sql.await_notification(static_cast<long>(micros / 1000000),
                                                       static_cast<long>(micros % 1000000));
    });
    return impl_->heard;
}

}  // namespace store::pg
