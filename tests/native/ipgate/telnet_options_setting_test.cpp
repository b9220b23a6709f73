// The telnet_options line of ipgate.ini, read beside the login limits of the same file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipgate/login_limits.h"
#include "ipgate/telnet_options_setting.h"

using namespace ipgate;

namespace {

// Each row's text is parsed once and passed through both settings readers, which share one problem
// list, so a row checks the resulting option together with the complaints about the whole text.
TEST(TelnetOptionsSetting, ValuesAndBadLinesInOrderWithTheLimits) {
    struct Case {
        const char* text;
        // The last valid line wins and a bad one changes nothing: offer then off gives Off, but
        // offer then an empty value stays Offer. With no valid line it is Answer.
        TelnetOptions options;
        const char* problems; // settingsProblemText of each problem of both readers, in line order
    } cases[] = {
        {"", TelnetOptions::Answer, ""},
        {"telnet_options = answer", TelnetOptions::Answer, ""},
        {"telnet_options = offer", TelnetOptions::Offer, ""},
        {"[port]\nTELNET_OPTIONS = OFF", TelnetOptions::Off, ""},
        {"telnet_options = offer\ntelnet_options = off", TelnetOptions::Off, ""},
        {"frob = 1\ntelnet_options = yes\nlogin_grace_seconds = x", TelnetOptions::Answer,
         "ipgate.ini line 1 ignored: unknown setting \"frob\"; ipgate.ini line 2 ignored: telnet_options takes answer, "
         "offer or off; ipgate.ini line 3 ignored: login_grace_seconds takes a whole number from 0 to 86400"},
        {"telnet_options = offer\ntelnet_options =", TelnetOptions::Offer,
         "ipgate.ini line 2 ignored: telnet_options takes answer, offer or off"},
    };
    for (const Case& k : cases) {
        const kiv::Settings settings = kiv::parseSettings(k.text);
        std::vector<kiv::SettingsProblem> problems;
        limitsFromSettings(settings, problems);
        EXPECT_EQ(k.options, telnetOptionsFromSettings(settings, problems)) << k.text;
        std::string texts;
        // The separator goes only between problems, so a row without any compares equal to "".
        for (const kiv::SettingsProblem& p : problems) texts += (texts.empty() ? "" : "; ") + settingsProblemText(p);
        EXPECT_EQ(k.problems, texts) << k.text;
    }
}

} // namespace
