#include "app/mailbox.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <utility>

namespace app {
namespace {

class Delivery : public QEvent {
public:
    static QEvent::Type Kind() {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    explicit Delivery(std::function<void()> work) : QEvent(Kind()), work_(std::move(work)) {}
    void Run() { work_(); }

private:
    std::function<void()> work_;
};

}  // namespace

void Mailbox::Post(std::function<void()> work) { QCoreApplication::postEvent(this, new Delivery(std::move(work))); }

void Mailbox::customEvent(QEvent* event) {
    if (event->type() == Delivery::Kind()) {
        static_cast<Delivery*>(event)->Run();
    }
}

}  // namespace app
