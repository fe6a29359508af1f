// The windows' texts that are functions, without a window.
#include <gtest/gtest.h>

#include <QString>

#include "app/texts.hpp"
#include "qt_print.hpp"

namespace {

TEST(WindowTexts, WholeReplyToolTipShowsTheReplyAsPlainLines) {
    struct Case {
        const char* name;
        QString reply;
        QString tip;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("OK 123"), QStringLiteral("<p style='white-space:pre'>OK 123</p>")},
        {"markup stays text", QStringLiteral("<b>x</b> & y"),
         QStringLiteral("<p style='white-space:pre'>&lt;b&gt;x&lt;/b&gt; &amp; y</p>")},
        {"lines kept", QStringLiteral("um\ndois"), QStringLiteral("<p style='white-space:pre'>um\ndois</p>")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::WholeReplyToolTip(c.reply), c.tip) << c.name;
    }
}

TEST(WindowTexts, KeyringProblemSaysWhy) {
    struct Case {
        app::KeyringError error;
        const char* why;
    };
    const Case cases[] = {
        {app::KeyringError::NoSession, "não há cofre de senhas"},
        {app::KeyringError::NoService, "não há cofre de senhas"},
        {app::KeyringError::Locked, "o cofre de senhas está trancado"},
        {app::KeyringError::TimedOut, "o cofre de senhas não respondeu"},
    };
    for (const Case& c : cases) {
        app::KeyringResult problem;
        problem.error = c.error;
        const QString text = app::KeyringProblemText(problem);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Usuário e senha não lembrados: "))) << qPrintable(text);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.why))) << qPrintable(text);
    }
}

}  // namespace
