/*
 * Checks endpoint_catalog from its smallest helpers up to the finished command. Java source is
 * decoded to JavaText, its annotations and method heads are read, class and method paths are
 * joined, and the resulting ControllerEndpoint values are looked up, cached or used to enrich
 * recorded calls. The helper tests feed short strings through tables of cases. The scan and cache
 * tests write real files below a temporary directory, and one test runs the command as a separate
 * process and reads the JSON it leaves behind. Expected warning texts are compared word for word,
 * so changing a message means changing it here too.
 */
#include "api/enrich/endpoint_catalog.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

namespace vexlorin::endpoint_catalog {
namespace {

namespace fs = std::filesystem;
using brace_scanner::find_annotations;
using brace_scanner::from_utf8;
using brace_scanner::to_utf8;
using testing::TempDir;
using Texts = std::vector<std::string>;

// The key goes through to_position_key, so lookups in these tests compare against keys derived
// from the path rather than typed by hand. The fixed file "C.java" and method "m" show up again in
// the expected ambiguity warnings, for example "First.m GET /a (C.java)".
ControllerEndpoint ep(std::string verb, std::string path, std::string cls = "C") {
    ControllerEndpoint e;
    e.http_method = std::move(verb);
    // The path is copied, not moved, because the next line still reads it to derive the key.
    e.path_template = path;
    e.position_key = to_position_key(path);
    e.file = "C.java";
    e.class_name = std::move(cls);
    e.java_method = "m";
    return e;
}

std::vector<AnnotationOccurrence> anns(std::string_view text) { return find_annotations(from_utf8(text)); }

// --- position key and lookup -------------------------------------------------------------

TEST(EndpointPositionKey, Table) {
    // A key gets a leading slash, loses a trailing one and has its variable names replaced, so
    // "/system/user/{userId}/" becomes "/system/user/{*}". A double slash inside the path stays.
    // Only a brace pair with no brace inside is replaced: in "{id:[0-9]{1,3}}" that is "{1,3}",
    // and the outer pair stays as written. A query string remains part of the key, and the empty
    // path stays empty instead of turning into "/".
    const std::pair<std::string, std::string> cases[] = {
        {"/system/user/{userId}/", "/system/user/{*}"},
        {"system/user", "/system/user"},
        {"/", "/"},
        {"//", "/"},
        {"/a//b", "/a//b"},
        {"/file-{id}.json", "/file-{*}.json"},
        {"/user/{id:[0-9]{1,3}}", "/user/{id:[0-9]{*}}"},
        {"/list?id={id}", "/list?id={*}"},
        {"/x/{}", "/x/{*}"},
        {"", ""},
        {"/用户/{编号}", "/用户/{*}"},
    };
    for (const auto& [path, key] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(to_position_key(path), key);
    }
}

// Each request gets a result by exact key first, then by a suffix that fits exactly one endpoint.
// The pointer comparisons show that the result points into the caller's vector, so it is valid
// only while that vector lives and is not reallocated.
TEST(EndpointLookup, ExactThenUniqueSuffix) {
    const std::vector<ControllerEndpoint> list = {
        ep("GET", "/a/{id}", "First"), ep("GET", "/a/{x}", "Second"), ep("GET", "/user/list"),
        ep("GET", "/app/user/list"),   ep("POST", "/system/user/{id}"), ep("GET", "/"),
    };
    // The verb is compared without regard to case. "/a/{v}", "/a/{id}" and "/a/{x}" all have the
    // key "/a/{*}", so two endpoints match exactly and the earlier one in the list is returned.
    EXPECT_EQ(lookup(list, "get", "/a/{v}")->class_name, "First");
    EXPECT_EQ(lookup(list, "POST", "/admin-api/system/user/{id}"), &list[4]);
    EXPECT_EQ(lookup(list, "GET", "/system/user/{id}"), nullptr);  // no matching across verbs
    // "/gateway/app/user/list" ends with both "/user/list" and "/app/user/list". The longer suffix
    // gets no preference, so the answer is null rather than a guess.
    EXPECT_EQ(lookup(list, "GET", "/gateway/app/user/list"), nullptr);  // two suffix candidates
    EXPECT_EQ(lookup(list, "GET", "/x/a/{id}"), nullptr);  // both /a/{*} are candidates
    // "//" has the key "/", which equals the key of the last endpoint. This is an exact match, so
    // the rule that keeps "/" out of suffix matching does not apply.
    EXPECT_EQ(lookup(list, "GET", "//"), &list[5]);
    EXPECT_EQ(lookup(list, "GET", "/nothing"), nullptr);  // "/" never matches by suffix
    EXPECT_EQ(lookup(list, "POST", "/system/user/5"), &list[4]);  // a literal for the path variable, nothing else matching
    EXPECT_EQ(lookup(list, "GET", "/user/list?id=1"), &list[2]);  // the query string is no part of the route
    EXPECT_EQ(lookup({}, "GET", "/a"), nullptr);
}

TEST(EndpointLookup, AQueryStringIsNeverAPathVariable) {
    const std::vector<ControllerEndpoint> list = {ep("GET", "/system/user/{id}"), ep("GET", "/system/user/list"),
                                                  ep("GET", "/report/list?kind={kind}")};
    // Taken whole, the last segment "list?x=1" would fit the variable in "/system/user/{id}".
    // Dropping the query first leaves "/system/user/list", which equals the second endpoint's
    // literal path.
    EXPECT_EQ(lookup(list, "GET", "/system/user/list?x=1"), &list[1]);
    EXPECT_EQ(lookup(list, "GET", "/system/user/7?x=1"), &list[0]);
    // The recorded path has to be tried with its query as well. Its key "/report/list?kind={*}"
    // equals the mapping's key, whereas "/report/list" alone would equal no key in the list.
    EXPECT_EQ(lookup(list, "GET", "/report/list?kind={kind}"), &list[2]);  // a mapping written with its query
    EXPECT_FALSE(matches_by_path_variables(list[1], "/system/user/list?x=1"));
}

TEST(EndpointLookup, EmptyAndUnresolvedKeysAreNoSuffix) {
    ControllerEndpoint unresolved = ep("GET", "?");
    // ep derives the key from the path, so it is overwritten here to be exactly "?", the key that
    // scan_repo gives the placeholder of a file it could not read.
    unresolved.position_key = "?";
    const std::vector<ControllerEndpoint> list = {ep("GET", ""), ep("GET", "/a"), unresolved};
    // Every string ends with the empty string, so an empty key treated as a suffix would match any
    // path, this one included. It must be left out of the suffix step while still counting as an
    // exact match for an empty path.
    EXPECT_EQ(lookup(list, "GET", "/b/c"), nullptr);
    EXPECT_EQ(lookup(list, "GET", ""), &list[0]);  // an exact match still counts
    EXPECT_EQ(lookup(list, "GET", "/x/a"), &list[1]);  // one bare mapping no longer hides every match
    // "/x?" ends with the placeholder key "?", and the next check asks for "?" itself. Both must
    // give null, so an unresolved endpoint is excluded from exact matching too, unlike one with an
    // empty key.
    EXPECT_EQ(lookup(list, "GET", "/x?"), nullptr);
    EXPECT_EQ(lookup(list, "GET", "?"), nullptr);
}

TEST(EndpointLookup, CandidatesAndAmbiguityWarning) {
    const std::vector<ControllerEndpoint> list = {
        ep("GET", "/user/list", "UserController"), ep("GET", "/app/user/list", "AppUserController"),
        ep("GET", "/a", "First"), ep("GET", "/a", "Second"),
    };
    // lookup gives null for two suffix matches, which looks the same as no match.
    // lookup_candidates returns both in list order, so the caller can tell the cases apart and
    // name the candidates in a warning.
    const auto suffix = lookup_candidates(list, "get", "/gateway/app/user/list");
    ASSERT_EQ(suffix.size(), 2u);
    EXPECT_EQ(lookup(list, "GET", "/gateway/app/user/list"), nullptr);
    EXPECT_EQ(ambiguous_match_warning(suffix),
              "ambiguous controller match by (method, position_key): 2 candidates: "
              "UserController.m GET /user/list (C.java); AppUserController.m GET /app/user/list (C.java)");
    const auto exact = lookup_candidates(list, "GET", "/a");
    ASSERT_EQ(exact.size(), 2u);
    // Duplicate exact matches differ from duplicate suffix matches: lookup still returns the first
    // one. Passing first_used adds the closing words that tell the reader a choice was made.
    EXPECT_EQ(ambiguous_match_warning(exact, AmbiguousMatch::first_used),
              "ambiguous controller match by (method, position_key): 2 candidates: "
              "First.m GET /a (C.java); Second.m GET /a (C.java) \u2014 the first is used");
    EXPECT_EQ(lookup(list, "GET", "/a"), &list[2]);  // the first exact match wins
    EXPECT_TRUE(lookup_candidates(list, "POST", "/a").empty());
}

// Covers the last step of a lookup, where a recorded literal may fill a path variable. Both the
// choice among several fitting templates and the cases that must stay unmatched are pinned here.
TEST(EndpointLookup, LiteralSegmentsForPathVariablesWhenNothingElseMatches) {
    const std::vector<ControllerEndpoint> list = {
        ep("GET", "/api/genConfig/{tableName}", "Gen"), ep("GET", "/api/genConfig/list", "List"),
        ep("GET", "/api/dict/{a}/{b}", "Two"),          ep("GET", "/api/dict/{a}/items", "One"),
        ep("GET", "/x/{id}", "X1"),                     ep("GET", "/x/{key}", "X2"),
        ep("GET", "/api/report/{id}", "Whole"),         ep("GET", "/report/{id}", "Suffix"),
        ep("POST", "/api/users/{id}", "Post"),
    };
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        const char* expected;  // class name, or null for no match
    };
    // "/api/dict/sex/items" fits "/api/dict/{a}/{b}" with two variables and "/api/dict/{a}/items"
    // with one, so the second wins. "/api/report/7" fits one template whole and another as a
    // suffix, with one variable each, and the whole path wins. "/x/5" fits two templates equally
    // well and gives null, although two exact duplicates would have given the first.
    const Case cases[] = {
        {"one variable", "GET", "/api/genConfig/sys_user", "Gen"},
        {"exact literal wins", "GET", "/api/genConfig/list", "List"},
        {"fewest variables", "GET", "/api/dict/sex/items", "One"},
        {"two variables", "GET", "/api/dict/sex/male", "Two"},
        {"through a gateway prefix", "GET", "/prod-api/api/genConfig/sys_user", "Gen"},
        {"whole path before suffix", "GET", "/api/report/7", "Whole"},
        {"two equal candidates", "GET", "/x/5", nullptr},
        {"other segments must be equal", "GET", "/api/genConfig/sys_user/more", nullptr},
        {"verb kept apart", "GET", "/api/users/5", nullptr},
        {"recorded variable is no literal", "GET", "/api/dict/{x}/items/{y}", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ControllerEndpoint* found = lookup(list, c.method, c.path);
        // Null is turned into the word "none" on both sides, so a wrong result is reported by
        // class name and a missing one is not dereferenced.
        EXPECT_EQ(found ? found->class_name : std::string("none"), c.expected ? c.expected : "none");
        if (found) {
            // Among the rows that find an endpoint, one is served by its literal path and the
            // others by filling a variable. The row is recognised by its name, so renaming "exact
            // literal wins" would reverse what is expected of it.
            EXPECT_EQ(matches_by_path_variables(*found, c.path), std::string(c.name) != "exact literal wins");
        }
    }
}

// --- mapping annotations ------------------------------------------------------------------

TEST(EndpointMapping, AnnotationsDeclaredInTheRepository) {
    const std::string post = R"J(
@Target(ElementType.METHOD)
@RequestMapping(method = RequestMethod.POST)
public @interface AnonymousPostMapping {
    @AliasFor(annotation = RequestMapping.class)
    String name() default "";
    @AliasFor(annotation = RequestMapping.class)
    String[] value() default {};
    @AliasFor(annotation = RequestMapping.class, attribute = "path")
    String[] url() default {};
})J";
    const JavaText post_text = from_utf8(post);
    const auto custom = _custom_mapping(post_text, *brace_scanner::find_class_decl(post_text));
    ASSERT_TRUE(custom.has_value());
    EXPECT_EQ(custom->name, "AnonymousPostMapping");
    EXPECT_EQ(custom->http_methods, Texts{"POST"});
    // An @AliasFor without an attribute stands for the attribute of the same name. So value counts
    // as a path key, name does not, and url counts because it names path outright. The keys come
    // in the order in which they are declared.
    EXPECT_EQ(custom->path_keys, (Texts{"value", "url"}));
    // Here the meta-annotation has a path of its own and value carries no @AliasFor. The "meta
    // path without an alias" row below then expects "/base" from a bare @OpenGet.
    const JavaText get_text = from_utf8("@GetMapping(\"/base\") @interface OpenGet { String[] value() default {}; }");
    const auto plain = _custom_mapping(get_text, *brace_scanner::find_class_decl(get_text));
    ASSERT_TRUE(plain.has_value());
    // Two declarations that must not become custom mappings: an annotation type with no mapping
    // annotation on it, and a class that does carry @RequestMapping but is no annotation type.
    const JavaText other = from_utf8("@Retention(RUNTIME) public @interface Log { String value(); }");
    EXPECT_EQ(_custom_mapping(other, *brace_scanner::find_class_decl(other)), std::nullopt);
    const JavaText klass = from_utf8("@RequestMapping(\"/x\") public class C { }");
    EXPECT_EQ(_custom_mapping(klass, *brace_scanner::find_class_decl(klass)), std::nullopt);

