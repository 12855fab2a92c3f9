/*
 * Tests text helpers of readiness detection: a case-insensitive search for Ubuntu anywhere in a
 * text, splitting output into trimmed non-empty lines, and writing a list as single-quoted items
 * with escapes.
 */
#include "readiness/detection_text.h"

#include <gtest/gtest.h>

namespace kestrova::readiness {
namespace {

TEST(DetectionText, UbuntuMatchesInAnyCaseAnywhere) {
    for (const char* text : {"Ubuntu-22.04", "UBUNTU", "MyUbuntuDev", "x\nubuntu\n"}) {
        EXPECT_TRUE(mentions_ubuntu(text)) << text;
    }
    for (const char* text : {"", "Debian", "ubunt u", "docker-desktop"}) {
        EXPECT_FALSE(mentions_ubuntu(text)) << text;
    }
}

TEST(DetectionText, LinesAreTrimmedAndEmptyOnesDropped) {
    EXPECT_EQ(non_empty_trimmed_lines("  Ubuntu-22.04 \t\n\n   \ndocker-desktop\n"),
              (std::vector<std::string>{"Ubuntu-22.04", "docker-desktop"}));
    EXPECT_TRUE(non_empty_trimmed_lines("\n \n").empty());
}

TEST(DetectionText, ListItemsAreQuotedAndEscaped) {
    EXPECT_EQ(quoted_list({"Ubuntu-22.04", "docker-desktop"}),
              "['Ubuntu-22.04', 'docker-desktop']");
    EXPECT_EQ(quoted_list({}), "[]");
    // The last input is built with an explicit length to keep its NUL byte; quotes and backslashes
    // gain a backslash, the tab becomes \t and the NUL \x00.
    EXPECT_EQ(quoted_list({"it's", R"(a\b)", "tab\there", std::string("nul\0x", 5)}),
              R"(['it\'s', 'a\\b', 'tab\there', 'nul\x00x'])");
}

}  // namespace
}  // namespace kestrova::readiness
