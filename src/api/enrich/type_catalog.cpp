/*
 * Indexes the Java types a repository declares and resolves a simple name, as written in some
 * source, to one of the records. The build reduces each readable file to its package, imports and
 * type entries, turns these into records and adds them one at a time. Records live in groups by
 * simple name, and the two hash maps hold positions in those groups instead of pointers, so
 * growing vectors do not invalidate the maps. Pointers and references handed out by lookups have
 * no such protection: a later _add may reallocate a group, so finish adding before keeping
 * results.
 */
#include "api/enrich/type_catalog.hpp"

#include <fmt/format.h>
#include <set>
#include <tuple>

#include "api/enrich/_java_text.hpp"
#include "api/enrich/brace_scanner.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vexlorin::type_catalog {

namespace fs = std::filesystem;
using brace_scanner::JavaText;
using brace_scanner::JavaTextView;

// A new simple name takes the next free group index, which is why the size is read before the
// group is appended. The first "Order" may open group 0 at position 0; a second "Order" from
// another package joins group 0 at position 1.
void _add(TypeCatalog& index, ClassRecord record) {
    auto [slot, is_new] = index.simple_slot_.try_emplace(record.simple_name, index.by_simple_.size());
    if (is_new) index.by_simple_.emplace_back(record.simple_name, std::vector<ClassRecord>{});
    auto& group = index.by_simple_[slot->second].second;
    // Must come before the push_back: group.size() is still the position the record is about to
    // take, and record.fqn is gone once the record is moved. With a duplicate fqn try_emplace
    // changes nothing, so the first record stays the one by_fqn returns.
    index.fqn_slot_.try_emplace(record.fqn, slot->second, group.size());
    group.push_back(std::move(record));
    ++index.size_;
}

const std::vector<ClassRecord>& TypeCatalog::records_named(std::string_view simple_name) const {
    // Static, so that a miss can return a reference that outlives the call.
    static const std::vector<ClassRecord> NONE;
    auto it = simple_slot_.find(std::string(simple_name));
    return it == simple_slot_.end() ? NONE : by_simple_[it->second].second;
}

const ClassRecord* TypeCatalog::by_fqn(std::string_view fqn) const {
    auto it = fqn_slot_.find(std::string(fqn));
    if (it == fqn_slot_.end()) return nullptr;
    return &by_simple_[it->second.first].second[it->second.second];
}

// Hints are tried from strongest to weakest: exact import, wildcard import, then the package of
// the asking file. If none settles it, the first record added is still returned, with a note, so
// callers must look at the note to tell a guess from a match.
FindResult TypeCatalog::find(std::string_view simple_name, const std::optional<std::vector<std::string>>& hint_imports,
                             const std::optional<std::string>& hint_package) const {
    const std::vector<ClassRecord>& candidates = records_named(simple_name);
    if (candidates.empty()) return {};
    // A sole candidate wins without looking at the hints, even when they point to another package.
    if (candidates.size() == 1) return {&candidates[0], std::nullopt};
    const std::vector<std::string> imports = hint_imports.value_or(std::vector<std::string>{});
    for (const auto& import : imports) {
        for (const auto& candidate : candidates) {
            if (candidate.fqn == import) return {&candidate, std::nullopt};
        }
    }
    // "com.acme.*" is kept as "com.acme", ready to compare with a record's package.
    std::set<std::string> wildcard_packages;
    for (const auto& import : imports) {
        if (text::ends_with(import, ".*")) wildcard_packages.insert(import.substr(0, import.size() - 2));
    }
    // Gives null both for no match and for several. If two wildcard packages each declare the
    // name, neither wins and the search moves on to the package hint.
    auto unique_match = [&](auto&& accepts) -> const ClassRecord* {
        const ClassRecord* found = nullptr;
        for (const auto& candidate : candidates) {
            if (!accepts(candidate)) continue;
            if (found) return nullptr;
            found = &candidate;
        }
        return found;
    };
    if (auto* hit = unique_match([&](const ClassRecord& c) { return wildcard_packages.count(c.package) > 0; })) {
        return {hit, std::nullopt};
    }
    if (hint_package && !hint_package->empty()) {
        if (auto* hit = unique_match([&](const ClassRecord& c) { return c.package == *hint_package; })) {
            return {hit, std::nullopt};
        }
    }
    // The note names three candidates at most, with an ellipsis for the rest: five candidates give
    // the count 5, three names and the ellipsis.
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < candidates.size() && i < 3; ++i) shown.push_back(candidates[i].fqn);
    return {&candidates[0], fmt::format("ambiguous class '{}': {} candidates ({}{})", simple_name, candidates.size(),
                                        text::join(shown, ", "), candidates.size() > 3 ? "\u2026" : "")};
}