    const CustomMappings customs = {*custom, *plain};
    struct Case {
        std::string name, text;
        std::optional<MappingMatch> expected;
    };
    // A MappingMatch holds verbs, paths and the source of paths that are not literals. Giving only
    // name leaves the path as "", just like a bare mapping. For Paths.LOGIN the path is also "",
    // but the expression is kept in the third list so that it can be resolved later. An annotation
    // that is neither built in nor among the customs gives no match at all.
    const Case cases[] = {
        {"value given by name", R"(@AnonymousPostMapping(value = "/login"))", MappingMatch{{"POST"}, {"/login"}, {}}},
        {"value given alone", R"(@AnonymousPostMapping("/login"))", MappingMatch{{"POST"}, {"/login"}, {}}},
        {"own alias of path", R"(@AnonymousPostMapping(url = {"/a", "/b"}))", MappingMatch{{"POST"}, {"/a", "/b"}, {}}},
        {"no alias given", R"(@AnonymousPostMapping(name = "x"))", MappingMatch{{"POST"}, {""}, {}}},
        {"meta path without an alias", R"(@OpenGet)", MappingMatch{{"GET"}, {"/base"}, {}}},
        {"constant path", "@AnonymousPostMapping(Paths.LOGIN)", MappingMatch{{"POST"}, {""}, {U"Paths.LOGIN"}}},
        {"built-in first", R"(@GetMapping("/g") @AnonymousPostMapping("/p"))", MappingMatch{{"GET"}, {"/g"}, {}}},
        {"unknown annotation", R"(@AnonymousGetMapping("/p"))", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_find_mapping(anns(c.text), customs), c.expected);
    }
}

TEST(EndpointMapping, FindMapping) {
    struct Case {
        std::string name, text;
        std::optional<MappingMatch> expected;
    };
    // With no usable verb the match falls back to GET, which covers both a missing method and
    // RequestMethod.FOO. The third list stays empty while all paths are literals; otherwise it
    // runs parallel to the paths, so {"/a", Paths.B} gives paths "/a" and "" with expressions ""
    // and Paths.B. A concatenation is kept as a whole, its literal part included. An attribute
    // that is present but empty still counts: value = "" beats path = "/p".
    const Case cases[] = {
        {"get bare", "@GetMapping", MappingMatch{{"GET"}, {""}, {}}},
        {"post", R"(@PostMapping("/add"))", MappingMatch{{"POST"}, {"/add"}, {}}},
        {"get array", R"(@GetMapping({"/a", "/b"}))", MappingMatch{{"GET"}, {"/a", "/b"}, {}}},
        {"request value", R"(@RequestMapping(value = "/x"))", MappingMatch{{"GET"}, {"/x"}, {}}},
        {"request verbs", R"(@RequestMapping(value = "/x", method = {RequestMethod.GET, RequestMethod.POST}))",
         MappingMatch{{"GET", "POST"}, {"/x"}, {}}},
        {"unknown verb", "@RequestMapping(method = RequestMethod.FOO)", MappingMatch{{"GET"}, {""}, {}}},
        {"fixed verb wins", R"(@GetMapping(value = "/x", method = RequestMethod.POST))", MappingMatch{{"GET"}, {"/x"}, {}}},
        {"first wins", R"(@PostMapping("/p") @GetMapping("/g"))", MappingMatch{{"POST"}, {"/p"}, {}}},
        {"path key", R"(@RequestMapping(path = "/p"))", MappingMatch{{"GET"}, {"/p"}, {}}},
        {"value over path", R"(@RequestMapping(value = "/v", path = "/p"))", MappingMatch{{"GET"}, {"/v"}, {}}},
        {"empty value over path", R"(@RequestMapping(value = "", path = "/p"))", MappingMatch{{"GET"}, {""}, {}}},
        {"constant", "@GetMapping(Paths.LIST)", MappingMatch{{"GET"}, {""}, {U"Paths.LIST"}}},
        {"mixed array", R"(@GetMapping({"/a", Paths.B}))", MappingMatch{{"GET"}, {"/a", ""}, {U"", U"Paths.B"}}},
        {"constant array", "@GetMapping({Paths.A, Paths.B})", MappingMatch{{"GET"}, {"", ""}, {U"Paths.A", U"Paths.B"}}},
        {"concatenation", R"(@PostMapping(value = PREFIX + "/x"))", MappingMatch{{"POST"}, {""}, {U"PREFIX + \"/x\""}}},
        {"empty array", "@GetMapping({})", MappingMatch{{"GET"}, {""}, {}}},
        {"none", "@Override @ResponseBody", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_find_mapping(anns(c.text)), c.expected);
    }
}

TEST(EndpointMapping, DecodeMethods) {
    // Repeated verbs are kept, so GET listed twice comes back twice. TRACE is a RequestMethod in
    // Spring but yields nothing here. An empty list is a legal answer, and choosing GET in its
    // place is left to _find_mapping.
    const std::pair<std::string, Texts> cases[] = {
        {"", {}},
        {"  ", {}},
        {"RequestMethod.PUT", {"PUT"}},
        {"{RequestMethod.GET, RequestMethod.DELETE}", {"GET", "DELETE"}},
        {"{RequestMethod.GET, RequestMethod.GET}", {"GET", "GET"}},
        {"RequestMethod.HEAD", {"HEAD"}},
        {"get", {"GET"}},
        {"RequestMethod.get", {"GET"}},
        {"RequestMethod.TRACE", {}},
    };
    for (const auto& [raw, verbs] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(_decode_methods(from_utf8(raw)), verbs);
    }
}

TEST(EndpointMapping, Permission) {
    // A call of hasPermission or hasPermissionAny with a single quoted argument is reduced to that
    // argument. Other expressions, such as one with a second argument or hasAuthority, are
    // returned whole with outer blanks trimmed. @Secured is passed over in favour of a later
    // annotation. An empty annotation string gives "", which differs from nullopt, the result when
    // no permission annotation is present. The J delimiter is needed where the Java text itself
    // contains a parenthesis followed by a quote.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"J(@PreAuthorize("@ss.hasPermission('order:view')"))J", "order:view"},
        {R"J(@PreAuthorize("hasPermissionAny('a')"))J", "a"},
        {R"J(@PreAuthorize(" hasAuthority('x') "))J", "hasAuthority('x')"},
        {R"J(@PreAuthorize("hasPermission(#id, 'x')"))J", "hasPermission(#id, 'x')"},
        {R"(@SaCheckPermission("user:add"))", "user:add"},
        {R"(@Secured({"ROLE_A"}) @RequiresPermissions("sys:b"))", "sys:b"},
        {R"(@PreAuthorize(""))", ""},
        {"@GetMapping", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(_extract_permission(anns(text)), expected);
    }
}

TEST(EndpointMapping, Summary) {
    // An empty summary counts as not given, and the search moves on to the next annotation instead
    // of using description. The text found is not trimmed: the last blank in the fourth row must
    // survive.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(@Operation(summary = "", description = "d"))", std::nullopt},
        {R"(@Operation(summary = "", description = "d") @ApiOperation("Later"))", "Later"},
        {R"(@ApiOperation(value = "List users", notes = "n"))", "List users"},
        {R"(@ApiOperation("列表 "))", "列表 "},
        {R"(@Operation(value = "v", summary = "s"))", "s"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(_extract_operation_summary(anns(text)), expected);
    }
}

TEST(EndpointMapping, MethodName) {
    const JavaText sig = from_utf8("public Result list (");
    // The second argument is the index of the opening parenthesis, and the name is read backwards
    // from there, across any blanks before it.
    EXPECT_EQ(_extract_method_name(sig, std::ptrdiff_t(sig.size()) - 1), "list");
    EXPECT_EQ(_extract_method_name(from_utf8("(x"), 0), "");
    // A "$" ends the name although Java allows it in identifiers, so "foo$bar" gives "bar".
    EXPECT_EQ(_extract_method_name(from_utf8("foo$bar("), 7), "bar");
    // The index counts characters of the decoded text, not UTF-8 bytes. "Result " takes 0 to 6 and
    // the two Chinese characters 7 and 8, so the parenthesis is at 9; in UTF-8 bytes it would be
    // at 13.
    EXPECT_EQ(_extract_method_name(from_utf8("Result 查询("), 9), "查询");
}

// --- method signatures ----------------------------------------------------------------------

TEST(EndpointSignature, ReturnType) {
    struct Case {
        std::string sig, name, expected;
    };
    // Leading annotations and common modifiers are removed and runs of whitespace become one
    // blank, so a line break inside Map<String, Object> disappears. Type parameters stay in front
    // of the type. native is kept, and so is the final behind it. With nothing before the name the
    // result is empty.
    const Case cases[] = {
        {R"(@GetMapping("/list") @ResponseBody public ResponseEntity<List<UserVo>> list()",
         "list", "ResponseEntity<List<UserVo>>"},
        {"public static synchronized void ping(", "ping", "void"},
        {"list(", "list", ""},
        {"public <T> Result<T> get(", "get", "<T> Result<T>"},
        {"public Map<String,\n  Object> m(", "m", "Map<String, Object>"},
        {"public native final int n(", "n", "native final int"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        const JavaText sig = from_utf8(c.sig);
        // Each sample ends with its opening parenthesis, so the last index is the one to pass. In
        // the first row the final ")" belongs to the raw string literal and not to the Java text.
        EXPECT_EQ(_extract_return_type(sig, std::ptrdiff_t(sig.size()) - 1, c.name), c.expected);
    }
}

TEST(EndpointSignature, SplitParams) {
    // Commas within quotes, parentheses or type arguments do not split, nor does the character
    // literal ','. An empty piece in the middle is kept, so in "int a,, int b" the last parameter
    // is still third, while the empty piece after a trailing comma is dropped.
    const std::pair<std::string, Texts> cases[] = {
        {R"(@RequestParam(value = "a,b", required = false) String a, Map<String, Object> m)",
         {R"(@RequestParam(value = "a,b", required = false) String a)", "Map<String, Object> m"}},
        {"int a,", {"int a"}},
        {"int a,, int b", {"int a", "", "int b"}},
        {"", {}},
        {"char c = ',', int[] x", {"char c = ','", "int[] x"}},
    };
    for (const auto& [text, pieces] : cases) {
        SCOPED_TRACE(text);
        Texts got;
        for (const auto& p : _split_top_level_params(from_utf8(text))) got.push_back(to_utf8(p));
        EXPECT_EQ(got, pieces);
    }
}

TEST(EndpointSignature, ParseParam) {
    using Anns = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string text;
        bool found;
        Anns annotations;
        std::string type, name;
    };
    // A parameter needs both a type and a name, so a lone annotation or a lone type gives no
    // result. Annotation names lose their package, even when blanks surround the dots. final is
    // removed before or after the annotations, but only as a whole word, as finalType shows. An
    // annotation whose parenthesis never closes is not recognised and ends up in the type. Array
    // brackets written after the name stay with the name.
    const Case cases[] = {
        {R"(@PathVariable("id") Long id)", true, {{"PathVariable", R"("id")"}}, "Long", "id"},
        {"@RequestBody @Validated(Add.class) UserDto dto", true,
         {{"RequestBody", ""}, {"Validated", "Add.class"}}, "UserDto", "dto"},
        {"@RequestBody", false, {}, "", ""},
        {"HttpServletRequest", false, {}, "", ""},
        {"   ", false, {}, "", ""},
        {"@javax.validation.Valid Dto d", true, {{"Valid", ""}}, "Dto", "d"},
        {"@ javax . validation . Valid Dto d", true, {{"Valid", ""}}, "Dto", "d"},
        {"@Size (max = 3) String s", true, {{"Size", "max = 3"}}, "String", "s"},
        {R"(@RequestParam(value = "x" String x)", true, {}, R"(@RequestParam(value = "x" String)", "x"},
        {"String ids[]", true, {}, "String", "ids[]"},
        {"@RequestBody final UserDto dto", true, {{"RequestBody", ""}}, "UserDto", "dto"},
        {"final @PathVariable Long id", true, {{"PathVariable", ""}}, "Long", "id"},
        {"finalType x", true, {}, "finalType", "x"},
        {"String... names  ", true, {}, "String...", "names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = _parse_param(from_utf8(c.text));
        // A fatal assertion leaves the whole test, so the rows after a failing one are not run. It
        // also ensures that the next line skips only rows where no result was expected.
        ASSERT_EQ(got.has_value(), c.found);
        if (!got) continue;
        Anns annotations;
        for (const auto& [n, raw] : got->annotations) annotations.emplace_back(n, to_utf8(raw));
        EXPECT_EQ(annotations, c.annotations);
        EXPECT_EQ(to_utf8(got->type), c.type);
        EXPECT_EQ(to_utf8(got->name), c.name);
    }
}

TEST(EndpointSignature, PathParams) {
    // The name comes from the annotation's value, then from its name attribute, then from the
    // parameter itself. An empty value counts as not given, so value = "" with name = "x" gives
    // "x". Mapping paths behave differently, since there an empty value still beats path.
    EXPECT_EQ(_extract_path_params(from_utf8(
                  R"(@PathVariable("userId") Long id, @PathVariable String type, @RequestBody Dto d)")),
              (std::vector<PathParam>{{"userId", "Long", 0}, {"type", "String", 1}}));
    EXPECT_EQ(_extract_path_params(from_utf8("@PathVariable(required = false) Long id")),
              (std::vector<PathParam>{{"id", "Long", 0}}));
    EXPECT_EQ(_extract_path_params(from_utf8(R"(@PathVariable(value = "", name = "x") Long id)")),
              (std::vector<PathParam>{{"x", "Long", 0}}));
}

TEST(EndpointSignature, RequestBody) {
    struct Case {
        std::string text;
        std::optional<RequestBodyInfo> expected;
    };
    // The first field is the type without package and type arguments, the second the type as
    // written; array brackets stay in both. @Validated may stand on either side of @RequestBody,
    // and its groups are cut to their last name, so Groups.Add.class gives Add. An argument that
    // is no class literal adds no group. With two @RequestBody parameters the first is used.
    const Case cases[] = {
        {"@RequestBody @Validated({Add.class, Edit.class}) UserDto dto", RequestBodyInfo{"UserDto", "UserDto", {"Add", "Edit"}}},
        {"@Validated(Groups.Add.class) @RequestBody UserDto dto", RequestBodyInfo{"UserDto", "UserDto", {"Add"}}},
        {"@Valid @RequestBody List<UserDto> list", RequestBodyInfo{"List", "List<UserDto>", {}}},
        {"@RequestBody com.acme.dto.UserDto a, @RequestBody Other b", RequestBodyInfo{"UserDto", "com.acme.dto.UserDto", {}}},
        {"@RequestBody java.util.Map<String, Object> m", RequestBodyInfo{"Map", "java.util.Map<String, Object>", {}}},
        {"@RequestBody UserDto[] all", RequestBodyInfo{"UserDto[]", "UserDto[]", {}}},
        {"@RequestBody @Validated(value = SomeConstant) Dto d", RequestBodyInfo{"Dto", "Dto", {}}},
        {"Long id, String q", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(_extract_request_body(from_utf8(c.text)), c.expected);
    }
}

// --- controller scan -------------------------------------------------------------------------

TEST(EndpointScan, JoinPaths) {
    // Both parts are trimmed and joined with a single slash, and a leading slash is added where it
    // is missing. Two empty parts stay empty. A trailing slash on the method path survives, as in
    // "/a/b/"; to_position_key removes it when the key is made.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/system/user", "/list", "/system/user/list"},
        {"system/user/", "list", "/system/user/list"},
        {"/", "/list", "/list"},
        {"", "{id}", "/{id}"},
        {"/system/user", "", "/system/user"},
        {"", "", ""},
        {" /a ", " b/ ", "/a/b/"},
    };
    for (const auto& [base, sub, joined] : cases) {
        SCOPED_TRACE(base + "|" + sub);
        EXPECT_EQ(_join_paths(base, sub), joined);
    }
}

TEST(EndpointScan, ClassContext) {
    const auto ctx = _extract_class_context(
        from_utf8(R"(package a; @RestController @RequestMapping({"/a", "/b"}) @Api(tags = "x", value = "用户") public class U )"),
        "U");
    // Of several class paths only the first is kept. For @Api the tag comes from value here,
    // although tags is given as well.
    EXPECT_EQ(ctx, (ClassContext{true, "/a", "用户", "U", U""}));
    const auto tag = _extract_class_context(from_utf8(R"(@Tag(name = "", value = "v") @Tag(name = "n") class T)"), "T");
    // An empty @Tag name does not end the search: value is ignored and the next @Tag supplies "n".
    // The first member is false because there is no controller annotation.
    EXPECT_EQ(tag, (ClassContext{false, "", "n", "T", U""}));
    // A class path written as a constant is kept to be resolved; the class is still scanned.
    const auto constant = _extract_class_context(from_utf8("@RequestMapping(Api.ROOT + \"/u\") class C"), "C");
    EXPECT_EQ(constant, (ClassContext{false, "", std::nullopt, "C", U"Api.ROOT + \"/u\""}));
}

TEST(EndpointScan, MethodHeads) {
    // The body is full of brackets that could mislead a simple search: one pair inside a string
    // constant, one inside a mapping path and a block inside a method. A throws clause separates
    // the parameters from the brace. The abstract method has no body, the members of nested types
    // are not this class's own, and the last method never closes its parameter list. Only list and
    // d may remain.
    const std::string body = R"J(
    private static final String X = "){";
    @GetMapping(value = "/a)", produces = {"x"})
    public <T> Result<List<T>> list(@RequestParam("q") String q)
        throws IOException, Exception {
        if (x) { return null; }
    }
    public abstract void none();
    interface I { void m(); }
    default void d() {}
    class Inner { @GetMapping void hidden() {} }
    void broken(int a {
)J";
    const JavaText text = from_utf8(body);
    const auto heads = _iter_method_signatures(text);
    ASSERT_EQ(heads.size(), 2u);
    const JavaTextView view(text);
    // The head starts after the field that precedes it, so it holds the method's annotations but
    // not "private". It runs up to the opening brace, which sig_end points at, and so includes the
    // throws clause.
    const std::string sig0 = to_utf8(view.substr(heads[0].sig_start, heads[0].sig_end - heads[0].sig_start));
    EXPECT_NE(sig0.find("@GetMapping"), std::string::npos);
    EXPECT_EQ(sig0.find("private"), std::string::npos);
    EXPECT_EQ(text[heads[0].sig_end], U'{');
    EXPECT_EQ(to_utf8(view.substr(heads[0].paren_open + 1, heads[0].paren_close - heads[0].paren_open - 1)),
              R"(@RequestParam("q") String q)");
    // The offsets in a head count from the start of the whole text. This view begins at sig_start,
    // so the parenthesis offset must be reduced by the same amount.
    EXPECT_EQ(_extract_method_name(view.substr(heads[1].sig_start), heads[1].paren_open - heads[1].sig_start), "d");
}

// The repository is a subdirectory of the temporary directory, which leaves room beside it for
// files that must lie outside the repository: a foreign module root, a dangling link target or the
// cache. GoogleTest builds a new fixture for each test, so no files carry over from one to the
// next.
class EndpointRepo : public ::testing::Test {
protected:
    TempDir dir;
    fs::path repo() const { return dir.path() / "repo"; }
    void write(const std::string& rel, const std::string& content) const { dir.write("repo/" + rel, content); }
};

TEST_F(EndpointRepo, ScansControllersInWalkOrder) {
    write("src/main/java/a/UserController.java", R"J(package com.acme.a;
import x.Y;
/** class doc with @Controller */
@RestController
@RequestMapping("/system/user")
@Tag(name = "用户")
public class UserController {
    @GetMapping("/list")
    @PreAuthorize("@ss.hasPermission('system:user:list')")
    @Operation(summary = "列表")
    public Result<List<UserVo>> list(UserQuery q) { return null; }

    @RequestMapping(value = {"/x", "/y"}, method = {RequestMethod.GET, RequestMethod.POST})
    public void both() {}

    @PutMapping("/{userId}")
    public Result<Void> edit(@PathVariable("userId") Long id,
                             @RequestBody @Validated(Edit.class) UserDto dto) throws Exception {
        return null;
    }
    // @GetMapping("/commented") public void c() {}
    private void helper() {}
    static class Nested { @GetMapping("/nested") public void n() {} }
}
class Second { @GetMapping("/second") public void s() {} }
)J");
    write("src/main/java/a/Plain.java", "package a; public class Plain { @GetMapping(\"/p\") void p() {} }");
    // This class has no controller annotation, yet its class-level @RequestMapping is enough for
    // it to be scanned. Plain.java above has neither, so its mapped method is left out.
    write("src/main/java/a/OnlyMapping.java",
          "package a; @RequestMapping(\"/m\") public class OnlyMapping { @GetMapping public void m() {} }");
    write("src/main/java/a/OnlyController.java",
          "@Controller public class OnlyController { @GetMapping public void root() {} }");
    const auto endpoints = scan_repo(repo());
    std::vector<std::string> seen;
    for (const auto& e : endpoints) seen.push_back(e.class_name + " " + e.http_method + " " + e.path_template);
    // Sorting keeps this first check independent of the order in which files are visited. Second,
    // Nested and the commented-out method must be missing: one is not the file's main class, one
    // is a nested type and one is only comment text.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (Texts{"OnlyController GET ", "OnlyMapping GET /m", "UserController GET /system/user/list",
                          "UserController GET /system/user/x", "UserController GET /system/user/y",
                          "UserController POST /system/user/x", "UserController POST /system/user/y",
                          "UserController PUT /system/user/{userId}"}));
    // These pointers refer to elements of endpoints, so that vector must not be changed while they
    // are in use.
    std::vector<const ControllerEndpoint*> user;
    for (const auto& e : endpoints) {
        if (e.class_name == "UserController") user.push_back(&e);
    }
    // list and edit give one endpoint each, and both gives two verbs times two paths, so 1 + 4 + 1
    // = 6. The fatal assertion protects the indexing that follows.
    ASSERT_EQ(user.size(), 6u);
    // Within a file: methods in text order, verb by verb then path by path.
    const Texts order = {"GET /system/user/list", "GET /system/user/x", "GET /system/user/y",
                         "POST /system/user/x", "POST /system/user/y", "PUT /system/user/{userId}"};
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(user[i]->http_method + " " + user[i]->path_template, order[i]);
    const ControllerEndpoint& list = *user[0];
    // The file is stored relative to the repository root, not as an absolute path.
    EXPECT_EQ(list.file, (fs::path("src") / "main" / "java" / "a" / "UserController.java").string());
    EXPECT_EQ(list.permission, "system:user:list");
    EXPECT_EQ(list.operation_summary, "列表");
    EXPECT_EQ(list.class_tag, "用户");
    EXPECT_EQ(list.return_type_raw, "Result<List<UserVo>>");
    EXPECT_EQ(list.package, "com.acme.a");
    EXPECT_EQ(list.position_key, "/system/user/list");
    EXPECT_TRUE(list.warnings.empty());
    const ControllerEndpoint& edit = *user[5];
    EXPECT_EQ(edit.java_method, "edit");
    EXPECT_EQ(edit.position_key, "/system/user/{*}");
    EXPECT_EQ(edit.path_params, (std::vector<PathParam>{{"userId", "Long", 0}}));
    EXPECT_EQ(edit.request_body, (RequestBodyInfo{"UserDto", "UserDto", {"Edit"}}));
    EXPECT_EQ(user[1]->java_method, "both");
    EXPECT_EQ(user[1]->return_type_raw, "void");
}

TEST_F(EndpointRepo, FailedFileGivesPlaceholderAndScanGoesOn) {
    write("a/Good.java", "@RestController class Good { @GetMapping(\"/g\") void g() {} }");
    // The link can be made only after Good.java is written, because that creates the directory it
    // goes into.
    fs::create_symlink(dir.path() / "nowhere.java", repo() / "a" / "Bad.java");  // listed, unreadable
    const auto endpoints = scan_repo(repo(), Texts{});
    ASSERT_EQ(endpoints.size(), 2u);
    // Either file may come first in the result, so the placeholder is found by its class name "?".
    const ControllerEndpoint* bad = endpoints[0].class_name == "?" ? &endpoints[0] : &endpoints[1];
    const ControllerEndpoint* good = bad == &endpoints[0] ? &endpoints[1] : &endpoints[0];
    EXPECT_EQ(bad->http_method, "?");
    EXPECT_EQ(bad->path_template, "?");
    EXPECT_EQ(bad->position_key, "?");
    EXPECT_EQ(bad->java_method, "?");
    EXPECT_EQ(bad->file, (fs::path("a") / "Bad.java").string());
    ASSERT_EQ(bad->warnings.size(), 1u);
    // rfind with position 0 tests whether the text starts with the prefix. The rest of the message
    // is left open, since it describes the failed read.
    EXPECT_EQ(bad->warnings[0].rfind("scan_failed: FileError('", 0), 0u) << bad->warnings[0];
    EXPECT_EQ(good->path_template, "/g");
    EXPECT_EQ(lookup(endpoints, "GET", "?"), nullptr);
}

TEST_F(EndpointRepo, ModuleRootOutsideRepoFails) {
    // The directory exists and holds a proper controller, so the error comes from where the root
    // lies and not from missing or empty content. The file written next makes sure that the
    // repository itself exists.
    dir.write("other/O.java", "@RestController class O { @GetMapping(\"/o\") void o() {} }");
    write("R.java", "class R {}");
    const Texts roots = {(dir.path() / "other").string()};
    EXPECT_THROW(scan_repo(repo(), roots), Error);
}

TEST_F(EndpointRepo, EdgeCases) {
    write("B.java", R"J(@RestController class B {
    @GetMapping public void root() {}
    @GetMapping("/ok") public void ok() {}
    @GetMapping("/lost") public void lost(int a { }
})J");
    // The unclosed parameter list of lost removes that one method only; the two before it are
    // returned and carry no warning. A repository path that does not exist gives an empty list,
    // whereas a module root outside the repository throws.
    const auto endpoints = scan_repo(repo());
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(endpoints[0].path_template, "");
    EXPECT_EQ(endpoints[0].position_key, "");
    EXPECT_EQ(endpoints[1].path_template, "/ok");
    EXPECT_TRUE(endpoints[1].warnings.empty());
    EXPECT_TRUE(scan_repo(dir.path() / "missing").empty());
}

// --- cache -----------------------------------------------------------------------------------

TEST_F(EndpointRepo, CacheRoundTrip) {
    // One endpoint fills the optional members and the other leaves them unset but carries a
    // warning, so both the present and the absent form of each optional value pass through the
    // file.
    ControllerEndpoint full = ep("PUT", "/u/{id}");
    full.permission = "用户:编辑";
    full.operation_summary = "编辑 \"用户\"";
    full.class_tag = "t";
    full.path_params = {{"id", "Long", 0}};
    full.request_body = RequestBodyInfo{"UserDto", "UserDto", {"Edit"}};
    full.return_type_raw = "Result<Void>";
    full.package = "a.b";
    ControllerEndpoint bare = ep("GET", "/l");
    bare.warnings = {"w"};
    // The directories x and y do not exist yet, so save_index has to create them.
    const fs::path cache = dir.path() / "x" / "y" / "path_index.json";
    save_index({full, bare}, cache);
    const std::string text = dir.read("x/y/path_index.json");
    EXPECT_NE(text.find("\"用户:编辑\""), std::string::npos);
    EXPECT_NE(text.find("\"request_body\": null"), std::string::npos);
    // Pins the two-blank indentation and the schema tag as the first member. load_index treats a
    // file with another tag as a miss.
    EXPECT_EQ(text.rfind("{\n  \"schema\": \"endpoint_catalog/2\",\n  \"endpoints\": [", 0), 0u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(load_index(cache), (std::vector<ControllerEndpoint>{full, bare}));
    save_index({}, cache);
    EXPECT_NE(dir.read("x/y/path_index.json").find("\"endpoints\": []"), std::string::npos);
    // An index without endpoints must load as an empty list, since nullopt would mean that there
    // is no usable cache.
    EXPECT_EQ(load_index(cache), std::vector<ControllerEndpoint>{});
}

TEST_F(EndpointRepo, CacheMissesAndDefaults) {
    const std::string base = R"("http_method": "GET", "path_template": "/a", "position_key": "/a",
                                "file": "A.java", "class_name": "A", "java_method": "a")";
    // These count as a cache miss and give nullopt instead of an error: no content, broken JSON, a
    // missing or different tag, and a byte order mark in front of an otherwise valid document.
    const std::pair<std::string, std::string> misses[] = {
        {"empty", ""},
        {"bad json", "{"},
        {"other tag", R"({"schema": "type_catalog/1", "endpoints": []})"},
        {"no tag", R"({"endpoints": []})"},
        {"bom", "\xEF\xBB\xBF{\"schema\": \"endpoint_catalog/2\", \"endpoints\": []}"},
    };
    for (const auto& [name, content] : misses) {
        SCOPED_TRACE(name);
        EXPECT_EQ(load_index(dir.write("miss.json", content)), std::nullopt);
    }
    EXPECT_EQ(load_index(dir.path() / "absent.json"), std::nullopt);
    EXPECT_EQ(load_index(dir.path()), std::nullopt);  // a directory
    // Only the six required members are present, plus a request_body of the wrong type. A string
    // there is read as no body, while an object without raw_type is an error in the next test.
    auto loaded = load_index(dir.write(
        "d.json", R"({"schema": "endpoint_catalog/2", "endpoints": [{)" + base + R"(, "request_body": "x"}]})"));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    ControllerEndpoint expected = ep("GET", "/a", "A");
    expected.java_method = "a";
    expected.file = "A.java";
    EXPECT_EQ((*loaded)[0], expected);
    EXPECT_EQ((*loaded)[0].file, "A.java");
    EXPECT_TRUE((*loaded)[0].warnings.empty());
    EXPECT_EQ((*loaded)[0].package, "");
    EXPECT_EQ((*loaded)[0].return_type_raw, "");
    EXPECT_EQ((*loaded)[0].request_body, std::nullopt);
    // A document with the right tag but no endpoints member is an empty index and not a miss. An
    // explicit null in its place throws instead.
    EXPECT_EQ(load_index(dir.write("none.json", R"({"schema": "endpoint_catalog/2"})")), std::vector<ControllerEndpoint>{});
}

TEST_F(EndpointRepo, CacheShapeErrors) {
    const std::string base = R"("http_method": "GET", "path_template": "/a", "position_key": "/a",
                                "file": "A.java", "class_name": "A", "java_method": "a")";
    // The schema tag is always right here, so the document is not dismissed as a miss and the
    // shape of its endpoints is what gets checked.
    const auto doc = [](const std::string& endpoints) {
        return R"({"schema": "endpoint_catalog/2", "endpoints": )" + endpoints + "}";
    };
    // Broken JSON is a miss, but the documents here must throw. Two fail as a whole: one holds a
    // byte that is not UTF-8, the other is an array. In the rest, missing required members,
    // unknown members and wrongly typed path parameters are refused rather than filled with
    // defaults or ignored.
    const std::pair<std::string, std::string> cases[] = {
        {"not utf8", "{\"schema\": \"endpoint_catalog/2\", \"x\": \"\xFF\"}"},
        {"array document", "[]"},
        {"endpoints null", doc("null")},
        {"element null", doc("[null]")},
        {"no file", doc(R"([{"http_method": "GET", "path_template": "/a", "position_key": "/a",
                           "class_name": "A", "java_method": "a"}])")},
        {"unknown key", doc("[{" + base + R"(, "extra": 1}])")},
        {"path_params number", doc("[{" + base + R"(, "path_params": 3}])")},
        {"path param not object", doc("[{" + base + R"(, "path_params": [null]}])")},
        {"path param missing", doc("[{" + base + R"(, "path_params": [{"name": "id", "java_type": "Long"}]}])")},
        {"body missing raw_type", doc("[{" + base + R"(, "request_body": {"type_name": "D"}}])")},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(load_index(dir.write("bad.json", content)), CacheError);
    }
}

