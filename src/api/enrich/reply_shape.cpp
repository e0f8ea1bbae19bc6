/*
 * Turns the text of a Java return type into the envelope class around it and the data type inside
 * it. resolve_response splits the text at its outer type arguments and then decides, in a fixed
 * order, between known pass-through names, platform types, page classes of the repository and
 * envelope classes. Page and envelope classes are looked up in the type catalog, read from source
 * and judged by their declared fields. Envelope schemas are shared through an optional
 * WrapperCache, which the last functions write to and read from a JSON document.
 */
#include "api/enrich/reply_shape.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "api/enrich/payload_class_reader.hpp"
#include "api/enrich/repo_file.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vexlorin::reply_shape {

namespace bs = brace_scanner;
namespace pcr = payload_class_reader;
using type_catalog::CacheError;

namespace {

// List order is priority: _pick_first_match walks the candidates, not the fields, so a class
// declaring both `status` and `code` gets `code` whichever comes first in the source.
const std::vector<std::string> CODE_FIELD_CANDIDATES = {"code", "status", "errno", "errcode", "ret",
                                                       "resultCode", "result_code", "statusCode", "status_code"};
const std::vector<std::string> DATA_FIELD_CANDIDATES = {"data", "result", "payload", "content"};
const std::vector<std::string> MSG_FIELD_CANDIDATES = {"msg", "message", "error", "errMsg", "errorMessage",
                                                      "error_message"};
// Page and PageResult are also in COLLECTION_TYPES, but resolve_response tests this set first. A
// return type `Page<User>` is therefore unwrapped to User, while `Result<Page<User>>` keeps Page
// as the data type with User as its item.
const std::unordered_set<std::string> PASSTHROUGH_WRAPPERS = {"ResponseEntity", "Mono",     "Flux",
                                                              "Optional",       "Page",     "PageResult",
                                                              "DeferredResult", "CompletableFuture"};
// Compared with the simple outer name, case-sensitively, so `java.util.List<User>` matches. Arrays
// and Map do not count as collections.
const std::unordered_set<std::string> COLLECTION_TYPES = {"List", "Set", "Collection", "Iterable", "Page", "PageResult"};

constexpr std::string_view CACHE_SCHEMA = "wrapper_classes/1";

std::string after_last_dot(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

}  // namespace

WrapperPtr WrapperCache::get(std::string_view name) const {
    const auto it = slot_.find(std::string(name));
    return it == slot_.end() ? nullptr : entries_[it->second].second;
}

// slot_ maps a name to its index in entries_. Entries are replaced in place and not removed, which
// keeps the stored indexes valid and the order of first entry intact.
void WrapperCache::put(const std::string& name, WrapperPtr wrapper) {
    if (const auto it = slot_.find(name); it != slot_.end()) {
        entries_[it->second].second = std::move(wrapper);
        return;
    }
    // The size before the append is the index the new entry will get, so this line has to come
    // before emplace_back.
    slot_.emplace(name, entries_.size());
    entries_.emplace_back(name, std::move(wrapper));
}

// Cuts at the first `<` and the last `>`, so nesting stays whole: `com.acme.Result<List<User>>`
// gives "Result" and "List<User>". The package is removed only after the cut, otherwise a dot
// inside the arguments would be taken for the last one.
std::pair<std::string, std::string> _split_outer_inner(std::string_view raw_type) {
    const std::string t = text::strip(raw_type);
    const std::size_t lt = t.find('<');
    if (lt == std::string::npos) return {after_last_dot(t), ""};
    const std::size_t gt = t.rfind('>');
    if (gt == std::string::npos) throw InvalidInput("unbalanced type arguments in '" + t + "': '<' without '>'");
    const std::string outer = after_last_dot(text::strip(std::string_view(t).substr(0, lt)));
    // With the last `>` before the first `<`, the length gt - lt - 1 would wrap around as an
    // unsigned number, so such text gets an empty inner part.
    const std::string inner = gt < lt ? "" : text::strip(std::string_view(t).substr(lt + 1, gt - lt - 1));
    return {outer, inner};
}

bool _is_collection_type(std::string_view raw_type) {
    return COLLECTION_TYPES.count(_split_outer_inner(raw_type).first) > 0;
}

// Only one level is peeled: `List<Set<User>>` gives "Set". A raw `List` gives nullopt. The inner
// text is split too, so `List<Set<User>` throws InvalidInput, because its inner part is
// `Set<User`.
std::optional<std::string> _peel_collection_inner(std::string_view raw_type) {
    const auto [outer, inner] = _split_outer_inner(raw_type);
    if (!COLLECTION_TYPES.count(outer) || inner.empty()) return std::nullopt;
    return _split_outer_inner(inner).first;
}

// Declarations without a readable type are skipped. When a name occurs twice, the later type
// replaces the earlier one but keeps its position, so names stay unique.
FieldTypes _collect_fields(bs::JavaTextView body) {
    FieldTypes out;
    for (const pcr::FieldDecl& d : pcr::_iter_field_decls(body)) {
        std::string type = pcr::_decl_type(body, d);
        if (type.empty()) continue;
        std::string name = pcr::_decl_name(body, d);
        const auto held = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == name; });
        if (held != out.end()) held->second = std::move(type);
        else out.emplace_back(std::move(name), std::move(type));
    }
    return out;
}

