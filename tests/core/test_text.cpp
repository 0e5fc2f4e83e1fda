// Text helpers: trimming, Base64 both ways, random hexadecimal names, "2-4" ranges.
#include <gtest/gtest.h>

#include <set>

#include "backend/core/text.hpp"

namespace core = tavrin::core;

namespace {

// Checks the text helpers with fixed inputs and expected results. One Base64 table is run through
// encoder and decoder alike, and a second holds texts the decoder must refuse with an empty
// optional. Random output cannot be predicted, so its length, alphabet and distinctness are
// checked instead. The range table pairs each input with both ends or with a refusal.
TEST(Text, TrimAndLower) {
    EXPECT_EQ(core::trim(" \t\r\n\f\vab c\v\f\n\r\t "), "ab c");
    EXPECT_EQ(core::trim(" \t "), "");
    EXPECT_EQ(core::trim(""), "");
    // Bytes of UTF-8 sequences are no white space.
    EXPECT_EQ(core::trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
    // Only the ASCII letters change; the bytes of Ä and Ü stay as they are.
    EXPECT_EQ(core::to_lower("ÄbC-Ü9"), "Äbc-Ü9");
}

TEST(Text, Base64RoundTripsTheStandardVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd\xfc", "//79/A=="},
        {std::string("\0\x01\x02", 3), "AAEC"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(core::base64_encode(plain), encoded);
        // For "" the decoder must return a present, empty string; an empty optional would not
        // compare equal.
        EXPECT_EQ(core::base64_decode(encoded), plain);
    }
    // Line breaks and blanks (as in wrapped output) are skipped.
    EXPECT_EQ(core::base64_decode("Zm9v\r\nYmFy\n"), "foobar");
    EXPECT_EQ(core::base64_decode(" Zm8= "), "fo");
}

TEST(Text, Base64RefusesWhatIsNotBase64) {
    // The cases include missing or surplus padding, data after padding and the URL alphabet's "-"
    // and "_".
    for (const char* bad : {"Zm9", "Zm9vY", "Zg=", "Zg===", "====", "Zm9v!A==", "Zg==Zm9v", "Zm=v", "Zm9v-_==",
                            "\xC3\xA4\xC3\xA4"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(core::base64_decode(bad).has_value());
    }
}

TEST(Text, RandomHexHasTheAskedLengthAndVaries) {
    // One byte makes two digits, so 1 and 13 are lengths that whole bytes do not fill.
    for (std::size_t digits : {0u, 1u, 12u, 13u, 32u}) {
        auto hex = core::random_hex(digits);
        EXPECT_EQ(hex.size(), digits);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
    std::set<std::string> seen;
    // Twelve digits allow 2^48 values and 50 draws form 1,225 pairs, so a chance repeat is
    // practically excluded.
    for (int i = 0; i < 50; ++i) seen.insert(core::random_hex(12));
    EXPECT_EQ(seen.size(), 50u);
    // The length 4 is needed because the data starts with a zero byte. 0x00 and 0x0f must each
    // keep their leading zero digit.
    EXPECT_EQ(core::to_hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    EXPECT_EQ(core::random_bytes(16).size(), 16u);
}

TEST(Text, RangesGiveBothEnds) {
    struct Case {
        const char* in;
        bool range;
        double low, high;
    } cases[] = {
        {"2-4", true, 2, 4},
        {" 1,5 \xE2\x80\x93 2,5 ", true, 1.5, 2.5},
        {"0.8-1.2", true, 0.8, 1.2},
        {"4-2", true, 4, 2},  // kept as written; the caller decides what a falling range means
        {"-2-4", false, 0, 0},
        {"2 - ", false, 0, 0},
        {"2,-4", false, 0, 0},
        {"2\xE2\x80\x94" "4", false, 0, 0},  // an em dash is no range mark
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = core::parse_range(c.in);
        ASSERT_EQ(r.has_value(), c.range);
        // A refused text has no ends to compare.
        if (!r) continue;
        EXPECT_DOUBLE_EQ(r->low, c.low);
        EXPECT_DOUBLE_EQ(r->high, c.high);
        EXPECT_DOUBLE_EQ(r->midpoint(), (c.low + c.high) / 2);
    }
}

}  // namespace
