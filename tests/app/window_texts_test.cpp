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

}  // namespace