// Lowercase names serve only for comparing; the result is the spelling in the class. With fields
// `status` and `Code`, the candidate "code" is tried first and "Code" is returned.
std::optional<std::string> _pick_first_match(const FieldTypes& fields, const std::vector<std::string>& candidates) {
    std::unordered_map<std::string, std::string> by_lower;
    for (const auto& [name, _] : fields) by_lower[text::lower(name)] = name;  // a later name wins
    for (const std::string& candidate : candidates) {
        if (const auto it = by_lower.find(text::lower(candidate)); it != by_lower.end()) return it->second;
    }
    return std::nullopt;
}

// A class that is not in the catalog, a file that fails with FileError and a body that cannot be
// located all end in nullopt. Other exceptions pass through to the caller.
std::optional<WrapperSchema> _extract_wrapper_schema(const std::string& class_name,
                                                     const repo_file::SourceTree& sources,
                                                     const type_catalog::TypeCatalog& type_catalog,
                                                     const std::optional<std::vector<std::string>>& hint_imports,
                                                     const std::optional<std::string>& hint_package) {
    const auto found = type_catalog.find(class_name, hint_imports, hint_package);
    if (!found.record) return std::nullopt;
    const type_catalog::ClassRecord& record = *found.record;
    bs::JavaText text;
    try {
        // The text is copied because the pointer returned by read is a temporary, and for a source
        // the tree does not keep it may be the last owner.
        text = sources.read(record.file)->text;
    } catch (const FileError&) {
        return std::nullopt;
    }
    const pcr::BodySpan span = pcr::_locate_class_body(text, record.simple_name, record.parent_simple);
    if (span.body_open == -1) return std::nullopt;
    WrapperSchema wrapper{record.simple_name, record.fqn, record.file, {}, {}, {}, {}, {}};
    wrapper.fields = _collect_fields(pcr::_body_text(text, span));
    // The catalog's note on the lookup travels with the schema, and so also into the cache file.
    if (found.note && !found.note->empty()) wrapper.warnings.push_back(*found.note);
    wrapper.code_field = _pick_first_match(wrapper.fields, CODE_FIELD_CANDIDATES);
    wrapper.data_field = _pick_first_match(wrapper.fields, DATA_FIELD_CANDIDATES);
    wrapper.msg_field = _pick_first_match(wrapper.fields, MSG_FIELD_CANDIDATES);
    // A message field alone does not prevent this warning. The schema is returned all the same,
    // with both fields unset.
    if (!wrapper.code_field && !wrapper.data_field) {
        wrapper.warnings.push_back("wrapper '" + wrapper.class_name +
                                   "' has no recognised code/data field — treating as passthrough");
    }
    return wrapper;
}

namespace {

// The type arguments of `type_text` split at their top-level commas, each trimmed.
std::vector<std::string> type_arguments(std::string_view type_text) {
    const std::string inner = _split_outer_inner(type_text).second;
    std::vector<std::string> out;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= inner.size(); ++i) {
        // A comma is imagined one past the end, so the last argument is closed by the same branch
        // as the others.
        const char c = i < inner.size() ? inner[i] : ',';
        if (c == '<') ++depth;
        else if (c == '>') --depth;
        else if (c == ',' && depth == 0) {
            // For the inner text `Map<String, User>, Integer` the comma at index 11 is at depth 1
            // and is passed over. The one at index 17 is at depth 0 and yields `Map<String,
            // User>`; the imagined comma then yields `Integer`.
            std::string piece = text::strip(std::string_view(inner).substr(start, i - start));
            if (!piece.empty()) out.push_back(std::move(piece));
            start = i + 1;
        }
    }
    return out;
}