// --- the enrich command over a small git repository ---------------------------------------

constexpr const char* ORDER_CONTROLLER = R"J(package com.shop.order.web;

import static com.shop.order.web.OrderPaths.ITEM;

/**
 * Orders.
 */
@Tag(name = "order class Management")
@RestController
@RequestMapping(OrderController.BASE)
public class OrderController {
    static final String BASE = "/order";

    @GetMapping
    public R<List<OrderVo>> list() { return null; }

    @PostMapping(ITEM + "/create")
    public R<Long> create(@RequestBody OrderReq req) { return null; }

    @PostMapping(value = {Missing.PATH})
    public R<Void> ghost() { return null; }
}
)J";

// Holds a backend repository and, beside it, a directory of recorded calls. The Java files and
// recordings have to be written before run, which reads both and leaves its results next to the
// recordings.
struct EnrichRepo {
    TempDir dir;
    fs::path repo() const { return dir.path() / "repo"; }
    fs::path art() const { return dir.path() / "art"; }
    void java(const std::string& relative, const std::string& source) const {
        dir.write("repo/src/main/java/" + relative, source);
    }
    // Method and path are pasted into JSON text unescaped, so they must not contain quotes or
    // backslashes. Each file holds a single api, which run relies on when it reads the first
    // entry.
    void api(const std::string& name, const std::string& method, const std::string& path) const {
        files::write_json_file(art() / (name + ".json"),
                               json_text::loads(R"({"_meta": {"schema_version": "2.1", "source": "proxy_recording"},
                                  "apis": [{"method": ")" + method + R"(", "path": ")" + path +
                                                R"(", "name": "", "module": "order"}]})"));
    }
    // Runs `vxl api analyze enrich` and returns each document's `_enrich` block by name.
    Json run() const {
        // The exit code check is not fatal. After a failed run the function still returns whatever
        // documents it finds, and the caller's assertion on their number stops the test.
        const auto result = testing::run_command({testing::vxl_binary(), "api", "analyze", "enrich", "--brantiq-dir",
                                                  art().string(), "--backend-repo", repo().string()});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        Json blocks = Json::object();
        for (const auto& entry : fs::directory_iterator(art())) {
            const std::string name = entry.path().filename().string();
            const std::string suffix = ".enriched.json";
            // The directory also holds the recordings, the report and the index folder, so names
            // are filtered by their ending. The length test comes first because the subtraction is
            // unsigned and would wrap round for a shorter name.
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            const Json doc = files::read_json_file(entry.path());
            // The whole first api entry is stored, so callers can read members such as
            // controller_method beside _enrich.
            blocks[name.substr(0, name.size() - suffix.size())] = doc["apis"][0];
        }
        return blocks;
    }
};

