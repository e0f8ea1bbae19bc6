/*
 * Walks from a controller method to the service methods it calls directly, and gathers the error
 * codes and the message texts thrown there. The shared walk reads the controller source, cuts out
 * the method body by bracket matching, maps injected fields to their types and adds the body of
 * each called service method it can find. The two public collectors each run that walk afresh and
 * scan the bodies with their own pattern. Matching is textual: patterns run on UTF-8, and their
 * offsets are mapped back to code points before text is cut. The walk stops one call deep, so
 * service bodies are not searched for further calls.
 */
#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "api/enrich/_java_text.hpp"
#include "api/enrich/endpoint_catalog.hpp"
#include "api/enrich/fault_table.hpp"
#include "api/enrich/repo_file.hpp"
#include "core/regex.hpp"

namespace vexlorin::fault_table {

namespace fs = std::filesystem;
using brace_scanner::JavaText;
using brace_scanner::JavaTextView;

namespace {

// Captures a constant given as first argument, in throw new OrderException(ORDER_MISSING, id) as
// well as in the helper form throw exception0(ORDER_MISSING). The name needs at least two
// characters, all upper case, digits or underscores, and a comma or closing parenthesis after it,
// so a string literal or a call never lands in the capture.
const regex::Regex& throw_exception_re() {
    static const regex::Regex re(
        R"(\bthrow\s+(?:new\s+\w*Exception\s*\(|exception\d?\s*\()\s*([A-Z_][A-Z0-9_]+)(?:\s*[,)]))");
    return re;
}

// The match ends just after the opening parenthesis; callers rely on that to find the argument
// list. Text may also follow the word Exception in the class name here.
const regex::Regex& throw_new_re() {
    static const regex::Regex re(R"(\bthrow\s+new\s+\w*Exception\w*\s*\()");
    return re;
}

// For this.orderService.create(x) the groups are orderService and create. The field name must
// start in lower case, which keeps static calls on a class out.
const regex::Regex& service_call_re() {
    static const regex::Regex re(
        R"(\b([a-z_][\w]*?(?:Service|Manager|Repo|Repository|Mapper|Dao))\s*\.\s*([a-zA-Z_]\w*)\s*\()");
    return re;
}

const regex::Regex& service_field_re() {
    static const regex::Regex re(
        R"((?:@Resource|@Autowired|@Inject)\s+(?:private\s+|protected\s+|public\s+)?([A-Z]\w*(?:Service|Manager|Repository|Mapper|Dao))\s+([a-z_][\w]*)\s*;)");
    return re;
}

// Fields set through a constructor carry no annotation, so the modifier followed by final is what
// identifies them.
const regex::Regex& final_service_field_re() {
    static const regex::Regex re(
        R"((?:private|protected|public)\s+final\s+([A-Z]\w*(?:Service|Manager|Repository|Mapper|Dao))\s+([a-z_][\w]*)\s*;)");
    return re;
}

// Returns its own copy of the text, so callers may move it into their result. A FileError from the
// read passes through to them.
JavaText read_source(const repo_file::SourceTree& sources, const std::string& file) {
    return sources.read(file)->text;
}

bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }

}  // namespace

// Returns the text between the braces of the first declaration of the name that has a body; for
// void a(int x) throws E { b(); } that is " b(); ". Overloads are not told apart: the first one
// with a body wins.
std::optional<JavaText> _find_method_body(JavaTextView text, std::string_view method_name) {
    const regex::Regex re("\\b" + regex::escape(method_name) + "\\s*\\(");
    const brace_scanner::detail::Utf8Mirror mirror(text);
    const auto n = static_cast<std::ptrdiff_t>(text.size());
    for (const auto& m : re.finditer(mirror.bytes)) {
        // The match ends one past the opening parenthesis, hence the step back by one after
        // mapping the byte offset to a code point.
        const std::ptrdiff_t open = mirror.cp(static_cast<std::size_t>(m.end())) - 1;
        const std::ptrdiff_t close = brace_scanner::find_balanced(text, open);
        if (close < 0) continue;
        std::ptrdiff_t i = close + 1;
        while (i < n && is_blank(text[static_cast<std::size_t>(i)])) ++i;
        // A throws clause may stand between the parameters and the body. It is skipped up to the
        // brace, or up to the semicolon of a declaration without a body.
        if (text.substr(static_cast<std::size_t>(std::min(i, n))).starts_with(U"throws")) {
            i += 6;
            while (i < n && text[static_cast<std::size_t>(i)] != U'{' && text[static_cast<std::size_t>(i)] != U';') ++i;
        }
        // This separates declarations from calls: in a(1); the next character is a semicolon, and
        // in if (a(1)) { it is a parenthesis, so both are passed over and the search goes on.
        if (i >= n || text[static_cast<std::size_t>(i)] != U'{') continue;
        const std::ptrdiff_t end = brace_scanner::find_balanced(text, i);
        if (end < 0) continue;
        return JavaText(text.substr(static_cast<std::size_t>(i + 1), static_cast<std::size_t>(end - i - 1)));
    }
    return std::nullopt;
}

