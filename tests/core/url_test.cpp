/*
 * Checks URL splitting, joining and percent-coding against the results of Python's urllib.parse.
 * urlsplit cuts the text into five parts and rejects a malformed netloc at once, while a bad port
 * is reported only when port() is called. urlparse also separates the params, and urlunsplit and
 * urlunparse put the parts back together. Failures are InvalidInput with an exact message, so
 * changing the wording breaks these tests.
 */
#include "core/url.hpp"

#include "core/errors.hpp"

#include <gtest/gtest.h>

namespace vexlorin::url {
namespace {

// Expected parts of one input. A missing user or password is written as "", so the table does not
// tell an empty one from none.
struct SplitCase {
    std::string input, scheme, netloc, path, query, fragment, hostname;
    int port;  // -1: none
    std::string username, password;
};

// Expected values from Python 3.11 urllib.parse.urlsplit.
const SplitCase SPLIT_CASES[] = {
    {"http://user:pw@Example.COM:8080/a/b;p?q=1&r=2#frag", "http", "user:pw@Example.COM:8080", "/a/b;p", "q=1&r=2", "frag", "example.com", 8080, "user", "pw"},
    {"https://[::1]:443/path", "https", "[::1]:443", "/path", "", "", "::1", 443, "", ""},
    {"http://[FE80::1%Eth0]:80/x", "http", "[FE80::1%Eth0]:80", "/x", "", "", "fe80::1%Eth0", 80, "", ""},
    {"http://[2001:db8::7]/c?d", "http", "[2001:db8::7]", "/c", "d", "", "2001:db8::7", -1, "", ""},
    {"http://[v1.a]/", "http", "[v1.a]", "/", "", "", "v1.a", -1, "", ""},
    {"//host.example/path?x", "", "host.example", "/path", "x", "", "host.example", -1, "", ""},
    {"example.com/path", "", "", "example.com/path", "", "", "", -1, "", ""},
    {"/just/a/path", "", "", "/just/a/path", "", "", "", -1, "", ""},
    {"relative/path?a=1?b=2#f#g", "", "", "relative/path", "a=1?b=2", "f#g", "", -1, "", ""},
    {"HTTP://HOST/", "http", "HOST", "/", "", "", "host", -1, "", ""},
    {"mailto:someone@example.com", "mailto", "", "someone@example.com", "", "", "", -1, "", ""},
    {"path:80", "path", "", "80", "", "", "", -1, "", ""},
    {"1http://x/", "", "", "1http://x/", "", "", "", -1, "", ""},
    {"  \t http://ex\nample.com/a\tb\r", "http", "example.com", "/ab", "", "", "example.com", -1, "", ""},
    {"http://a@b@host:1/", "http", "a@b@host:1", "/", "", "", "host", 1, "a@b", ""},
    {"http://user@host", "http", "user@host", "", "", "", "host", -1, "user", ""},
    {"http://:pw@host:/", "http", ":pw@host:", "/", "", "", "host", -1, "", "pw"},
    {"http://host:0099/", "http", "host:0099", "/", "", "", "host", 99, "", ""},
    {"", "", "", "", "", "", "", -1, "", ""},
    {"?only=query", "", "", "", "only=query", "", "", -1, "", ""},
    {"#frag", "", "", "", "", "frag", "", -1, "", ""},
    {"http://h/p#f?notquery", "http", "h", "/p", "", "f?notquery", "h", -1, "", ""},
    {"git+ssh://git@github.com/x.git", "git+ssh", "git@github.com", "/x.git", "", "", "github.com", -1, "git", ""},
    {"http://Ünïcode.例え/", "http", "Ünïcode.例え", "/", "", "", "ünïcode.例え", -1, "", ""},
};

TEST(UrlSplit, MatchesPython) {
    // The table fixes some less obvious rules. Scheme and hostname are lowercased while netloc
    // keeps its case, and so does an IPv6 zone: FE80::1%Eth0 gives fe80::1%Eth0. Tabs and line
    // breaks are removed even from the middle of the input. The text after the first # is all
    // fragment, including a later ? or #.
    for (const auto& c : SPLIT_CASES) {
        SCOPED_TRACE(c.input);
        SplitResult r = urlsplit(c.input);
        EXPECT_EQ(r.scheme, c.scheme);
        EXPECT_EQ(r.netloc, c.netloc);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.query, c.query);
        EXPECT_EQ(r.fragment, c.fragment);
        EXPECT_EQ(r.hostname(), c.hostname);
        // A colon with nothing after it means no port, and leading zeros are accepted: "host:0099"
        // gives 99.
        EXPECT_EQ(r.port().value_or(-1), c.port);
        // The user info ends at the last @, so "a@b@host:1" has the user "a@b".
        EXPECT_EQ(r.username(), c.username);
        EXPECT_EQ(r.password(), c.password);
    }
}

TEST(UrlSplit, DefaultSchemeAndFragments) {
    // The second argument is only a default: it fills in a missing scheme and does not replace
    // "ftp".
    EXPECT_EQ(urlsplit("//h/p", "https").scheme, "https");
    EXPECT_EQ(urlsplit("ftp://h/p", "https").scheme, "ftp");
    // With false as third argument, # is an ordinary character and stays in the query.
    SplitResult r = urlsplit("/p?q#f", "", false);
    EXPECT_EQ(r.query, "q#f");
    EXPECT_EQ(r.fragment, "");
}

struct ErrorCase {
    std::string input, message;
};

TEST(UrlSplit, InvalidNetlocErrors) {
    // Brackets must come in pairs and enclose the whole host, and what they hold must be an IPv6
    // or IPvFuture address. U+2100 is refused because NFKC turns it into "a/c", and that slash
    // would move the end of the host.
    const ErrorCase cases[] = {
        {"http://[::1/", "Invalid IPv6 URL"},
        {"http://::1]/", "Invalid IPv6 URL"},
        {"http://x[::1]/", "Invalid IPv6 URL"},
        {"http://[::1]x/", "Invalid IPv6 URL"},
        {"http://[1.2.3.4]/", "An IPv4 address cannot be in brackets"},
        {"http://[vx]/", "IPvFuture address is invalid"},
        {"http://[zz]/", "'zz' does not appear to be an IPv4 or IPv6 address"},
        {"http://a\u2100b/", "netloc 'a\u2100b' contains invalid characters under NFKC normalization"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            urlsplit(c.input);
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(UrlSplit, PortErrors) {
    // Only ASCII digits make a port, so U+0663 is refused although it is a decimal digit. A number
    // too long for an integer type gets the range message, not the cast message.
    const ErrorCase cases[] = {
        {"http://h:65536/", "Port out of range 0-65535"},
        {"http://h:99999999999999999999/", "Port out of range 0-65535"},
        {"http://h:abc/", "Port could not be cast to integer value as 'abc'"},
        {"http://h:-1/", "Port could not be cast to integer value as '-1'"},
        {"http://h:1.5/", "Port could not be cast to integer value as '1.5'"},
        {"http://h:\u0663/", "Port could not be cast to integer value as '\u0663'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // This stands outside the try block because splitting must succeed; only port() is
        // expected to throw.
        SplitResult r = urlsplit(c.input);
        try {
            (void)r.port();
            ADD_FAILURE() << "no error";
        } catch (const InvalidInput& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(UrlParse, SplitsParamsFromLastSegment) {
    struct Case {
        std::string input, path, params;
    };
    // Params are taken from the last path segment and start at its first semicolon: "/a;x/b;p1;p2"
    // gives "p1;p2" and leaves "a;x" alone. They are split off for http, ftp and URLs without a
    // scheme, but not for mailto.
    const Case cases[] = {
        {"http://h/a;x/b;p1;p2?q#f", "/a;x/b", "p1;p2"},
        {"http://h/a;b", "/a", "b"},
        {"ftp://h/;type=a", "/", "type=a"},
        {"mailto:x;y", "x;y", ""},
        {"/p;q", "/p", "q"},
        {"x;y/z", "x;y/z", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ParseResult r = urlparse(c.input);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.params, c.params);
    }
}

TEST(UrlUnsplit, MatchesPython) {
    struct Case {
        SplitResult parts;
        std::string expected;
    };
    const Case cases[] = {
        {{"http", "h", "/p", "q", "f"}, "http://h/p?q#f"},
        {{"http", "", "p", "", ""}, "http:///p"},
        {{"", "", "//x", "", ""}, "//x"},
        {{"mailto", "", "a@b", "", ""}, "mailto:a@b"},
        {{"file", "", "/etc", "", ""}, "file:///etc"},
        {{"", "h", "p", "", ""}, "//h/p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(urlunsplit(c.parts), c.expected);
    }
    // Params come between path and query in this brace list.
    EXPECT_EQ(urlunparse({"http", "h", "/p", "par", "q", "f"}), "http://h/p;par?q#f");
}

TEST(UrlJoin, Rfc3986ExamplesAsPython) {
    // Each pair is a reference and its result against the base below. "g" replaces the last
    // segment "d;p", "?y" keeps the path and replaces the query, and an empty reference returns
    // the base. Extra ".." steps at the root are dropped, so "../../../g" ends at "/g".
    const std::pair<std::string, std::string> cases[] = {
        {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"}, {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"}, {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"}, {"..", "http://a/b/"}, {"../", "http://a/b/"},
        {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../", "http://a/"},
        {"../../g", "http://a/g"}, {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},
        {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"}, {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"}, {"https://x/y", "https://x/y"},
    };
    for (const auto& [rel, expected] : cases) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(urljoin("http://a/b/c/d;p?q", rel), expected);
    }
    // A base without a path still gets a slash before the joined name.
    EXPECT_EQ(urljoin("http://h", "p"), "http://h/p");
    EXPECT_EQ(urljoin("http://h/a/", "b/../c"), "http://h/a/c");
    EXPECT_EQ(urljoin("", "x"), "x");
    // A mailto base has no path hierarchy to resolve against, so the reference comes back as it
    // is.
    EXPECT_EQ(urljoin("mailto:a", "b"), "b");
    // The empty segment between the two slashes of the base is lost in the join.
    EXPECT_EQ(urljoin("http://h/a//b/c", "d"), "http://h/a/b/d");
}

TEST(ParseQsl, MatchesPython) {
    struct Case {
        std::string qs;
        bool keep_blank;
        QueryPairs expected;
    };
    // Without keep_blank, pairs with an empty value are dropped, and so are names without "=".
    // Only & separates pairs, and the first "=" ends the name, so "k==v" has the value "=v".
    // Escapes that are not hex stay as text, and escaped bytes that are not valid UTF-8 become
    // U+FFFD.
    const Case cases[] = {
        {"a=1&b=2", false, {{"a", "1"}, {"b", "2"}}},
        {"a=&b", false, {}},
        {"a=&b", true, {{"a", ""}, {"b", ""}}},
        {"a+b=c+d", false, {{"a b", "c d"}}},
        {"x=%zz&y=%e4%b8%ad", false, {{"x", "%zz"}, {"y", "中"}}},
        {"x=%C3&y=%ff%fe", false, {{"x", "\uFFFD"}, {"y", "\uFFFD\uFFFD"}}},
        {"a=%e4%b8", false, {{"a", "\uFFFD"}}},
        {"&&a=1&&", true, {{"a", "1"}}},
        {"a=1;b=2", false, {{"a", "1;b=2"}}},
        {"=v", false, {{"", "v"}}},
        {"k==v", false, {{"k", "=v"}}},
        {"é=%41", false, {{"é", "A"}}},
        {"", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qs);
        EXPECT_EQ(parse_qsl(c.qs, c.keep_blank), c.expected);
    }
}

TEST(Quote, MatchesPython) {
    struct Case {
        std::string input, safe, quoted, quoted_plus;
    };
    // "~_.-" stays unquoted without being listed in safe. Naming é as safe has no effect, as its
    // bytes are still escaped. quote_plus writes a space as +, so a real + has to become %2B to
    // stay distinct.
    const Case cases[] = {
        {"a b/c", "/", "a%20b/c", "a+b/c"},
        {"a b/c", "", "a%20b%2Fc", "a+b%2Fc"},
        {"中文?&=", "/", "%E4%B8%AD%E6%96%87%3F%26%3D", "%E4%B8%AD%E6%96%87%3F%26%3D"},
        {"~_.-", "/", "~_.-", "~_.-"},
        {"100%", "/", "100%25", "100%25"},
        {"é", "é/", "%C3%A9", "%C3%A9"},
        {"", "", "", ""},
        {"a+b", "/", "a%2Bb", "a%2Bb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(quote(c.input, c.safe), c.quoted);
        EXPECT_EQ(quote_plus(c.input, c.safe), c.quoted_plus);
    }
}

TEST(Unquote, MatchesPython) {
    struct Case {
        std::string input, unquoted, unquoted_plus;
    };
    // Neighbouring escapes are decoded together, so %E4%B8%AD forms one character. A literal
    // character ends the run: in "%C3é" the lone C3 becomes U+FFFD and does not merge with the
    // bytes of é. In "%%41" the first % is kept and %41 still decodes.
    const Case cases[] = {
        {"%E4%B8%AD", "中", "中"},
        {"%e4%b8", "\uFFFD", "\uFFFD"},
        {"%zz%4", "%zz%4", "%zz%4"},
        {"a+b%20c", "a+b c", "a b c"},
        {"%C3é", "\uFFFDé", "\uFFFDé"},
        {"%", "%", "%"},
        {"%%41", "%A", "%A"},
        {"%ff中%41", "\uFFFD中A", "\uFFFD中A"},
        {"%41%", "A%", "A%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(unquote(c.input), c.unquoted);
        EXPECT_EQ(unquote_plus(c.input), c.unquoted_plus);
    }
}

TEST(UrlEncode, QuotesPlusStyle) {
    // Slashes are escaped in values, pairs keep their order, and an empty value still gets its
    // "=".
    EXPECT_EQ(urlencode({{"a b", "c&d"}, {"中", "=/"}, {"k", ""}}),
              "a+b=c%26d&%E4%B8%AD=%3D%2F&k=");
    EXPECT_EQ(urlencode({}), "");
}

}  // namespace
}  // namespace vexlorin::url
