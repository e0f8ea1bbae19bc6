/*
 * Builds the schema of one Java field from its type text and annotation prefix, and turns finished
 * schemas into JSON. _build_field_schema first takes a base type from the innermost type name,
 * then applies the annotations in source order, and last looks that name up in the catalogue. An
 * enum contributes its constant names, while a class or record goes through resolve_dto with a
 * depth one higher, which is what bounds the nesting. When the catalogue, the source tree or the
 * record is absent, the schema keeps what the type text and annotations gave. Lookup tables are
 * constant, and each schema is filled as a local value.
 */
#include <algorithm>
#include <array>
#include <map>

#include "api/enrich/_java_text.hpp"
#include "api/enrich/payload_class_reader.hpp"
#include "api/enrich/repo_file.hpp"
#include "core/json_text.hpp"
#include "core/errors.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vexlorin::payload_class_reader {

namespace bs = brace_scanner;

// Spelled out: clang 14 crashes on a defaulted comparison through optional<vector<...>> of
// this recursive type.
bool FieldSchema::operator==(const FieldSchema& other) const {
    // When only one side has nested fields, the first test fails and `other.nested` is not
    // dereferenced. std::equal with both ends also compares lengths, and it is order-sensitive:
    // the same fields in another order are unequal.
    const bool same_nested = nested.has_value() == other.nested.has_value() &&
                             (!nested || std::equal(nested->begin(), nested->end(),
                                                    other.nested->begin(), other.nested->end()));
    // Bounds compare as variants, alternative first, so an integer 1 and a real 1.0 are different
    // here even though less() ranks neither below the other.
    return type == other.type && required == other.required &&
           required_groups == other.required_groups && min == other.min && max == other.max &&
           pattern == other.pattern && format == other.format &&
           enum_values == other.enum_values && description == other.description &&
           item_type == other.item_type && same_nested && raw_java_type == other.raw_java_type &&
           source == other.source;
}

const FieldSchema* field_named(const FieldMap& fields, std::string_view name) {
    // Linear search in insertion order. The pointer returned refers into the vector, so a later
    // put_field that appends can invalidate it.
    for (const auto& [key, schema] : fields) {
        if (key == name) return &schema;
    }
    return nullptr;
}

void put_field(FieldMap& fields, const std::string& name, FieldSchema schema) {
    // Replacing keeps the entry's position: putting "b" into a, b, c leaves the order a, b, c with
    // the new schema in the middle.
    for (auto& [key, held] : fields) {
        if (key == name) {
            held = std::move(schema);
            return;
        }
    }
    fields.emplace_back(name, std::move(schema));
}