// The names of the type parameters declared after `name` in the head text `head` ("<T, R extends X>").
std::vector<std::string> type_parameters(const std::string& head, const std::string& name) {
    std::vector<std::string> out;
    const regex::Regex at("\\b" + regex::escape(name) + "\\s*<");
    const auto m = at.search(head);
    if (!m) return out;
    // The match has already consumed the opening `<`, so the scan starts inside it at depth 1 and
    // ends when depth falls to 0.
    int depth = 1;
    std::size_t i = static_cast<std::size_t>(m->end());
    std::size_t start = i;
    for (; i < head.size() && depth > 0; ++i) {
        const char c = head[i];
        if (c == '<') ++depth;
        else if (c == '>') --depth;
        // A parameter ends at a comma on the outer level or at the closing bracket. `Page<T
        // extends Comparable<T>, R>` gives T and R: the inner `>` only brings depth from 2 back to
        // 1, and bounds are dropped by taking the first word.
        if ((c == ',' && depth == 1) || depth == 0) {
            static const regex::Regex first_word(R"(\s*([A-Za-z_]\w*))");
            if (const auto w = first_word.match(head.substr(start, i - start))) out.push_back(w->group_or_empty(1));
            start = i + 1;
        }
    }
    return out;
}

}  // namespace

std::optional<std::size_t> _page_item_parameter(const type_catalog::ClassRecord& record,
                                                const repo_file::SourceTree& sources) {
    // Only top-level classes qualify; interfaces, enums and nested classes are turned away before
    // the file is read.
    if (record.kind != "class" || record.parent_simple) return std::nullopt;
    bs::JavaText text;
    try {
        text = sources.read(record.file)->text;
    } catch (const FileError&) {
        return std::nullopt;
    }
    const auto decl = bs::find_class_decl(text);
    // The declaration found in the file must be the recorded class, otherwise the parameters and
    // fields of a different class would be combined with this record.
    if (!decl || decl->name != record.simple_name) return std::nullopt;
    const std::vector<std::string> params =
        type_parameters(bs::to_utf8(bs::JavaTextView(text).substr(0, static_cast<std::size_t>(decl->body_open))),
                        record.simple_name);
    if (params.empty()) return std::nullopt;
    const bs::JavaTextView body = pcr::_body_text(text, {decl->body_open, decl->body_close});
    // The first field whose element is a type parameter decides. For `CommonPage<S, T>` with
    // `List<String> tags` and then `List<T> rows`, tags is passed over since String is no
    // parameter, and rows gives index 1.
    for (const auto& [name, type] : _collect_fields(body)) {
        // `List<T> list` or `T[] rows`: the page holds a list of its parameter.
        std::optional<std::string> element;
        try {
            element = _peel_collection_inner(type);
        } catch (const InvalidInput&) {
            continue;  // a field type cut short says nothing about the page
        }
        // Array types have no type arguments to peel, so the two bracket characters are cut off:
        // `T[]` leaves "T".
        if (!element && text::ends_with(type, "[]")) element = text::strip(std::string_view(type).substr(0, type.size() - 2));
        if (!element) continue;
        const auto at = std::find(params.begin(), params.end(), *element);
        if (at != params.end()) return static_cast<std::size_t>(at - params.begin());
    }
    return std::nullopt;
}

namespace {

// What the response readers look classes up with.
struct Lookup {
    // The members are references, so a Lookup must not outlive the arguments it was built from.
    // resolve_response keeps it on its own stack.
    const repo_file::SourceTree& sources;
    const type_catalog::TypeCatalog& type_catalog;
    const std::optional<std::vector<std::string>>& hint_imports;
    const std::optional<std::string>& hint_package;

