#pragma once

#include <optional>
#include <string>

#include "cli/remembered_account.hpp"

namespace clitest {

// A remembered account in memory, for the commands run in process: what a
// login kept, and how often the password was asked for.
class FakeAccount final : public cli::RememberedAccount {
public:
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> gateway;  // the settings' address
    std::optional<std::string> tiedTo;   // the gateway that took the account; none: any
    int passwordReads = 0;
    int stores = 0;

    std::optional<std::string> User() override { return user; }
    std::optional<std::string> Gateway() override { return gateway; }
    Password PasswordOf(const std::string& of, const std::string& on) override {
        ++passwordReads;
        return of == user && (!tiedTo || on == *tiedTo) ? Password{password, std::nullopt} : Password{};
    }
    std::optional<std::string> Unreachable(const std::string&) override { return std::nullopt; }
    std::optional<std::string> Store(const std::string& newUser, const std::string& newPassword,
                                     const std::string& newGateway) override {
        user = newUser;
        password = newPassword;
        tiedTo = newGateway;
        ++stores;
        return std::nullopt;
    }
    std::optional<std::string> Forget() override {
        user.reset();
        password.reset();
        tiedTo.reset();
        return std::nullopt;
    }
};

}  // namespace clitest
