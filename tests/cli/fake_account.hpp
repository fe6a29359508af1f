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
    int passwordReads = 0;

    std::optional<std::string> User() override { return user; }
    std::optional<std::string> Gateway() override { return gateway; }
    Password PasswordOf(const std::string& of) override {
        ++passwordReads;
        return of == user ? Password{password, std::nullopt} : Password{};
    }
    std::optional<std::string> Unreachable(const std::string&) override { return std::nullopt; }
    std::optional<std::string> Store(const std::string& newUser, const std::string& newPassword) override {
        user = newUser;
        password = newPassword;
        return std::nullopt;
    }
    std::optional<std::string> Forget() override {
        user.reset();
        password.reset();
        return std::nullopt;
    }
};

}  // namespace clitest