    // The item parameter of the repository page class `simple_name`, else nullopt.
    std::optional<std::size_t> page_parameter(const std::string& simple_name) const {
        // Names with a fixed meaning are settled here without a catalog lookup, so a repository
        // class called PageResult is not inspected by this method.
        if (COLLECTION_TYPES.count(simple_name) || pcr::is_platform_type(simple_name)) return std::nullopt;
        const auto found = type_catalog.find(simple_name, hint_imports, hint_package);
        if (!found.record) return std::nullopt;
        return _page_item_parameter(*found.record, sources);
    }
};

// Describes the data part, given the text without its envelope. `CommonPage<User>` gives data_type
// "CommonPage", keeps the full text as data_type_raw and, if that class holds a list of its
// parameter, sets the item type to "User". Unbalanced text throws InvalidInput.
void fill_data(ResponseInfo& info, const std::string& inner, const Lookup& lookup) {
    info.data_type_raw = inner;
    info.data_type = _split_outer_inner(inner).first;
    info.is_collection = _is_collection_type(inner);
    // A raw `List` is still a collection; it just has no item type.
    if (info.is_collection) {
        info.data_item_type = _peel_collection_inner(inner);
    } else if (const auto param = lookup.page_parameter(info.data_type)) {
        // A page class of the repository (`CommonPage<T>` holding `List<T>`) counts like PageResult.
        const auto args = type_arguments(inner);
        // The index comes from the class declaration, the arguments from its use. A raw
        // `CommonPage` has no argument at that index and stays a plain type.
        if (*param < args.size()) {
            info.is_collection = true;
            info.data_item_type = _split_outer_inner(args[*param]).first;
        }
    }
}

}  // namespace

// The order of the tests matters, as each early return settles the answer. wrapper_cache may be
// null, in which case envelope classes are read from source on each call. Text with `<` but no `>`
// throws InvalidInput.
ResponseInfo resolve_response(std::string_view return_type_raw, const repo_file::SourceTree& sources,
                              const type_catalog::TypeCatalog& type_catalog, WrapperCache* wrapper_cache,
                              const std::optional<std::vector<std::string>>& hint_imports,
                              const std::optional<std::string>& hint_package) {
    ResponseInfo info;
    const std::string raw = text::strip(return_type_raw);
    if (raw.empty()) return info;
    const auto [outer, inner] = _split_outer_inner(raw);
    const Lookup lookup{sources, type_catalog, hint_imports, hint_package};
    // Only one layer is taken off, and no envelope is looked up inside it: `Mono<Result<User>>`
    // gives data_type "Result" with a null wrapper.
    if (PASSTHROUGH_WRAPPERS.count(outer)) {
        info.is_passthrough = true;
        if (!inner.empty()) fill_data(info, inner, lookup);
        return info;
    }
    const auto found = type_catalog.find(outer, hint_imports, hint_package);
    // The catalog is asked first, so a repository class that shares its name with a platform type
    // is treated as the repository's own.
    if (!found.record && pcr::is_platform_type(outer)) {
        // A JDK type (List<T>, void, Object...): the answer is that value, no envelope is missing.
        fill_data(info, raw, lookup);
        return info;
    }
    // A cached schema means the class was already accepted as an envelope, so the page test and
    // its source reads are skipped. Page classes that pass through here are not cached and are
    // tested again on the next call.
    if (found.record && !(wrapper_cache && wrapper_cache->get(found.record->fqn))) {
        // A page class of the repository without a status code passes its items through like PageResult.
        if (lookup.page_parameter(outer)) {
            const auto wrapper = _extract_wrapper_schema(outer, sources, type_catalog, hint_imports, hint_package);
            // A page class that does declare a code field is an envelope and continues below.
            if (wrapper && !wrapper->code_field) {
                info.is_passthrough = true;
                if (!inner.empty()) fill_data(info, inner, lookup);
                return info;
            }
        }
    }
    // Keyed by qualified name: two wrappers that share a simple name stay apart.
    if (wrapper_cache && found.record) info.wrapper = wrapper_cache->get(found.record->fqn);
    // Reached on a cache miss or without a cache. A failed read stores nothing, so the next call
    // tries again.
    if (!info.wrapper && found.record) {
        if (auto read = _extract_wrapper_schema(outer, sources, type_catalog, hint_imports, hint_package)) {
            // The result and the cache share this one object, which is why it is const.
            info.wrapper = std::make_shared<const WrapperSchema>(std::move(*read));
            if (wrapper_cache) wrapper_cache->put(found.record->fqn, info.wrapper);
        }
    }
    if (!info.wrapper) {
        info.warnings.push_back("wrapper class '" + outer +
                                "' not found in backend repo; response_contract will fall back to recorder inference");
    }
    // The data type is filled in even when the envelope was not found, since it depends only on
    // the type arguments. A raw envelope leaves the data fields at their defaults.
    if (!inner.empty()) fill_data(info, inner, lookup);
    return info;
}

// --- cache file -------------------------------------------------------------------------