TEST(EndpointEnrichCommand, PathsThatAreNoPlainLiteral) {
    EnrichRepo f;
    f.java("com/shop/order/web/OrderController.java", ORDER_CONTROLLER);
    f.java("com/shop/order/web/OrderPaths.java",
           "package com.shop.order.web;\npublic interface OrderPaths {\n    String ITEM = \"/item\";\n}\n");
    // A bare mapping in a controller without a class path: an empty path template.
    f.java("com/shop/home/HomeController.java",
           "package com.shop.home;\n@RestController\npublic class HomeController {\n"
           "    @GetMapping\n    public String home() { return \"ok\"; }\n}\n");
    f.java("com/shop/app/UserController.java",
           "package com.shop.app;\n@RestController\n@RequestMapping(\"/user\")\npublic class UserController {\n"
           "    @GetMapping(\"/list\")\n    public String list() { return null; }\n}\n");
    f.java("com/shop/app/AppUserController.java",
           "package com.shop.app;\n@RestController\n@RequestMapping(\"/app/user\")\npublic class AppUserController {\n"
           "    @GetMapping(\"/list\")\n    public String list() { return null; }\n}\n");
    // The same route twice: a directory's own files come before its subdirectories'.
    f.java("com/shop/dup/DupController.java",
           "package com.shop.dup;\n@RestController\npublic class DupController {\n"
           "    @GetMapping(\"/dup/list\")\n    public String list() { return null; }\n}\n");
    f.java("com/shop/dup/sub/SubDupController.java",
           "package com.shop.dup.sub;\n@RestController\npublic class SubDupController {\n"
           "    @GetMapping(\"/dup/list\")\n    public String list() { return null; }\n}\n");
    // A record is a type declaration; a file whose type was moved away declares none.
    f.java("com/shop/geo/Point.java", "package com.shop.geo;\n\npublic record Point(int x, int y) { }\n");
    f.java("com/shop/geo/Moved.java", "package com.shop.geo;\n\n// moved to the shapes module\n");
    f.java("com/shop/geo/package-info.java", "package com.shop.geo;\n");
    // The commit follows the last Java file, so the command sees a repository with all of them in
    // its history. The recordings go to a directory outside it.
    ASSERT_TRUE(testing::commit_all_to_git(f.repo()));
    f.api("order_list", "GET", "/admin-api/order");
    // The class path BASE is "/order" and ITEM, from the static import, is "/item". With "/create"
    // that makes "/order/item/create", which the recorded path ends with after the "/admin-api"
    // prefix.
    f.api("order_create", "POST", "/admin-api/order/item/create");
    f.api("user_list", "GET", "/gateway/app/user/list");
    f.api("dup_list", "GET", "/dup/list");

    const Json apis = f.run();
    ASSERT_EQ(apis.size(), 4u);
    // The empty path of HomeController no longer takes part in the suffix match.
    EXPECT_EQ(apis["order_list"]["_enrich"]["matched"], true);
    EXPECT_EQ(apis["order_list"]["controller_method"], "list");
    // The class annotation's argument holds the words "class Management": the controller stays.
    EXPECT_EQ(apis["order_list"]["module_label"], "order class Management");
    // Paths written with constants resolve through the class, a static import and concatenation.
    EXPECT_EQ(apis["order_create"]["_enrich"]["matched"], true);
    EXPECT_EQ(apis["order_create"]["controller_method"], "create");
    EXPECT_EQ(apis["user_list"]["_enrich"]["matched"], false);
    // Adding a file name and cutting its single letter off again leaves the directory with its
    // separator at the end, ready for the file names in the expected warning.
    const std::string prefix = (fs::path("src/main/java/com/shop/app") / "x").string();
    const std::string dir = prefix.substr(0, prefix.size() - 1);
    EXPECT_EQ(apis["user_list"]["_enrich"]["warnings"],
              Json::array({"ambiguous controller match by (method, position_key): 2 candidates: "
                           "UserController.list GET /user/list (" + dir + "UserController.java); "
                           "AppUserController.list GET /app/user/list (" + dir + "AppUserController.java)"}));

    // Two exact matches: the first serves, and the warning says so.
    EXPECT_EQ(apis["dup_list"]["_enrich"]["matched"], true);
    EXPECT_EQ(apis["dup_list"]["controller_file"], (fs::path("src/main/java/com/shop/dup") / "DupController.java").string());
    const std::string dup = (fs::path("src/main/java/com/shop/dup") / "x").string();
    const std::string dup_dir = dup.substr(0, dup.size() - 1);
    EXPECT_EQ(apis["dup_list"]["_enrich"]["warnings"][0],
              "ambiguous controller match by (method, position_key): 2 candidates: "
              "DupController.list GET /dup/list (" + dup_dir + "DupController.java); "
              "SubDupController.list GET /dup/list (" + (fs::path(dup_dir) / "sub" / "SubDupController.java").string() +
              ") \u2014 the first is used");

    // The catalogue keeps what takes no part in the match, with its reason.
    const Json index = files::read_json_file(f.art() / "backend_index" / "path_index.json");
    std::vector<std::string> warnings;
    // The comparison holds only if both sides agree, so HomeController must have the empty key and
    // no other endpoint may. That includes ghost, whose path could not be resolved and must not
    // pass for a mapping without a path.
    for (const Json& endpoint : index["endpoints"]) {
        // Only a mapping that really has no path has the empty key.
        EXPECT_EQ(endpoint["position_key"] == "", endpoint["class_name"] == "HomeController") << endpoint.dump();
        for (const Json& w : endpoint["warnings"]) warnings.push_back(endpoint["file"].get<std::string>() + ": " + w.get<std::string>());
    }
    const std::string geo = (fs::path("src/main/java/com/shop/geo") / "Moved.java").string();
    const std::string order = (fs::path("src/main/java/com/shop/order/web") / "OrderController.java").string();
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            geo + ": no type declaration found (class, interface, enum or @interface): the file adds "
                                  "no types and no endpoints",
                            order + ": line 20: mapping path Missing.PATH of OrderController.ghost is not a literal and "
                                    "names no String constant found in the repository; the endpoint is left out of the "
                                    "path match",
                        }));
    // The run's report says so too.
    Json reported = files::read_json_file(f.art() / "enrich_report.json")["warnings"];
    std::vector<std::string> in_report(reported.begin(), reported.end());
    std::sort(in_report.begin(), in_report.end());
    // The report holds the same two warnings as the index. The ambiguity warnings are not among
    // them; they stay with the api they concern.
    EXPECT_EQ(in_report, warnings);
}

