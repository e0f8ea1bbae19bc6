#include "core/charset.hpp"

#include <gtest/gtest.h>

namespace vexlorin::charset {
namespace {

TEST(CharsetTest, GbkDecodesChineseAndAscii) {
    // "用户" in GBK.
    EXPECT_EQ(decode_gbk("a\xD3\xC3\xBB\xA7 b"), std::optional<std::string>("a\u7528\u6237 b"));
    EXPECT_EQ(decode_gbk(""), std::optional<std::string>(""));
}

TEST(CharsetTest, GbkRejectsInvalidAndTruncatedBytes) {
    EXPECT_EQ(decode_gbk("\xD3"), std::nullopt);       // lead byte without trail
    EXPECT_EQ(decode_gbk("ab\xFF\xFF"), std::nullopt);  // not a GBK pair
    EXPECT_EQ(decode_gbk("a\x80"), std::nullopt);        // no single-byte euro sign
    EXPECT_EQ(decode_gbk("\xD3\x80"), std::optional<std::string>("\u89FB"));  // 0x80 as a trail byte
}

TEST(CharsetTest, GbkLongInputCrossesBufferBoundary) {
    std::string bytes;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        bytes += "\xD3\xC3";
        expected += "\u7528";
    }
    EXPECT_EQ(decode_gbk(bytes), std::optional<std::string>(expected));
}

TEST(CharsetTest, Latin1MapsEveryByte) {
    EXPECT_EQ(decode_latin1("a\xE9\xFF"), "a\u00E9\u00FF");
}

}  // namespace
}  // namespace vexlorin::charset