namespace {


std::string text_of(const Json& value, std::string_view key, const std::string& where) {
    if (!value.is_string()) throw CacheError(fmt::format("{}: \"{}\" is not a text", where, key));
    return value.get<std::string>();
}

// Counterpart of or_null in save_wrapper_cache: null means that no such field was recognised,
// while any other value that is not a string is an error.
std::optional<std::string> optional_text_of(const Json& value, std::string_view key, const std::string& where) {
    if (value.is_null()) return std::nullopt;
    return text_of(value, key, where);
}

// Reads strictly: the three identifying keys must be present and an unknown key is an error. The
// remaining keys may be absent and then keep their empty defaults. `where` names the document and
// entry in each message.
WrapperSchema wrapper_of(const Json& entry, const std::string& where) {
    if (!entry.is_object()) throw CacheError(fmt::format("{}: not an object", where));
    for (const char* key : {"class_name", "fqn", "file"}) {
        if (!entry.contains(key)) throw CacheError(fmt::format("{}: missing \"{}\"", where, key));
    }
    WrapperSchema w;
    for (const auto& [key, value] : entry.items()) {
        if (key == "class_name") w.class_name = text_of(value, key, where);
        else if (key == "fqn") w.fqn = text_of(value, key, where);
        else if (key == "file") w.file = text_of(value, key, where);
        else if (key == "code_field") w.code_field = optional_text_of(value, key, where);
        else if (key == "data_field") w.data_field = optional_text_of(value, key, where);
        else if (key == "msg_field") w.msg_field = optional_text_of(value, key, where);
        else if (key == "fields") {
            if (!value.is_object()) throw CacheError(fmt::format("{}: \"fields\" is not an object", where));
            for (const auto& [name, type] : value.items()) w.fields.emplace_back(name, text_of(type, "fields", where));
        } else if (key == "warnings") {
            if (!value.is_array()) throw CacheError(fmt::format("{}: \"warnings\" is not a list", where));
            for (const auto& warning : value) w.warnings.push_back(text_of(warning, "warnings", where));
        } else {
            throw CacheError(fmt::format("{}: unexpected key \"{}\"", where, key));
        }
    }
    // Checked after the loop because the keys may come in any order and w.file is complete only
    // now.
    type_catalog::_check_cached_file(w.file, where);
    return w;
}

}  // namespace

// Each entry must hold a schema, as the pointers are dereferenced without a test. A key added here
// must also be accepted by wrapper_of, or the written document will be rejected on loading.
void save_wrapper_cache(const WrapperCache& cache, const std::filesystem::path& cache_path, const Json* built_from) {
    Json wrappers = Json::object();
    for (const auto& [key, w] : cache.entries()) {
        Json entry = Json::object();
        entry["class_name"] = w->class_name;
        entry["fqn"] = w->fqn;
        entry["file"] = w->file;
        Json fields = Json::object();
        for (const auto& [name, type] : w->fields) fields[name] = type;
        entry["fields"] = std::move(fields);
        entry["code_field"] = json_text::or_null(w->code_field);
        entry["data_field"] = json_text::or_null(w->data_field);
        entry["msg_field"] = json_text::or_null(w->msg_field);
        entry["warnings"] = w->warnings;
        wrappers[key] = std::move(entry);
    }
    Json doc = type_catalog::_cache_document_head(CACHE_SCHEMA, built_from);
    doc["wrappers"] = std::move(wrappers);
    // A cache is built again whenever it does not read: it is not worth a disk sync.
    files::write_json_file(cache_path, doc, files::Sync::none);
}

WrapperCache load_wrapper_cache(const std::filesystem::path& cache_path, const Json* built_from) {
    WrapperCache cache;
    const std::optional<Json> doc = type_catalog::_load_cache_document(cache_path, CACHE_SCHEMA, built_from);
    // No usable document and a document without "wrappers" both give an empty cache, so the caller
    // starts afresh. Only content of the wrong shape throws.
    if (!doc) return cache;
    const auto wrappers = doc->find("wrappers");
    if (wrappers == doc->end()) return cache;
    if (!wrappers->is_object()) throw CacheError(fmt::format("{}: \"wrappers\" is not an object", cache_path.string()));
    for (const auto& [key, entry] : wrappers->items()) {
        // One malformed entry throws out of the whole load, so no partly filled cache is returned.
        cache.put(key, std::make_shared<const WrapperSchema>(
                           wrapper_of(entry, fmt::format("{}: wrapper \"{}\"", cache_path.string(), key))));
    }
    return cache;
}

}  // namespace vexlorin::reply_shape
