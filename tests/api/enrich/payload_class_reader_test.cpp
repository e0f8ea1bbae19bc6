/*
 * Checks how Java source text is turned into field schemas, from single declarations up to the
 * enrich command. The text is scanned for field declarations, which are held as positions; the
 * part before each name gives annotations and a type, and these give a FieldSchema. resolve_dto
 * does this for a whole class, adding parents, nested classes and enums found through a type
 * catalog. Repository tests build the catalog first and may then change files, because resolution
 * reads the sources again while the catalog stays as it was.
 */
#include "api/enrich/payload_class_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.hpp"
#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

namespace vexlorin::payload_class_reader {
namespace {

namespace fs = std::filesystem;
using brace_scanner::from_utf8;
using brace_scanner::to_utf8;
using testing::TempDir;
using type_catalog::build_type_catalog;
using type_catalog::TypeCatalog;

struct Field {
    std::string name;
    std::string type;
    // Pairs of annotation name and raw argument text; @NotNull without parentheses has an empty
    // second part.
    std::vector<AnnotationPair> annotations;
    bool operator==(const Field&) const = default;
};

// What a consumer reads from each declaration of `body`.
std::vector<Field> fields_of(const std::string& body) {
    // A FieldDecl holds positions only, so this text has to stay alive and unchanged while the
    // helpers below cut the name, type and prefix out of it.
    const JavaText text = from_utf8(body);
    std::vector<Field> out;
    for (const FieldDecl& d : _iter_field_decls(text)) {
        out.push_back({_decl_name(text, d), _decl_type(text, d), _iter_prefix_annotations(_decl_prefix(text, d))});
        // decl_end is the semicolon that closes the whole statement, so the names in int a, b;
        // share it.
        EXPECT_EQ(text[d.decl_end], U';');
    }
    return out;
}

// Member bodies are stepped over, so the field inside Nested is not reported. An initializer with
// a brace at top level, such as = {1, 2} or = () -> { go(); }, gives no declaration, while a brace
// inside call parentheses, as in make(() -> { x(); }), does not drop the field. A semicolon or
// brace inside a string or character literal does not end a statement.
TEST(PayloadFieldDecls, Table) {
    struct Case {
        std::string name;
        std::string body;
        // Pairs are in source order. Spaces are removed from the types, and a name without a type,
        // such as the enum constant ACTIVE, has an empty one.
        std::vector<std::pair<std::string, std::string>> expected;  // (name, type)
    };
    // A comma splits names only outside angle brackets and parentheses: private int a = 1, b =
    // f(x, y), c; gives three names. Brackets after a name belong to that name alone, so int a[],
    // b, c [ ] []; gives int[], int and int[][]. A brace that is not closed ends the scan, and the
    // fields found before it are kept.
    const std::vector<Case> cases = {
        {"plain", "private String name;", {{"name", "String"}}},
        {"ctor initializer", " private List<String> tags = new ArrayList<>(); ", {{"tags", "List<String>"}}},
        {"constant", "public static final long serialVersionUID = 1L;", {{"serialVersionUID", "long"}}},
        {"generic map", "private Map<String, List<Long>> m;", {{"m", "Map<String,List<Long>>"}}},
        {"methods and blocks",
         "private int a; public int getA() { return a; } public X() { a = 1; } static { init(); } { b(); } "
         "static class Nested { private int hidden; } private int z;",
         {{"a", "int"}, {"z", "int"}}},
        {"abstract and throws", "abstract void run(); void go(int x) throws IOException; private int k;", {{"k", "int"}}},
        {"brace initializers",
         "private int[] xs = {1, 2}; private Runnable r = new Runnable() { public void run() {} }; "
         "private Runnable q = () -> { go(); }; private int after;",
         {{"after", "int"}}},
        {"literals", "private String s = \"a;b{\"; private char c = ';'; private int n;",
         {{"s", "String"}, {"c", "char"}, {"n", "int"}}},
        {"lambda in args", "private Foo f = make(() -> { x(); }); private int g;", {{"f", "Foo"}, {"g", "int"}}},
        {"two names", "private int a, b;", {{"a", "int"}, {"b", "int"}}},
        {"two initialised", "private int a = 1, b = f(x, y), c;", {{"a", "int"}, {"b", "int"}, {"c", "int"}}},
        {"generic type with comma", "private Map<String, Integer> m = new HashMap<String, Integer>(), n;",
         {{"m", "Map<String,Integer>"}, {"n", "Map<String,Integer>"}}},
        {"array after name", "String names[];", {{"names", "String[]"}}},
        {"dims per name", "int a[], b, c [ ] [];", {{"a", "int[]"}, {"b", "int"}, {"c", "int[][]"}}},
        {"name repeated in initializer", "String code = \"code\"; String n = code + \"n\";",
         {{"code", "String"}, {"n", "String"}}},
        {"enum constants without args", "ACTIVE, INACTIVE; private int code;",
         {{"ACTIVE", ""}, {"INACTIVE", ""}, {"code", "int"}}},
        {"modifier last", "private static; class;", {}},
        {"enum constants with args", "A(1), B(2); private int code;", {{"code", "int"}}},
        {"unbalanced brace ends", "private int a; private int[] b = { 1; private int c;", {{"a", "int"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& f : fields_of(c.body)) got.emplace_back(f.name, f.type);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(PayloadFieldDecls, AnnotationsAndPositions) {
    const std::string body = "\n  @NotNull @Size(min = 1, max = 20) private final String name;";
    const auto fields = fields_of(body);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "name");
    EXPECT_EQ(fields[0].type, "String");
    EXPECT_EQ(fields[0].annotations,
              (std::vector<AnnotationPair>{{"NotNull", U""}, {"Size", U"min = 1, max = 20"}}));
    const auto decls = _iter_field_decls(from_utf8(body));
    // The text is plain ASCII, so its 63 bytes are also 63 code points. The declaration starts at
    // 0, leading white space included. The name runs from 58 to 62, end exclusive, the closing
    // semicolon is at 62, and the prefix stops at 58 where the name starts.
    EXPECT_EQ(decls[0], (FieldDecl{0, static_cast<std::ptrdiff_t>(body.size()) - 1,
                                   static_cast<std::ptrdiff_t>(body.size()) - 5,
                                   static_cast<std::ptrdiff_t>(body.size()) - 1,
                                   static_cast<std::ptrdiff_t>(body.size()) - 5, 0}));
    // Annotations apply to every name of the statement.
    const auto two = fields_of("@NotNull @Size(max = 3) String a, b;");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].name, "b");
    EXPECT_EQ(two[1].type, "String");
    EXPECT_EQ(two[1].annotations, two[0].annotations);
    // Without this check, two empty lists would also pass the comparison above.
    EXPECT_EQ(two[1].annotations.size(), 2u);
}

TEST(PayloadFieldDecls, NameRepeatedInInitializer) {
    const std::string body = "private String label = \"label\";";
    const auto decls = _iter_field_decls(from_utf8(body));
    ASSERT_EQ(decls.size(), 1u);
    EXPECT_EQ(decls[0].name_start, 15);  // the declared name, not the word inside the literal
    EXPECT_EQ(decls[0].prefix_end, 15);
    EXPECT_EQ(_decl_type(from_utf8(body), decls[0]), "String");
}

TEST(PayloadFieldDecls, NonAsciiPositionsAreCodePoints) {
    // The character after n takes three bytes in UTF-8 and the one in the literal two, so
    // positions counted in bytes would be three too high by the second declaration. In code points
    // the first name runs from 15 to 17.
    const JavaText body = from_utf8("private String n名 = \"é\"; private int n;");
    const auto decls = _iter_field_decls(body);
    ASSERT_EQ(decls.size(), 2u);
    EXPECT_EQ(to_utf8(body.substr(decls[0].name_start, decls[0].name_end - decls[0].name_start)), "n名");
    EXPECT_EQ(to_utf8(body.substr(decls[1].name_start, decls[1].name_end - decls[1].name_start)), "n");
}

// The identifier search returns the end of the last whole match, so ab in "ab abc ab" ends at 9,
// and it is not found in abc, where it is only part of a longer word.
TEST(PayloadScanHelpers, Table) {
    EXPECT_EQ(_rfind_identifier_end(U"ab abc ab", "ab"), 9);
    EXPECT_EQ(_rfind_identifier_end(U"abc", "ab"), -1);
    EXPECT_EQ(_rfind_identifier_end(U"a.b a.b", "a.b"), 7);  // metacharacters escaped
    // Top level means outside brackets and literals: the equals sign after the generic type is
    // found at 23, the one inside f(a = b) is not. An opening parenthesis can itself be the
    // target, so it has to be compared before it counts as nesting.
    EXPECT_EQ(_index_top_level(U"Map<String, Integer> m = x", U'='), 23);
    EXPECT_EQ(_index_top_level(U"f(a = b)", U'='), -1);
    EXPECT_EQ(_index_top_level(U"foo(x)", U'('), 3);
    EXPECT_EQ(_index_top_level(U"s = \"(\" + (", U'('), 10);
    // The type is what remains once annotations and modifiers such as public, static and final are
    // gone, so a prefix with nothing else gives an empty string. The space inside the annotation's
    // string must not cut the annotation short.
    EXPECT_EQ(_extract_field_type(U""), "");
    EXPECT_EQ(_extract_field_type(U" final "), "");
    EXPECT_EQ(_extract_field_type(U"public static final long "), "long");
    EXPECT_EQ(_extract_field_type(U"abstract Foo "), "abstractFoo");
    EXPECT_EQ(_extract_field_type(U"@A(x = \"a b\") private String[] "), "String[]");
}

TEST(PayloadLocateBody, OuterAndNested) {
    const JavaText text = from_utf8(
        "package p;\npublic class Outer {\n  int a;\n  public static class Inner { int b; }\n}\n"
        "class Second { }\n");
    // A top-level class is asked for without an outer name, a nested one together with the name of
    // its outer class.
    const BodySpan outer = _locate_class_body(text, "Outer", std::nullopt);
    EXPECT_EQ(text[outer.body_open], U'{');
    EXPECT_EQ(text[outer.body_close], U'}');
    EXPECT_EQ(outer.body_close, static_cast<std::ptrdiff_t>(text.find(U"}\nclass Second")));
    const BodySpan inner = _locate_class_body(text, "Inner", "Outer");
    // body_close is the position of the brace itself, so one is added to the length to include it.
    EXPECT_EQ(to_utf8(JavaTextView(text).substr(inner.body_open, inner.body_close - inner.body_open + 1)),
              "{ int b; }");
    // A miss is reported as a default BodySpan. Leaving out the outer name, giving a wrong one, or
    // asking for Second, the later top-level class of the same text, all end there.
    EXPECT_EQ(_locate_class_body(text, "Inner", std::nullopt), BodySpan{});
    EXPECT_EQ(_locate_class_body(text, "Outer", "Outer"), BodySpan{});
    EXPECT_EQ(_locate_class_body(text, "Outer", "Other"), BodySpan{});
    EXPECT_EQ(_locate_class_body(text, "Second", std::nullopt), BodySpan{});
    EXPECT_EQ(_locate_class_body(U"int x;", "X", std::nullopt), BodySpan{});
}

// --- field schema rules without a repository ---------------------------------------------

FieldSchema schema_for(const std::string& declaration, const GroupsFilter& filter = std::nullopt) {
    const JavaText body = from_utf8(declaration);
    const auto decls = _iter_field_decls(body);
    // ASSERT_EQ needs a void function, so this check cannot stop the helper; at(0) then throws on
    // an empty list instead of reading past its end.
    EXPECT_EQ(decls.size(), 1u);
    FieldSchemaArgs args;
    args.prefix = JavaText(_decl_prefix(body, decls.at(0)));
    args.java_type = _decl_type(body, decls.at(0));
    args.groups_filter = filter;
    // args takes only a pointer to the catalog. The static object outlives the call and is shared
    // by all calls.
    static const TypeCatalog empty;
    args.type_catalog = &empty;
    return _build_field_schema(args);
}

// A constraint with groups counts when no filter is given or when one of its groups is in the
// filter, so an empty filter drops it. A constraint without groups counts even then.
// required_groups is not cut down by the filter: asking for Create still reports both Create and
// Update.
TEST(PayloadFieldSchema, Groups) {
    const std::string decl = "@NotNull(groups = {Create.class, Groups.Update.class}) private String s;";
    const auto create = schema_for(decl, std::vector<std::string>{"Create"});
    EXPECT_TRUE(create.required);
    EXPECT_EQ(create.required_groups, (std::vector<std::string>{"Create", "Update"}));
    EXPECT_FALSE(schema_for(decl, std::vector<std::string>{"Delete"}).required);
    EXPECT_FALSE(schema_for(decl, std::vector<std::string>{}).required);
    EXPECT_TRUE(schema_for("@NotBlank private String s;", std::vector<std::string>{}).required);
    const auto mixed = schema_for("@NotBlank @NotNull(groups = A.class) private String s;");
    EXPECT_TRUE(mixed.required);
    EXPECT_EQ(mixed.required_groups, (std::vector<std::string>{"A"}));
    // An entry must end in .class, so x is dropped, and a qualified name is cut to the last part
    // before that suffix.
    EXPECT_EQ(_decode_groups(U"{Create.class, x, Groups.Update.class}"), (std::vector<std::string>{"Create", "Update"}));
    EXPECT_EQ(_decode_groups(U" Create.class "), (std::vector<std::string>{"Create"}));
    EXPECT_EQ(_decode_groups(U"{}"), (std::vector<std::string>{}));
    EXPECT_EQ(_decode_groups(U""), (std::vector<std::string>{}));
}

// Annotations are applied in source order. @Size and @Length narrow each other: minimums 2 and 5
// give 5, maximums 10 and 20 give 10. @Min replaces what is there, so 3 becomes 1, and @Range(7)
// gives 7 for both ends. A value that cannot be read as a number clears the bound in @Min but
// leaves it alone in @Size.
TEST(PayloadFieldSchema, Bounds) {
    struct Case {
        std::string name;
        std::string decl;
        std::optional<Number> min;
        std::optional<Number> max;
    };
    const std::vector<Case> cases = {
        {"merge", "@Size(min = 2, max = 10) @Length(min = 5, max = 20) String s;", Number{std::int64_t{5}},
         Number{std::int64_t{10}}},
        {"positional value", "@Size(min = 2, max = 10) @Range(7) String s;", Number{std::int64_t{7}},
         Number{std::int64_t{7}}},
        {"min replaces", "@Size(min = 3) @Min(1) String s;", Number{std::int64_t{1}}, std::nullopt},
        {"constant clears", "@Min(1) @Min(Integer.MAX_VALUE) Integer s;", std::nullopt, std::nullopt},
        {"decimal and long", "@DecimalMin(\"0.01\") @Max(100L) BigDecimal s;", Number{0.01},
         Number{std::int64_t{100}}},
        {"bad size value kept", "@Size(min = 4) @Size(min = X) String s;", Number{std::int64_t{4}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = schema_for(c.decl);
        EXPECT_EQ(s.min, c.min);
        EXPECT_EQ(s.max, c.max);
    }
    struct NumberCase {
        std::u32string raw;
        std::optional<Number> expected;
    };
    // Quotes, outer spaces, digit underscores and the suffixes L and f are accepted. The suffix d
    // is not, nor is the exponent in 1e3, although 1.5e3 gives 1500.0. What cannot be decoded
    // gives no value, not zero.
    const std::vector<NumberCase> numbers = {
        {U"100L", Number{std::int64_t{100}}}, {U"1.5f", Number{1.5}}, {U"\"0.01\"", Number{0.01}},
        {U" -5 ", Number{std::int64_t{-5}}},  {U"1_000", Number{std::int64_t{1000}}},
        {U"Integer.MAX_VALUE", std::nullopt}, {U"1e3", std::nullopt},        {U"1.5d", std::nullopt},
        {U"", std::nullopt},                  {U"1.5e3", Number{1500.0}},
    };
    for (const auto& n : numbers) {
        SCOPED_TRACE(to_utf8(n.raw));
        EXPECT_EQ(_decode_number(n.raw), n.expected);
    }
}

// Only a single string literal under regexp sets the pattern. A constant such as RX leaves an
// earlier pattern in place, and a concatenation or a positional argument sets none.
TEST(PayloadFieldSchema, PatternFormatDescription) {
    // The raw string holds Java source with a doubled backslash; decoding the Java literal leaves
    // one, which the ordinary C++ literal below again writes as two.
    const auto p = schema_for(R"(@Pattern(regexp = "^\\d+$") @Email String s;)");
    EXPECT_EQ(p.pattern, "^\\d+$");
    EXPECT_EQ(p.format, "email");
    EXPECT_EQ(schema_for(R"(@Pattern(regexp = "a") @Pattern(regexp = RX) String s;)").pattern, "a");
    EXPECT_EQ(schema_for(R"(@Pattern(regexp = "a" + "b") String s;)").pattern, std::nullopt);
    EXPECT_EQ(schema_for(R"(@Pattern("a") String s;)").pattern, std::nullopt);
    EXPECT_EQ(schema_for("@URL String s;").format, "url");
    EXPECT_EQ(schema_for("@Url String s;").format, "url");
    EXPECT_EQ(schema_for(R"(@JsonFormat(pattern = "yyyy-MM-dd") LocalDate d;)").format, "yyyy-MM-dd");
    // @DateTimeFormat without a pattern has no format to offer, so the one from @Email stays.
    EXPECT_EQ(schema_for("@Email @DateTimeFormat String s;").format, "email");
    // For @ApiModelProperty value is preferred to notes. An empty text counts as missing, so
    // @Schema with an empty description goes on to value, and without one the description stays
    // unset.
    EXPECT_EQ(schema_for(R"(@ApiModelProperty(value = "名称", notes = "n") String s;)").description, "名称");
    EXPECT_EQ(schema_for(R"(@ApiModelProperty(notes = "n") String s;)").description, "n");
    EXPECT_EQ(schema_for(R"(@Schema(description = "") String s;)").description, std::nullopt);
    EXPECT_EQ(schema_for(R"(@Schema(description = "", value = "v") String s;)").description, "v");
}

// Three views of one type. The item type unwraps collections and arrays down to the innermost
// element, so List<Set<Long>> gives Long. Page and Map do not count as collections and have no
// item. The simple schema type describes the element, not its container.
TEST(PayloadFieldSchema, TypeRules) {
    struct Case {
        std::string java_type;
        std::string type;
        std::optional<std::string> item;
        std::string inner;
    };
    const std::vector<Case> cases = {
        {"List<Long>", "Long", "Long", "Long"},
        {"List<Set<Long>>", "Long", "Long", "Long"},
        {"java.util.List<Long>", "Long", "Long", "Long"},
        {"String[]", "String", "String", "String"},
        {"Address[][]", "Object", "Address", "Address"},
        {"int", "Long", std::nullopt, "int"},
        {"char", "Object", std::nullopt, "char"},
        {"LocalDateTime", "String", std::nullopt, "LocalDateTime"},
        {"com.x.Foo", "Object", std::nullopt, "Foo"},
        {"Page<Foo>", "Object", std::nullopt, "Page"},
        {"Map<String,Long>", "Object", std::nullopt, "Map"},
        {"List<Foo", "Object", "Foo", "Foo"},
        {"", "Object", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.java_type);
        EXPECT_EQ(_simple_schema_type(c.java_type), c.type);
        EXPECT_EQ(_extract_item_type(c.java_type), c.item);
        EXPECT_EQ(_innermost_type(c.java_type), c.inner);
    }
    // Annotations inside a type argument are read as well, so this one makes the field itself
    // required.
    EXPECT_TRUE(schema_for("private List<@NotBlank String> tags;").required);
    // Collections and arrays are arrays of their items.
    const struct {
        std::string declaration, type;
        std::optional<std::string> item;
    } fields[] = {
        {"private List<Long> ids;", "array", "Long"},
        {"private Set<String> tags;", "array", "String"},
        {"private Collection<Foo> foos;", "array", "Foo"},
        {"private java.util.List<Long> qualified;", "array", "Long"},
        {"private String[] names;", "array", "String"},
        {"private String names[];", "array", "String"},
        {"private Long id;", "Long", std::nullopt},
        {"private Map<String, Long> m;", "Object", std::nullopt},
    };
    // In the finished schema the container decides the type: List<Long> has type array here, where
    // _simple_schema_type above answers Long, and the element moves to item_type.
    for (const auto& f : fields) {
        SCOPED_TRACE(f.declaration);
        const FieldSchema schema = schema_for(f.declaration);
        EXPECT_EQ(schema.type, f.type);
        EXPECT_EQ(schema.item_type, f.item);
    }
}

// --- resolution over a repository --------------------------------------------------------

struct Repo {
    TempDir dir;
    fs::path root() const { return dir.path() / "repo"; }
    void add(const std::string& relative, const std::string& source) const {
        dir.write("repo/src/main/java/" + relative, source);
    }
    TypeCatalog catalog() const { return build_type_catalog(root()); }
};

// Parent fields come first, and a field declared again in the child takes over the parent's
// position with the child's schema. Thus note stays second, yet has the @NotBlank and the maximum
// of 32 found in UserReq.
TEST(PayloadResolveDto, InheritanceNestingEnums) {
    Repo repo;
    repo.add("p/BaseReq.java",
             "package p;\npublic abstract class BaseReq<T> {\n  /** id */ private Long id;\n  private String note;\n}\n");
    repo.add("p/UserReq.java",
             "package p;\nimport java.util.List;\n"
             "public class UserReq extends p.BaseReq<String> implements java.io.Serializable {\n"
             "  private static final long serialVersionUID = 1L;\n"
             "  @NotBlank(message = \"x\") @Size(max = 32) private String note;\n"
             "  private Status status;\n"
             "  private List<Address> addresses;\n"
             "  private Address home;\n"
             "  private Shape shape;\n"
             "  public String getNote() { return note; }\n}\n");
    // The constants carry arguments, a body and mixed case, and the code field follows the
    // semicolon; only the three names may come out as values.
    repo.add("p/Status.java",
             "package p;\npublic enum Status {\n  ACTIVE(1, \"a\") { }, DISABLED(2, \"d\"), Mixed;\n"
             "  private final int code;\n  Status(int c, String d) { code = c; }\n}\n");
    repo.add("p/Address.java", "package p;\npublic class Address { private String city; private Geo geo; }\n");
    repo.add("p/Geo.java", "package p;\npublic class Geo { private Double lat; private Point point; }\n");
    repo.add("p/Point.java", "package p;\npublic class Point { private int x; }\n");
    repo.add("p/Shape.java", "package p;\npublic interface Shape { }\n");
    const TypeCatalog catalog = repo.catalog();

    const auto dto = resolve_dto("UserReq", repo.root(), catalog);
    ASSERT_TRUE(dto);
    EXPECT_EQ(dto->fqn, "p.UserReq");
    // The parent is recorded by simple name, without the package and type argument of
    // p.BaseReq<String>.
    EXPECT_EQ(dto->inherited_from, (std::vector<std::string>{"BaseReq"}));
    EXPECT_EQ(dto->warnings, (std::vector<std::string>{}));
    std::vector<std::string> names;
    for (const auto& [name, _] : dto->fields) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "note", "serialVersionUID", "status", "addresses", "home",
                                               "shape"}));
    const FieldSchema* note = field_named(dto->fields, "note");
    EXPECT_TRUE(note->required);
    EXPECT_EQ(note->max, Number{std::int64_t{32}});
    const FieldSchema* status = field_named(dto->fields, "status");
    EXPECT_EQ(status->type, "String");
    EXPECT_EQ(status->enum_values, (std::vector<std::string>{"ACTIVE", "DISABLED", "Mixed"}));
    const FieldSchema* addresses = field_named(dto->fields, "addresses");
    EXPECT_EQ(addresses->type, "array");
    EXPECT_EQ(addresses->item_type, "Address");
    ASSERT_TRUE(addresses->nested);
    // Address (depth 1) -> Geo (depth 2) nested, Geo's Point field (depth 3) not
    const FieldSchema* geo = field_named(*addresses->nested, "geo");
    ASSERT_TRUE(geo && geo->nested);
    const FieldSchema* point = field_named(*geo->nested, "point");
    ASSERT_TRUE(point);
    EXPECT_EQ(point->type, "Object");
    // Past the depth limit the field remains as a plain Object; only its nested fields are left
    // out.
    EXPECT_FALSE(point->nested);
    EXPECT_TRUE(field_named(dto->fields, "home")->nested);  // siblings of one class are not a cycle
    EXPECT_FALSE(field_named(dto->fields, "shape")->nested);

    const Json doc = schema_to_dict(*dto);
    EXPECT_EQ(doc.begin().key(), "class_name");
    // Both fields measured here have 13 keys, whether filled in or not: point has nested as null
    // and does not lack the key.
    EXPECT_EQ(doc["fields"]["addresses"].size(), 13u);
    EXPECT_EQ(doc["fields"]["addresses"]["nested"]["geo"]["nested"]["point"].size(), 13u);
    EXPECT_TRUE(doc["fields"]["addresses"]["nested"]["geo"]["nested"]["point"]["nested"].is_null());
    EXPECT_EQ(doc["fields"]["note"]["max"], 32);
    EXPECT_EQ(doc["fields"]["status"]["enum_values"], Json::parse(R"(["ACTIVE","DISABLED","Mixed"])"));

    // An unknown class gives no result at all, unlike the cases further on that return a schema
    // with warnings.
    EXPECT_EQ(resolve_dto("Nope", repo.root(), catalog), std::nullopt);
}

// A record's fields come from its header, not its body. The comma inside Map<String, Integer> must
// not split a component, the header may run over several lines, and annotations act as they do on
// class fields.
TEST(PayloadResolveDto, RecordsReadTheirComponentsAsFields) {
    Repo repo;
    repo.add("p/CreateUserReq.java",
             "package p;\nimport java.util.List;\n"
             "public record CreateUserReq(@NotBlank String name,\n    @Size(max = 64) @Email String email,\n"
             "    List<Address> addresses, Map<String, Integer> scores, Role role) {\n"
             "  public static final int LIMIT = 3;\n  public CreateUserReq { }\n}\n");
    repo.add("p/Address.java", "package p;\npublic record Address(@NotNull String city) { }\n");
    repo.add("p/Role.java", "package p;\npublic enum Role { ADMIN, USER }\n");
    repo.add("p/Holder.java", "package p;\npublic class Holder {\n  public record Inner(@Min(1) int n) { }\n}\n");
    const TypeCatalog catalog = repo.catalog();
    EXPECT_EQ(catalog.find("CreateUserReq").record->kind, "record");

    const auto dto = resolve_dto("CreateUserReq", repo.root(), catalog);
    ASSERT_TRUE(dto);
    EXPECT_EQ(dto->warnings, (std::vector<std::string>{}));
    std::vector<std::string> names;
    for (const auto& [name, schema] : dto->fields) names.push_back(name);
    // The components in order; the static constant of the body is no field.
    EXPECT_EQ(names, (std::vector<std::string>{"name", "email", "addresses", "scores", "role"}));
    const FieldSchema& email = *field_named(dto->fields, "email");
    EXPECT_EQ(email.max, Number{std::int64_t{64}});
    EXPECT_EQ(email.format, "email");
    EXPECT_TRUE(field_named(dto->fields, "name")->required);
    const FieldSchema& addresses = *field_named(dto->fields, "addresses");
    EXPECT_EQ(addresses.type, "array");
    EXPECT_EQ(addresses.item_type, "Address");
    ASSERT_TRUE(addresses.nested);
    EXPECT_TRUE(field_named(*addresses.nested, "city")->required);
    EXPECT_EQ(field_named(dto->fields, "scores")->raw_java_type, "Map<String,Integer>");
    EXPECT_EQ(field_named(dto->fields, "role")->enum_values, (std::vector<std::string>{"ADMIN", "USER"}));

    const auto inner = resolve_dto("Inner", repo.root(), catalog);
    ASSERT_TRUE(inner);
    EXPECT_EQ(field_named(inner->fields, "n")->min, Number{std::int64_t{1}});
}

TEST(PayloadResolveDto, CyclesAndWarnings) {
    Repo repo;
    repo.add("c/A.java", "package c;\npublic class A extends B { private int a; }\n");
    repo.add("c/B.java", "package c;\npublic class B extends A { private int b; }\n");
    repo.add("c/Self.java", "package c;\npublic class Self { private Self next; }\n");
    repo.add("c/Outer.java",
             "package c;\npublic class Outer { public static class Inner extends A { private int i; } }\n");
    repo.add("c/Child.java", "package c;\npublic class Child extends Missing { private int own; }\n");
    repo.add("c/Gone.java", "package c;\npublic class Gone { }\n");
    repo.add("c/Moved.java", "package c;\npublic class Moved { }\n");
    repo.add("x/Dup.java", "package x;\npublic class Dup { }\n");
    repo.add("y/Dup.java", "package y;\npublic class Dup { }\n");
    // The catalog is taken before the files change. Afterwards it names a class Moved whose file
    // declares Renamed, and two classes, Gone and x.Dup, whose files are deleted.
    const TypeCatalog catalog = repo.catalog();
    repo.add("c/Moved.java", "package c;\npublic class Renamed { private int r; }\n");
    fs::remove(repo.root() / "src/main/java/c/Gone.java");
    fs::remove(repo.root() / "src/main/java/x/Dup.java");

    const auto a = resolve_dto("A", repo.root(), catalog);
    ASSERT_TRUE(a);
    // A resolves its parent B, B asks for A again and gets the cycle warning. B prefixes it with
    // [A] and A puts [B] in front of that, so the prefixes read from the nearest parent outwards.
    EXPECT_EQ(a->warnings, (std::vector<std::string>{"[B] [A] recursive DTO cycle on c.A"}));
    // The repeated A contributes no fields, so a appears once, after the parent's b.
    ASSERT_EQ(a->fields.size(), 2u);
    EXPECT_EQ(a->fields[0].first, "b");
    EXPECT_EQ(a->fields[1].first, "a");

    const auto self = resolve_dto("Self", repo.root(), catalog);
    const FieldSchema* next = field_named(self->fields, "next");
    ASSERT_TRUE(next && next->nested);
    EXPECT_TRUE(next->nested->empty());  // the cycle result has no fields

    const auto inner = resolve_dto("Inner", repo.root(), catalog);
    EXPECT_EQ(inner->inherited_from, (std::vector<std::string>{}));
    EXPECT_EQ(inner->fields.size(), 1u);

    const auto child = resolve_dto("Child", repo.root(), catalog);
    // A parent absent from the catalog is still recorded by name and causes no warning.
    EXPECT_EQ(child->inherited_from, (std::vector<std::string>{"Missing"}));
    EXPECT_EQ(child->warnings, (std::vector<std::string>{}));

    const auto gone = resolve_dto("Gone", repo.root(), catalog);
    ASSERT_EQ(gone->warnings.size(), 1u);
    EXPECT_EQ(gone->warnings[0].rfind("unreadable: ", 0), 0u);

    const auto dup = resolve_dto("Dup", repo.root(), catalog);
    ASSERT_EQ(dup->warnings.size(), 2u);
    // Ambiguity does not stop the lookup: the first candidate, x.Dup, is used. Its file was
    // deleted while the one of y.Dup still exists, so the unreadable warning shows which one was
    // picked.
    EXPECT_EQ(dup->warnings[0], "ambiguous class 'Dup': 2 candidates (x.Dup, y.Dup)");
    EXPECT_EQ(dup->warnings[1].rfind("unreadable: ", 0), 0u);

    const auto moved = resolve_dto("Moved", repo.root(), catalog);
    // The file can be read but has no class Moved, so the outcome is an empty schema with a
    // warning, not a missing result.
    EXPECT_EQ(moved->warnings, (std::vector<std::string>{"could not locate class body for 'Moved'"}));
    EXPECT_TRUE(moved->fields.empty());

    // _seen holds the qualified names on the current path. Putting c.Self there beforehand makes
    // the very first call report the cycle, without a prefix because no child passes it on.
    DtoOptions on_path;
    on_path._seen = std::set<std::string>{"c.Self"};
    EXPECT_EQ(resolve_dto("Self", repo.root(), catalog, on_path)->warnings,
              (std::vector<std::string>{"recursive DTO cycle on c.Self"}));
}

TEST(PayloadResolveDto, GrandparentWarningsPrefixedTwice) {
    Repo repo;
    repo.add("g/Top.java", "package g;\npublic class Top extends Mid { }\n");
    repo.add("g/Mid.java", "package g;\npublic class Mid extends Low { }\n");
    repo.add("g/Low.java", "package g;\npublic class Low { }\n");
    const TypeCatalog catalog = repo.catalog();
    // Low is renamed only after the catalog is built, so the failure arises two levels above Top.
    // Mid puts [Low] in front of the warning and Top then adds [Mid].
    repo.add("g/Low.java", "package g;\npublic class Other { }\n");
    const auto top = resolve_dto("Top", repo.root(), catalog);
    EXPECT_EQ(top->warnings, (std::vector<std::string>{"[Mid] [Low] could not locate class body for 'Low'"}));
    // Only the direct parent is listed; Low shows up in the warning but not here.
    EXPECT_EQ(top->inherited_from, (std::vector<std::string>{"Mid"}));
}

TEST(PayloadResolveDto, EnumFileMissing) {
    Repo repo;
    repo.add("e/Req.java", "package e;\npublic class Req { private Kind kind; }\n");
    repo.add("e/Kind.java", "package e;\npublic enum Kind { A, B }\n");
    const TypeCatalog catalog = repo.catalog();
    EXPECT_EQ(field_named(resolve_dto("Req", repo.root(), catalog)->fields, "kind")->enum_values,
              (std::vector<std::string>{"A", "B"}));
    // The catalog still knows Kind as an enum, so the field stays a String, but the constants come
    // from the file and are now an empty list.
    fs::remove(repo.root() / "src/main/java/e/Kind.java");
    const auto req = resolve_dto("Req", repo.root(), catalog);
    const FieldSchema* kind = field_named(req->fields, "kind");
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->type, "String");
    EXPECT_EQ(kind->enum_values, (std::vector<std::string>{}));
}

TEST(PayloadResolveDto, GroupsFilterAndNestedEnum) {
    Repo repo;
    repo.add("n/Req.java",
             "package n;\npublic class Req {\n  @NotNull(groups = Update.class) private Long id;\n"
             "  private Holder.Mode mode;\n}\n");
    // The enum sits inside Holder and is used as Holder.Mode, so both the qualified name and the
    // nested body must be resolved. The semicolon ends the constants, which keeps int x out of the
    // values.
    repo.add("n/Holder.java", "package n;\npublic class Holder { public enum Mode { ON, OFF; int x; } }\n");
    const TypeCatalog catalog = repo.catalog();
    DtoOptions create;
    create.groups_filter = std::vector<std::string>{"Create"};
    const auto filtered = resolve_dto("Req", repo.root(), catalog, create);
    const auto open = resolve_dto("Req", repo.root(), catalog);
    ASSERT_TRUE(filtered && open);
    // The filter changes whether id is required; the field itself is kept.
    ASSERT_EQ(filtered->fields.size(), 2u);
    EXPECT_FALSE(field_named(filtered->fields, "id")->required);
    EXPECT_TRUE(field_named(open->fields, "id")->required);
    EXPECT_EQ(field_named(open->fields, "mode")->enum_values, (std::vector<std::string>{"ON", "OFF"}));
}

// --- the enrich command over a small git repository ---------------------------------------

TEST(PayloadEnrichCommand, FieldDeclaratorsAndCollections) {
    TempDir dir;
    const fs::path repo = dir.path() / "repo";
    const std::string src = "repo/src/main/java/com/shop/order/";
    // The class path /order and the method path /create join to /order/create, which together with
    // POST must match the entry in the recording below for the fields of OrderReq to be applied.
    dir.write(src + "web/OrderController.java",
              "package com.shop.order.web;\nimport com.shop.order.dto.OrderReq;\n@RestController\n"
              "@RequestMapping(\"/order\")\npublic class OrderController {\n"
              "    @PostMapping(\"/create\")\n    public R<Long> create(@RequestBody OrderReq req) { return null; }\n}\n");
    dir.write(src + "dto/OrderReq.java",
              "package com.shop.order.dto;\nimport java.util.List;\n"
              "public class OrderReq {\n"
              "    @NotNull private Integer count, limit;\n"
              "    private String code = \"code\";\n"
              "    private String names[];\n"
              "    private List<String> tags;\n"
              "    private Status status;\n"
              "    @Size(max = 3) private java.util.Set<Status> statuses;\n"
              "    private Item[] items;\n"
              "}\n");
    dir.write(src + "dto/Status.java", "package com.shop.order.dto;\npublic enum Status {\n    Active,\n    CLOSED\n}\n");
    dir.write(src + "dto/Item.java", "package com.shop.order.dto;\npublic class Item { private Long sku; }\n");
    ASSERT_TRUE(testing::commit_all_to_git(repo));
    const fs::path art = dir.path() / "art";
    // The recording knows only tags and note. tags is also a field of OrderReq and is enriched
    // from the source, while note has no counterpart there and keeps recording as its source.
    files::write_json_file(art / "order_create.json", json_text::loads(R"({
      "_meta": {"schema_version": "2.1", "source": "proxy_recording"},
      "apis": [{"method": "POST", "path": "/order/create", "name": "", "module": "order",
                "body_schema": {"tags": {"type": "array", "required": true, "example": ["a"]},
                                "note": {"type": "string", "example": "n"}}}]})"));
    const auto run = testing::run_command({testing::vxl_binary(), "api", "analyze", "enrich", "--brantiq-dir",
                                           art.string(), "--backend-repo", repo.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Json body = files::read_json_file(art / "order_create.enriched.json")["apis"][0]["body_schema"];

    const struct {
        std::string field, type, raw;
        // No value means that the key must be absent, not null: unlike the output of
        // schema_to_dict, the merged file leaves it out.
        std::optional<std::string> item;
    } expected[] = {
        {"count", "Long", "Integer", std::nullopt},  // both names of one statement, with its annotation
        {"limit", "Long", "Integer", std::nullopt},
        {"code", "String", "String", std::nullopt},  // the initializer repeats the name
        {"names", "array", "String[]", "String"},
        {"tags", "array", "List<String>", "String"},  // still the recording's "array"
        {"status", "String", "Status", std::nullopt},
        {"statuses", "array", "java.util.Set<Status>", "Status"},  // qualified, still a collection
        {"items", "array", "Item[]", "Item"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.field);
        // Reading a missing key from a const Json has no defined result, so the test stops here
        // and prints the whole body.
        ASSERT_TRUE(body.contains(e.field)) << body.dump();
        EXPECT_EQ(body[e.field]["type"], e.type);
        EXPECT_EQ(body[e.field]["raw_java_type"], e.raw);
        EXPECT_EQ(body[e.field].contains("item_type"), e.item.has_value());
        if (e.item) {
            EXPECT_EQ(body[e.field]["item_type"], *e.item);
        }
        EXPECT_EQ(body[e.field]["source"], "backend");
    }
    EXPECT_EQ(body["count"]["required"], true);
    EXPECT_EQ(body["limit"]["required"], true);
    // A mixed-case constant keeps its name, and the last constant before "}" is kept.
    EXPECT_EQ(body["status"]["enum_values"], Json::array({"Active", "CLOSED"}));
    // The constants of a collection's element type are put on the collection field, next to the
    // maximum from its own @Size.
    EXPECT_EQ(body["statuses"]["enum_values"], Json::array({"Active", "CLOSED"}));
    EXPECT_EQ(body["statuses"]["max"], 3);
    EXPECT_EQ(body["items"]["nested"]["sku"]["type"], "Long");
    EXPECT_EQ(body["note"]["source"], "recording");
}

}  // namespace
}  // namespace vexlorin::payload_class_reader