std::unordered_map<std::string, std::string> _collect_service_fields(JavaTextView controller_text) {
    const std::string text = brace_scanner::to_utf8(controller_text);
    std::unordered_map<std::string, std::string> fields;
    // Assignment lets a later annotated field of the same name replace an earlier one, while
    // emplace below never replaces, so an annotated field beats a final one.
    for (const auto& m : service_field_re().finditer(text)) fields[*m.group(2)] = *m.group(1);
    for (const auto& m : final_service_field_re().finditer(text)) fields.emplace(*m.group(2), *m.group(1));
    return fields;
}

// OrderService is looked up as OrderServiceImpl first. Only then is a record of the plain name
// taken, and it must be a class, because an interface has no bodies to scan. Null means that the
// call is left out of the walk.
const type_catalog::ClassRecord* _find_service_impl(std::string_view service_simple,
                                                    const type_catalog::TypeCatalog& type_catalog) {
    if (auto found = type_catalog.find(std::string(service_simple) + "Impl"); found.record) return found.record;
    for (const auto& record : type_catalog.records_named(service_simple)) {
        if (record.kind == "class") return &record;
    }
    return nullptr;
}

MethodBodies _iter_endpoint_method_bodies(const type_catalog::ClassRecord& controller_record,
                                          std::string_view method_name, const repo_file::SourceTree& sources,
                                          const type_catalog::TypeCatalog& type_catalog) {
    MethodBodies out;
    // One unreadable source costs this endpoint its codes from that file, not the run.
    JavaText controller_text;
    try {
        controller_text = read_source(sources, controller_record.file);
    } catch (const FileError& error) {
        out.warnings.push_back(fmt::format("cannot read controller source: {}", error.what()));
        return out;
    }
    std::optional<JavaText> body = _find_method_body(controller_text, method_name);
    if (!body) {
        out.warnings.push_back(
            fmt::format("could not locate method body for {}.{}", controller_record.simple_name, method_name));
        return out;
    }
    // Converted before the body is moved into the result, since the call search below still needs
    // its text.
    const std::string body_text = brace_scanner::to_utf8(*body);
    out.bodies.push_back(std::move(*body));
    out.source_of.push_back(0);
    const auto fields = _collect_service_fields(controller_text);
    // Keyed by service type and method, not by field name, so two fields of one type calling the
    // same method add its body once.
    std::set<std::pair<std::string, std::string>> seen_pairs;
    for (const auto& m : service_call_re().finditer(body_text)) {
        auto field = fields.find(*m.group(1));
        if (field == fields.end()) continue;
        if (!seen_pairs.emplace(field->second, *m.group(2)).second) continue;
        const type_catalog::ClassRecord* impl = _find_service_impl(field->second, type_catalog);
        if (!impl) continue;
        JavaText impl_text;
        try {
            impl_text = read_source(sources, impl->file);
        } catch (const FileError& error) {
            std::string warning = fmt::format("cannot read service source: {}", error.what());
            // Several calls may lead to the same unreadable file; its warning is kept once.
            if (std::find(out.warnings.begin(), out.warnings.end(), warning) == out.warnings.end()) {
                out.warnings.push_back(std::move(warning));
            }
            continue;
        }
        if (auto called = _find_method_body(impl_text, *m.group(2))) {
            out.bodies.push_back(std::move(*called));
            // The controller text goes in front of the list only after the loop, so each index is
            // stored one higher than the present position: the first service text sits at 0 now
            // and is recorded as 1.
            out.source_of.push_back(out.sources.size() + 1);
            out.sources.push_back(std::move(impl_text));
        }
    }
    // Moved last because the field collection reads it. Now sources[0] is the controller, matching
    // the 0 recorded for its body.
    out.sources.insert(out.sources.begin(), std::move(controller_text));
    return out;
}