std::pair<std::string, std::vector<std::string>> parse_package_and_imports(JavaTextView text) {
    // The single capture group leaves out "static" and the semicolon: "import static a.B.c;"
    // yields "a.B.c", and "import a.b.*;" yields "a.b.*", the form find tests for.
    static const regex::Regex IMPORT_RE(R"((?m)^\s*import\s+(?:static\s+)?([\w.*]+)\s*;)");
    // Both read the head of the file only: up to the first type's body, when it has one.
    const auto decl = brace_scanner::find_class_decl(text);
    const std::string bytes = brace_scanner::to_utf8(decl ? text.substr(0, std::size_t(decl->body_open)) : text);
    return {brace_scanner::detail::find_package_in(bytes), IMPORT_RE.findall(bytes)};
}

// Offsets stay relative to `body`; _iter_type_decls shifts them to the whole text.
std::vector<DeclEntry> _scan_nested(JavaTextView body) {
    std::vector<DeclEntry> out;
    for (auto& decl : brace_scanner::_member_type_decls(body)) {
        out.push_back({std::move(decl.kind), std::move(decl.name), decl.body_open, decl.body_close});
    }
    return out;
}

std::vector<DeclEntry> _iter_type_decls(JavaTextView text) {
    auto head = brace_scanner::find_class_decl(text);
    if (!head) return {};
    std::vector<DeclEntry> out{{head->kind, head->name, head->body_open, head->body_close}};
    // The nested scan sees only the text between the braces, so its offsets need this base added
    // back. With braces at 20 and 50, base is 21, the body is 29 long, and a nested start of 5
    // becomes 26.
    const std::ptrdiff_t base = head->body_open + 1;
    const JavaTextView body =
        text.substr(static_cast<std::size_t>(base), static_cast<std::size_t>(head->body_close - base));
    for (auto& entry : _scan_nested(body)) {
        out.push_back({std::move(entry.kind), std::move(entry.name), entry.start + base, entry.end + base});
    }
    return out;
}


namespace {

// What one file gives the catalogue; nullopt when it cannot be read.
struct FileTypes {
    std::string package;
    std::vector<std::string> imports;
    // The top-level type comes first, then its nested ones. When empty, package and imports are
    // left empty too, as the build skips such a file.
    std::vector<DeclEntry> entries;
};

std::optional<FileTypes> read_file_types(const repo_file::SourceTree& sources, const fs::path& path) {
    // Holding the shared pointer keeps the text alive while it is parsed, whether or not the tree
    // keeps the source.
    std::shared_ptr<const repo_file::Source> source;
    try {
        source = sources.at(path);
    } catch (const FileError&) {
        return std::nullopt;
    }
    const JavaText& text = source->text;
    FileTypes out;
    out.entries = _iter_type_decls(text);
    if (!out.entries.empty()) std::tie(out.package, out.imports) = parse_package_and_imports(text);
    return out;
}

}  // namespace

// Only the reading is spread out; _add changes the index without a lock and is called from the
// loop below alone. Adding in walk order also makes the first-added rules of by_fqn and find
// independent of which read finishes first.
TypeCatalog build_type_catalog(const repo_file::SourceTree& sources,
                               const std::optional<std::vector<std::string>>& module_roots) {
    const fs::path& root = sources.root();
    const std::vector<fs::path>& paths = sources.java_files(module_roots);
    // Files are read side by side and added in walk order.
    auto read = brace_scanner::detail::map_in_order<std::optional<FileTypes>>(
        paths.size(), [&](std::size_t i) { return read_file_types(sources, paths[i]); });
    TypeCatalog index;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!read[i] || read[i]->entries.empty()) continue;
        auto& [package, imports, entries] = *read[i];
        const std::string file = brace_scanner::detail::relative_file(paths[i], root);
        // Package "com.acme" with type "Order" gives "com.acme.Order", and its nested "Line" gives
        // "com.acme.Order.Line". Without a package the name stands alone, with no leading dot.
        const std::string top_fqn = package.empty() ? entries[0].name : package + "." + entries[0].name;
        _add(index, {entries[0].name, top_fqn, file, entries[0].kind, package, imports, std::nullopt});
        for (std::size_t k = 1; k < entries.size(); ++k) {
            _add(index, {entries[k].name, top_fqn + "." + entries[k].name, file, entries[k].kind, package, imports,
                         entries[0].name});
        }
    }
    return index;
}

}  // namespace vexlorin::type_catalog