TEST_F(EndpointRepo, ConstantsOutsideTheModuleRootsStillResolve) {
    write("common/src/ApiPaths.java", "package c;\npublic interface ApiPaths { String ADMIN = \"/admin-api\"; }\n");
    write("web/src/UserController.java",
          "package w;\nimport c.ApiPaths;\n@RestController\n@RequestMapping(ApiPaths.ADMIN + \"/user\")\n"
          "public class UserController {\n    @GetMapping(\"/list\")\n    public String list() { return null; }\n}\n");
    // Module roots limit which controllers are returned, not where constants are looked for.
    // ApiPaths lies under common, yet "/admin-api", "/user" and "/list" join to the full path.
    const auto endpoints = scan_repo(repo(), Texts{"web"});
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0].path_template, "/admin-api/user/list");
    EXPECT_TRUE(endpoints[0].warnings.empty());
}

TEST(EndpointConstants, ResolveExpressions) {
    ConstantTable table;
    // The constants refer to each other across levels: API needs ROOT from the other package, ITEM
    // needs API and has a literal in parentheses, and DEEP needs ITEM from the outer class. So
    // DEEP becomes "/api" + "/v1" + "/item" + "/deep".
    table.add(_file_constants(from_utf8(
        "package p;\nimport static q.Shared.ROOT;\npublic class Paths extends Base {\n"
        "  public static final String API = ROOT + \"/v1\";\n"
        "  private static final String ITEM = API + (\"/item\");\n"
        "  public static final String A = \"/a\", B = A + \"/b\";\n"
        "  private String notConstant = \"/x\";\n"
        "  static final String LOOP = LOOP + \"/\";\n"
        "  public static final String CALL = String.valueOf(1);\n"
        "  public static class Inner { static final String DEEP = ITEM + \"/deep\"; }\n}\n")));
    // Fields of a Java interface are constants without being marked static final, so they must be
    // collected too, unlike notConstant in the class above.
    table.add(_file_constants(from_utf8("package q;\npublic interface Shared { String ROOT = \"/api\"; String TWICE = \"/one\"; }\n")));
    table.add(_file_constants(from_utf8("package r;\ninterface Other { String TWICE = \"/two\"; String ALONE = \"/alone\"; }\n")));
    table.add(_file_constants(from_utf8("package r;\nclass Base { static final String INHERITED = \"/base\"; }\n")));
    // The scope says where the expression stands: in class Paths, which extends Base. INHERITED is
    // declared in Base, in another package.
    ConstantScope scope{"Paths", {}, {"Base"}};
    // An unresolved expression gives nullopt rather than a partial path. LOOP refers to itself and
    // must end without a value instead of recursing for ever. A method call or a number in the
    // expression makes all of it unresolvable, so "API + 1" fails although API is known. TWICE is
    // "/one" in one place and "/two" in another, and only the qualified name settles which is
    // meant.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"API", "/api/v1"},
        {"Paths.ITEM", "/api/v1/item"},
        {"p.Paths.ITEM + \"/{id}\"", "/api/v1/item/{id}"},
        {"B", "/a/b"},
        {"Inner.DEEP", "/api/v1/item/deep"},
        {"INHERITED", "/base"},
        {"ALONE", "/alone"},           // the only declaration anywhere
        {"Shared.TWICE", "/one"},
        {"TWICE", std::nullopt},        // two declarations that disagree
        {"notConstant", std::nullopt},
        {"LOOP", std::nullopt},
        {"CALL", std::nullopt},
        {"NOWHERE", std::nullopt},
        {"API + 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [expression, expected] : cases) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(table.resolve(from_utf8(expression), scope), expected);
    }
}

TEST(EndpointScan, SourceLineOfStrippedOffset) {
    // The sample has a comment that spans a line break, a line comment on a line of its own, and a
    // comment opener inside a string. The last must not be taken for a comment, or the text after
    // it would be lost.
    const JavaText raw = from_utf8("a /* x\ny */ b\n// c\nd \"/*\" e");
    const JavaText text = brace_scanner::strip_comments(raw);
    EXPECT_EQ(to_utf8(text), "a  b\n\nd \"/*\" e");
    EXPECT_EQ(brace_scanner::source_line(raw, text.find(U'b')), 2u);
    EXPECT_EQ(brace_scanner::source_line(raw, text.find(U'd')), 4u);
    EXPECT_EQ(brace_scanner::source_line(raw, text.find(U'e')), 4u);
    EXPECT_EQ(brace_scanner::source_line(raw, 0), 1u);
}

}  // namespace
}  // namespace vexlorin::endpoint_catalog