FaultTable collect_endpoint_fault_table(const type_catalog::ClassRecord& controller_record, std::string_view method_name,
                                        const repo_file::SourceTree& sources, const type_catalog::TypeCatalog& type_catalog,
                                        const ErrorCodeIndex& error_index) {
    MethodBodies walk = _iter_endpoint_method_bodies(controller_record, method_name, sources, type_catalog);
    FaultTable out;
    out.warnings = std::move(walk.warnings);
    if (walk.bodies.empty()) return out;
    // The set also merges a code thrown in several bodies into one name.
    std::set<std::string> raw_names;  // byte order of UTF-8 is code-point order
    for (const auto& body : walk.bodies) {
        for (const auto& m : throw_exception_re().finditer(brace_scanner::to_utf8(body))) raw_names.insert(*m.group(1));
    }
    for (const auto& name : raw_names) {
        const ErrorCodeEntry* entry = error_index.find_name(name);
        if (!entry) {
            // The lookup is repeated by entry name below because the table must hold each entry
            // once, even if two thrown names lead to the same one.
            out.unresolved.push_back(name);
        } else if (std::none_of(out.entries.begin(), out.entries.end(),
                                [&](const ErrorCodeEntry& e) { return e.name == entry->name; })) {
            out.entries.push_back(*entry);
        }
    }
    if (out.entries.size() >= 5) {
        out.warnings.push_back(fmt::format("endpoint {}.{} resolved to {} possible error codes — review manually before locking in",
                                           controller_record.simple_name, method_name, out.entries.size()));
    }
    return out;
}

namespace {

// The message of an exception's first argument `arg`: a string literal, or a concatenation
// resolved whole with the constants of its source; nullopt otherwise.
std::optional<std::string> message_of(JavaTextView arg, const endpoint_catalog::ConstantTable& constants,
                                      const endpoint_catalog::ConstantScope& scope) {
    // Without a quotation mark the argument is a bare constant, a variable or a call, and is not
    // taken as a message.
    if (arg.empty() || arg.find(U'"') == JavaTextView::npos) return std::nullopt;
    // The opening literal must reach the last character. In "a" + "b" it closes at index 2 of 9
    // characters, so the whole goes to the constant table instead.
    if (arg.front() == U'"' && brace_scanner::_string_end(arg, 0) == static_cast<std::ptrdiff_t>(arg.size()) - 1) {
        return _decode_string_escapes(brace_scanner::to_utf8(arg.substr(1, arg.size() - 2)));
    }
    return constants.resolve(arg, scope);
}

}  // namespace

// Messages keep the order in which the walk meets them, each once after trimming. The walk's
// warnings are not returned; the fault table of the same method already carries them.
std::vector<std::string> collect_endpoint_error_messages(const type_catalog::ClassRecord& controller_record,
                                                         std::string_view method_name, const repo_file::SourceTree& sources,
                                                         const type_catalog::TypeCatalog& type_catalog) {
    MethodBodies walk = _iter_endpoint_method_bodies(controller_record, method_name, sources, type_catalog);
    // The String constants each source declares, to read concatenated messages.
    std::vector<endpoint_catalog::ConstantTable> tables(walk.sources.size());
    std::vector<endpoint_catalog::ConstantScope> scopes(walk.sources.size());
    for (std::size_t k = 0; k < walk.sources.size(); ++k) {
        tables[k].add(endpoint_catalog::_file_constants(walk.sources[k]));
        if (const auto decl = brace_scanner::find_class_decl(walk.sources[k])) {
            scopes[k] = endpoint_catalog::_constant_scope(walk.sources[k], *decl);
        }
    }
    std::vector<std::string> messages;
    for (std::size_t b = 0; b < walk.bodies.size(); ++b) {
        const JavaText& body = walk.bodies[b];
        const std::size_t source = b < walk.source_of.size() ? walk.source_of[b] : 0;
        const brace_scanner::detail::Utf8Mirror mirror(body);
        for (const auto& m : throw_new_re().finditer(mirror.bytes)) {
            const std::ptrdiff_t open = mirror.cp(static_cast<std::size_t>(m.end())) - 1;
            const std::ptrdiff_t close = brace_scanner::find_balanced(body, open);
            if (close < 0) continue;
            const auto args = brace_scanner::split_annotation_args(
                JavaTextView(body).substr(static_cast<std::size_t>(open + 1), static_cast<std::size_t>(close - open - 1)));
            // An exception without arguments has no message. Only the first argument is read, so a
            // cause or format values after it are ignored.
            if (args.empty() || source >= tables.size()) continue;
            const auto message = message_of(args.front(), tables[source], scopes[source]);
            if (!message) continue;
            std::string text = brace_scanner::to_utf8(brace_scanner::detail::trim(brace_scanner::from_utf8(*message)));
            if (text.empty() || std::find(messages.begin(), messages.end(), text) != messages.end()) continue;
            messages.push_back(std::move(text));
        }
    }
    return messages;
}

}  // namespace vexlorin::fault_table