namespace {

using Names = std::vector<std::string_view>;

// These lists are matched exactly and case-sensitively against the simple annotation name, so the
// annotation's package plays no part.
const Names REQUIRED_ANNOTATIONS = {"NotNull", "NotBlank", "NotEmpty"};
const Names SIZE_ANNOTATIONS = {"Size", "Length"};
const Names MIN_ANNOTATIONS = {"Min", "DecimalMin"};
const Names MAX_ANNOTATIONS = {"Max", "DecimalMax"};
const Names PATTERN_ANNOTATIONS = {"Pattern"};
const Names DESCRIPTION_ANNOTATIONS = {"Schema", "ApiModelProperty"};
const Names RANGE_ANNOTATIONS = {"Range"};
// Only these outer names are unwrapped to an element type. A field of type ArrayList<Long>
// therefore keeps the innermost name "ArrayList" and gets no item_type.
const Names COLLECTION_TYPES = {"List", "Set", "Collection", "Iterable"};

// Annotation name to the format it implies (nullopt: the format comes from its "pattern").
const std::map<std::string, std::optional<std::string>, std::less<>>& format_annotations() {
    static const std::map<std::string, std::optional<std::string>, std::less<>> table = {
        {"Email", "email"}, {"URL", "url"}, {"Url", "url"}, {"DateTimeFormat", std::nullopt}, {"JsonFormat", std::nullopt}};
    return table;
}

// A name found here also ends the work on a field early: element_schema does not look it up in the
// catalogue.
const std::map<std::string, std::string, std::less<>>& primitive_type_map() {
    static const std::map<std::string, std::string, std::less<>> table = [] {
        std::map<std::string, std::string, std::less<>> t;
        for (const char* n : {"String", "Date", "LocalDate", "LocalDateTime", "LocalTime", "Instant"}) t[n] = "String";
        for (const char* n : {"Long", "long", "Integer", "int", "Short", "short", "Byte", "byte"}) t[n] = "Long";
        for (const char* n : {"Double", "double", "Float", "float", "BigDecimal"}) t[n] = "Double";
        for (const char* n : {"Boolean", "boolean"}) t[n] = "Boolean";
        t["Object"] = "Object";
        return t;
    }();
    return table;
}

bool among(const Names& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Wider than primitive_type_map: Map and Character, for instance, are listed here but have no
// entry there, so their schema type is "Object".
const Names PLATFORM_TYPES = {
    "List",       "ArrayList",     "LinkedList", "Set",          "HashSet",       "LinkedHashSet", "TreeSet",
    "SortedSet",  "Collection",    "Iterable",   "Map",          "HashMap",       "LinkedHashMap", "TreeMap",
    "SortedMap",  "ConcurrentHashMap", "Object", "String",       "CharSequence",  "void",          "Void",
    "Boolean",    "boolean",       "Integer",    "int",          "Long",          "long",          "Short",
    "short",      "Byte",          "byte",       "Double",       "double",        "Float",         "float",
    "Character",  "char",          "Number",     "BigDecimal",   "BigInteger",    "Date",          "LocalDate",
    "LocalDateTime", "LocalTime",  "Instant",    "ResponseEntity", "HttpEntity",  "Optional",
};

double as_real(const Number& n) {
    return std::holds_alternative<double>(n) ? std::get<double>(n) : static_cast<double>(std::get<std::int64_t>(n));
}

// a < b across integers and reals; two integers compare exactly.
bool less(const Number& a, const Number& b) {
    // Above 2^53 a double cannot tell neighbouring integers apart: 9007199254740992 and
    // 9007199254740993 would compare equal after conversion.
    if (std::holds_alternative<std::int64_t>(a) && std::holds_alternative<std::int64_t>(b)) {
        return std::get<std::int64_t>(a) < std::get<std::int64_t>(b);
    }
    return as_real(a) < as_real(b);
}

// A missing key is decoded as empty text, which gives nullopt, so callers cannot tell it from a
// value that is not a number.
std::optional<Number> decode_arg(const bs::ArgumentMap& args, std::string_view key) {
    return _decode_number(args.get(key).value_or(JavaText()));
}

std::optional<std::string> decode_string_arg(const bs::ArgumentMap& args, std::string_view key) {
    return bs::decode_string_value(args.get(key).value_or(JavaText()));
}

// Outer name of a type text (before its first "<") and whether type arguments follow.
std::string outer_name(std::string_view t) {
    // Without a "<" find() returns npos and min() brings it down to the full length, so a plain
    // name comes back whole.
    return text::strip(t.substr(0, std::min(t.find('<'), t.size())));
}

// Text between the first "<" and the last ">" (the rest of the text when no ">" follows).
std::string type_arguments(std::string_view t) {
    // The last ">" is the one paired with the first "<", so "List<Set<Long>>" gives "Set<Long>".
    // Callers check is_collection_of first, which guarantees that a "<" exists.
    const std::size_t lt = t.find('<');
    const std::size_t gt = t.rfind('>');
    if (gt == std::string_view::npos || gt < lt) return std::string(t.substr(lt + 1));
    return std::string(t.substr(lt + 1, gt - lt - 1));
}

// A collection type with type arguments, written plain or qualified (`java.util.List<T>`).
bool is_collection_of(std::string_view t) {
    // A raw `List` does not count, as it has no argument to take an element type from.
    if (t.find('<') == std::string_view::npos) return false;
    const std::string outer = outer_name(t);
    const std::size_t dot = outer.rfind('.');
    return among(COLLECTION_TYPES, dot == std::string::npos ? outer : outer.substr(dot + 1));
}

// The element type of an array type ("T[]" gives "T", "T[][]" gives "T[]"), else nullopt.
std::optional<std::string> array_element(std::string_view t) {
    const std::string trimmed = text::strip(t);
    // Three characters is the shortest possible array, such as "T[]". Text with type arguments is
    // refused; callers try is_collection_of before coming here.
    if (trimmed.size() < 3 || trimmed.back() != ']' || trimmed.find('<') != std::string::npos) return std::nullopt;
    // Taking the last "[" removes one dimension at a time. The strip below accepts blanks inside
    // the brackets, as in "Long[ ]", but nothing else.
    const std::size_t open = trimmed.rfind('[');
    if (open == std::string::npos || open == 0 || text::strip(std::string_view(trimmed).substr(open + 1, trimmed.size() - open - 2)) != "") {
        return std::nullopt;
    }
    return text::strip(std::string_view(trimmed).substr(0, open));
}

void apply_annotation(FieldSchema& schema, const std::string& name, const bs::ArgumentMap& args,
                      const std::vector<std::string>& groups) {
    if (among(REQUIRED_ANNOTATIONS, name)) {
        schema.required = true;
        // Groups add up over several annotations, duplicates included. An annotation without
        // groups still makes the field required and adds none.
        schema.required_groups.insert(schema.required_groups.end(), groups.begin(), groups.end());
    } else if (among(SIZE_ANNOTATIONS, name)) {
        _apply_min_max(schema, args);
    } else if (among(MIN_ANNOTATIONS, name)) {
        // Assigned outright, unlike the merge in _apply_min_max: the last such annotation decides,
        // so a minimum of 5 followed by @Min(1) ends as 1.
        schema.min = decode_arg(args, "value");
    } else if (among(MAX_ANNOTATIONS, name)) {
        schema.max = decode_arg(args, "value");
    } else if (among(RANGE_ANNOTATIONS, name)) {
        _apply_min_max(schema, args);
    } else if (among(PATTERN_ANNOTATIONS, name)) {
        // A value that does not decode to a string leaves an earlier pattern in place.
        if (auto regexp = decode_string_arg(args, "regexp")) schema.pattern = std::move(regexp);
    } else if (const auto it = format_annotations().find(name); it != format_annotations().end()) {
        if (it->second) {
            schema.format = it->second;
        } else if (auto pattern = decode_string_arg(args, "pattern"); pattern && !pattern->empty()) {
            schema.format = std::move(pattern);
        }
    } else if (among(DESCRIPTION_ANNOTATIONS, name)) {
        // The order is the priority: the first key with non-empty text wins, so an empty
        // "description" falls through to "value" and then "notes".
        for (const std::string_view key : {"description", "value", "notes"}) {
            if (!args.contains(key)) continue;
            if (auto text = decode_string_arg(args, key); text && !text->empty()) {
                schema.description = std::move(text);
                break;
            }
        }
    }
}

}  // namespace

bool is_platform_type(std::string_view simple_name) { return among(PLATFORM_TYPES, simple_name); }

std::vector<std::string> _decode_groups(JavaTextView raw) {
    const JavaText trimmed = bs::detail::trim(raw);
    if (trimmed.empty()) return {};
    std::vector<JavaText> items;
    // The value may be a braced list or a single reference; a single one is handled as a list of
    // one item. Items that are not class references are dropped below.
    if (auto array = bs::decode_array_value(trimmed); array && !array->empty()) items = std::move(*array);
    else items.push_back(trimmed);
    std::vector<std::string> out;
    for (const JavaText& item : items) {
        if (auto name = bs::parse_class_ref(item); name && !name->empty()) out.push_back(std::move(*name));
    }
    return out;
}

std::optional<Number> _decode_number(JavaTextView raw) {
    // Blanks go first because they would hide the suffix: " 100L " becomes "100" and "1.5f"
    // becomes "1.5". A quoted number ends in its quote, so it passes through unchanged to the
    // decoding below.
    std::string t = text::rstrip(text::rstrip(text::strip(bs::to_utf8(raw)), "Ll"), "Ff");
    if (t.empty()) return std::nullopt;
    if (auto literal = bs::decode_string_value(bs::from_utf8(t))) t = std::move(*literal);
    // The point alone selects the alternative: "10.0" is held as a double, "10" as an integer.
    if (t.find('.') != std::string::npos) {
        // float() would also take "nan" and "inf" spellings, which hold no "."
        if (auto real = pyvalue::parse_float(t)) return Number(*real);
        return std::nullopt;
    }
    if (auto integer = pyvalue::parse_int(t)) return Number(*integer);
    return std::nullopt;
}

void _apply_min_max(FieldSchema& schema, const bs::ArgumentMap& args) {
    const bool has_min = args.contains("min");
    const bool has_max = args.contains("max");
    // Merging keeps the tighter bound: with a minimum of 2 held, a new 5 replaces it and a new 1
    // does not. The maximum works the other way round, and undecodable values change nothing.
    if (has_min) {
        if (auto v = decode_arg(args, "min")) {
            if (!schema.min || less(*schema.min, *v)) schema.min = v;
        }
    }
    if (has_max) {
        if (auto v = decode_arg(args, "max")) {
            if (!schema.max || less(*v, *schema.max)) schema.max = v;
        }
    }
    // A lone value fixes both ends, so 5 means exactly 5 and replaces earlier bounds. Mere
    // presence of min or max turns this off, even when that argument did not decode.
    if (args.contains("value") && !has_min && !has_max) {
        if (auto v = decode_arg(args, "value")) {
            schema.max = v;
            schema.min = v;
        }
    }
}

std::string _innermost_type(std::string_view java_type) {
    if (java_type.empty()) return "";
    // Peels one layer per call, and each call gets a shorter text: "List<Set<a.b.Foo[]>>" goes to
    // "Set<a.b.Foo[]>", "a.b.Foo[]", "a.b.Foo" and finally "Foo".
    if (is_collection_of(java_type)) return _innermost_type(type_arguments(java_type));
    if (auto element = array_element(java_type)) return _innermost_type(*element);
    const std::string outer = outer_name(java_type);
    const std::size_t dot = outer.rfind('.');
    return dot == std::string::npos ? outer : outer.substr(dot + 1);
}

std::string _simple_schema_type(std::string_view java_type) {
    const auto& table = primitive_type_map();
    // Looks at the element, not the container: "List<Long>" gives "Long" here, and
    // _build_field_schema changes it to "array" afterwards.
    const auto it = table.find(_innermost_type(java_type));
    return it == table.end() ? "Object" : it->second;
}

std::optional<std::string> _extract_item_type(std::string_view java_type) {
    // Drops all layers at once, so "List<List<Long>>" gives "Long". A result of nullopt is how
    // _build_field_schema knows the field is neither a collection nor an array.
    if (is_collection_of(java_type)) return _innermost_type(type_arguments(java_type));
    if (auto element = array_element(java_type)) return _innermost_type(*element);
    return std::nullopt;
}

std::vector<std::string> _resolve_enum_values(const type_catalog::ClassRecord& record,
                                              const repo_file::SourceTree& sources) {
    JavaText text;
    try {
        // `text` must outlive `section`, which is only a view into it. An unreadable file ends in
        // an empty list rather than an exception.
        text = sources.read(record.file)->text;
    } catch (const FileError&) {
        return {};
    }
    const BodySpan span = _locate_class_body(text, record.simple_name, record.parent_simple);
    if (span.body_open == -1) return {};
    JavaTextView section = _body_text(text, span);
    // Constants end at the first top-level ";", with members after it: `ACTIVE(1), Closed(2); int
    // code;` is cut to two pieces giving "ACTIVE" and "Closed". Without a ";" the whole body is
    // constants.
    const std::ptrdiff_t semi = _index_top_level(section, U';');
    if (semi != -1) section = section.substr(0, static_cast<std::size_t>(semi));
    static const regex::Regex CONSTANT(R"(\s*([A-Z_]\w*))");  // the whole name, mixed case included
    std::vector<std::string> out;
    for (const JavaText& piece : bs::split_annotation_args(section)) {
        if (const auto m = CONSTANT.match(bs::detail::regex_text(piece))) out.push_back(m->group_or_empty(1));
    }
    return out;
}

namespace {
// The schema with `type` describing the innermost element.
FieldSchema element_schema(const FieldSchemaArgs& args);
}  // namespace

FieldSchema _build_field_schema(const FieldSchemaArgs& args) {
    FieldSchema schema = element_schema(args);
    // A collection or array is an array of its items, whatever the items resolved to.
    if (schema.item_type) schema.type = "array";
    return schema;
}

namespace {

FieldSchema element_schema(const FieldSchemaArgs& args) {
    FieldSchema schema;
    schema.type = _simple_schema_type(args.java_type);
    schema.raw_java_type = args.java_type;
    schema.item_type = _extract_item_type(args.java_type);

    for (const AnnotationPair& annotation : _iter_prefix_annotations(args.prefix)) {
        const bs::ArgumentMap arguments =
            annotation.args.empty() ? bs::ArgumentMap() : bs::parse_annotation_args(annotation.args);
        const std::vector<std::string> groups = _decode_groups(arguments.get("groups").value_or(JavaText()));
        // The filter touches only annotations that name groups; one shared group is enough to keep
        // them. Ungrouped annotations apply regardless, and a filter that is present but empty
        // skips all grouped ones.
        if (!groups.empty() && args.groups_filter) {
            const auto& filter = *args.groups_filter;
            const bool honoured = std::any_of(groups.begin(), groups.end(), [&](const std::string& g) {
                return std::find(filter.begin(), filter.end(), g) != filter.end();
            });
            if (!honoured) continue;
        }
        apply_annotation(schema, annotation.name, arguments, groups);
    }

    const std::string inner = _innermost_type(args.java_type);
    // Known value types stop here, so a project class that shares a name such as "Date" is not
    // looked up. The collection test catches raw types like `List`.
    if (inner.empty() || primitive_type_map().count(inner) || among(COLLECTION_TYPES, inner)) return schema;
    if (!args.type_catalog) return schema;
    const auto found = args.type_catalog->find(inner, args.file_imports, args.field_package);
    if (!found.record) return schema;
    if (found.record->kind == "enum") {
        schema.type = "String";
        // Set even when no constants could be read, so an empty list still marks the field as an
        // enum, while nullopt means it is not one.
        schema.enum_values =
            args.sources ? _resolve_enum_values(*found.record, *args.sources) : std::vector<std::string>{};
        return schema;
    }
    // With a limit of 3, fields at depth 0 and 1 are expanded; at depth 2 the sum is 3 and the
    // field stays a plain "Object" without nested fields.
    if ((found.record->kind == "class" || found.record->kind == "record") && args.depth + 1 < MAX_NEST_DEPTH &&
        args.sources) {
        DtoOptions options;
        // The same imports and package as in the lookup above, because resolve_dto receives only
        // the simple name and needs this context to resolve it.
        options.importing_file_imports = args.file_imports;
        options.importing_file_package = args.field_package;
        options.groups_filter = args.groups_filter;
        options._depth = args.depth + 1;
        options._seen = args.seen;
        if (auto nested = resolve_dto(inner, *args.sources, *args.type_catalog, options)) {
            schema.type = "Object";
            // Only the fields are carried over; the nested class's warnings and inherited_from are
            // not copied to this schema.
            schema.nested = std::move(nested->fields);
        }
    }
    return schema;
}

}  // namespace

namespace {

Json number_json(const std::optional<Number>& n) {
    if (!n) return nullptr;
    // The alternative is kept in the output, so a bound written as an integer stays an integer and
    // one with a decimal point stays real.
    if (std::holds_alternative<double>(*n)) return std::get<double>(*n);
    return std::get<std::int64_t>(*n);
}

Json fields_json(const FieldMap& fields) {
    Json out = Json::object();
    // Calls field_to_dict, which calls back here for nested fields, so the recursion goes as deep
    // as the schema is nested.
    for (const auto& [name, schema] : fields) out[name] = field_to_dict(schema);
    return out;
}

}  // namespace

Json field_to_dict(const FieldSchema& schema) {
    Json out = Json::object();
    out["type"] = schema.type;
    out["required"] = schema.required;
    out["required_groups"] = schema.required_groups;
    out["min"] = number_json(schema.min);
    out["max"] = number_json(schema.max);
    out["pattern"] = json_text::or_null(schema.pattern);
    out["format"] = json_text::or_null(schema.format);
    out["enum_values"] = json_text::or_null(schema.enum_values);
    out["description"] = json_text::or_null(schema.description);
    out["item_type"] = json_text::or_null(schema.item_type);
    // Null means the field was not expanded; a class that was expanded but has no fields gives an
    // empty object.
    out["nested"] = schema.nested ? fields_json(*schema.nested) : Json(nullptr);
    out["raw_java_type"] = schema.raw_java_type;
    out["source"] = schema.source;
    return out;
}

Json schema_to_dict(const DtoSchema& schema) {
    Json out = Json::object();
    out["class_name"] = schema.class_name;
    out["fqn"] = schema.fqn;
    out["file"] = schema.file;
    out["fields"] = fields_json(schema.fields);
    out["inherited_from"] = schema.inherited_from;
    out["warnings"] = schema.warnings;
    return out;
}

}  // namespace vexlorin::payload_class_reader
