/*
 * Finds error code constants in Java sources by pattern matching and keeps them in an index
 * searchable by constant name or by number, which can be stored as a JSON cache. A build reads the
 * files independently, each into its own list of entries, and only then offers the lists to the
 * index one after another. Loading a cache checks the shape of an entry and sends it through the
 * same offer, so the first-wins rule holds on both paths. Cache problems surface as CacheError,
 * while a source that cannot be read just adds nothing.
 */
#include "api/enrich/fault_table.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include <limits>

#include "api/enrich/_java_text.hpp"
#include "api/enrich/brace_scanner.hpp"
#include "api/enrich/type_catalog.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/regex.hpp"

namespace vexlorin::fault_table {

namespace fs = std::filesystem;
using type_catalog::CacheError;

namespace {

// Written by save_error_dict and expected by load_error_dict. Changing the entry fields under the
// same schema text would make existing caches throw in entry_of instead of reading as nullopt.
constexpr std::string_view SCHEMA = "error_code_dict/1";
// Must stay equal to the keys save_error_dict writes: entry_of rejects an entry with a missing key
// as well as one with an extra key.
constexpr std::string_view FIELDS[] = {"name", "code", "message", "file", "fqn"};

// Matches assignments such as PAY_FAILED = new ErrorCode(1001, "Failed"); and captures name,
// number literal and raw message as groups 1 to 3, which collect relies on. The static is compiled
// once, on first use, even when several readers arrive together.
const regex::Regex& new_errorcode_re() {
    static const regex::Regex re(
        R"(\b(?:public\s+)?(?:static\s+)?(?:final\s+)?\s*(?:[A-Za-z_][\w.]*\s+)?([A-Z_][A-Z0-9_]+)\s*=\s*new\s+\w*ErrorCode\w*\s*\(\s*([+-]?\s*(?:0[xX][0-9A-Fa-f_]+|0[bB][01_]+|[0-9][0-9_]*)[lL]?)\s*,\s*\"((?:[^\"\\]|\\.)*)\"\s*\)\s*;)");
    return re;
}

// Matches enum constants such as PAY_FAILED(1001, "Failed"), with the same three groups. The
// closing comma, semicolon or brace is required, yet a plain call can have this form too, so
// read_file_codes limits which files it is run on.
const regex::Regex& enum_errorcode_re() {
    static const regex::Regex re(R"(\b([A-Z_][A-Z0-9_]+)\s*\(\s*([+-]?\s*(?:0[xX][0-9A-Fa-f_]+|0[bB][01_]+|[0-9][0-9_]*)[lL]?)\s*,\s*\"((?:[^\"\\]|\\.)*)\"\s*\)\s*[,;}])");
    return re;
}

// A Java integer literal in any of its forms: a sign, underscores between digits, an L suffix,
// hexadecimal (0x), binary (0b) or octal (leading 0). nullopt when it does not fit in 64 bits.
std::optional<std::int64_t> parse_code(const std::string& literal) {
    std::string digits;
    bool negative = false;
    for (char c : literal) {
        if (c == '-') negative = !negative;
        if (c != '_' && c != ' ' && c != '\t' && c != '+' && c != '-' && c != 'l' && c != 'L') digits += c;
    }
    int base = 10;
    std::size_t start = 0;
    // from_chars takes no base prefix, so it is skipped here: "-0x1F" leaves the digits "0x1F",
    // parses "1F" in base 16 and gives -31.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        start = 2;
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
        base = 2;
        start = 2;
    } else if (digits.size() > 1 && digits[0] == '0') {
        // "010" gives 8, while a lone "0" is too short for this branch and stays decimal.
        base = 8;
        start = 1;
    }
    std::uint64_t magnitude = 0;
    const char* first = digits.data() + start;
    const char* last = digits.data() + digits.size();
    auto [end, ec] = std::from_chars(first, last, magnitude, base);
    // A digit outside the base stops the parse early, so "019" is rejected rather than read as 1.
    if (ec != std::errc() || end != last || first == last) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative && magnitude > max) return std::nullopt;
    // The negative range reaches one further: a magnitude of 2^63 is allowed only with a minus
    // sign. Negating while still unsigned avoids signed overflow for that value.
    if (negative && magnitude > max + 1) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// Appends in match order. A literal parse_code rejects drops that one declaration and the scan
// goes on.
void collect(const regex::Regex& re, const std::string& text, const std::string& file, const std::string& fqn,
             std::vector<ErrorCodeEntry>& out) {
    for (const auto& m : re.finditer(text)) {
        auto code = parse_code(*m.group(2));
        if (!code) continue;
        out.push_back({*m.group(1), *code, _decode_string_escapes(*m.group(3)), file, fqn});
    }
}

// Setting bit 0x20 folds ASCII capitals, so "ErrCode" and "ERRCODE" both match. Adding the
// needle's length to i, instead of subtracting it from the text's size, keeps a text shorter than
// the needle from wrapping around.
bool lower_contains_errcode(brace_scanner::JavaTextView text) {
    constexpr std::string_view needle = "errcode";
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && text[i + k] < 0x80 && (text[i + k] | 0x20) == static_cast<char32_t>(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

std::string text_field(const Json& value, std::string_view key, const std::string& where) {
    if (!value.is_string()) throw CacheError(fmt::format("{}: \"{}\" is not a text", where, key));
    return value.get<std::string>();
}

ErrorCodeEntry entry_of(const Json& element, const std::string& where) {
    if (!element.is_object()) throw CacheError(fmt::format("{}: not an object", where));
    for (auto key : FIELDS) {
        if (!element.contains(key)) throw CacheError(fmt::format("{}: missing \"{}\"", where, key));
    }
    // All the required keys are present by now, so a different size can only mean extra keys; the
    // loop finds one to name in the message.
    if (element.size() != std::size(FIELDS)) {
        for (const auto& [key, value] : element.items()) {
            if (std::find(std::begin(FIELDS), std::end(FIELDS), key) == std::end(FIELDS)) {
                throw CacheError(fmt::format("{}: unexpected key \"{}\"", where, key));
            }
        }
    }
    const Json& code = element["code"];
    if (!code.is_number_integer()) throw CacheError(fmt::format("{}: \"code\" is not an integer", where));
    // A value above the signed maximum would change its sign when read as int64_t, so it is
    // refused first.
    if (code.is_number_unsigned() && code.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        throw CacheError(fmt::format("{}: \"code\" is out of range", where));
    }
    std::string file = text_field(element["file"], "file", where);
    type_catalog::_check_cached_file(file, where);
    return {text_field(element["name"], "name", where), code.get<std::int64_t>(),
            text_field(element["message"], "message", where), std::move(file), text_field(element["fqn"], "fqn", where)};
}

}  // namespace

void ErrorCodeIndex::offer(const ErrorCodeEntry& entry) {
    // The slot is the position push_back is about to fill, so the size must be taken before the
    // push. The two tables decide separately: after A = 1, offering B = 1 adds B by name but
    // leaves code 1 with A.
    if (name_slot_.emplace(entry.name, by_name_.size()).second) by_name_.push_back(entry);
    if (code_slot_.emplace(entry.code, by_code_.size()).second) by_code_.push_back(entry);
}

// The pointer leads into the vector, so a later offer that makes it grow leaves the pointer
// dangling.
const ErrorCodeEntry* ErrorCodeIndex::find_name(std::string_view name) const {
    auto it = name_slot_.find(std::string(name));
    return it == name_slot_.end() ? nullptr : &by_name_[it->second];
}

const ErrorCodeEntry* ErrorCodeIndex::find_code(std::int64_t code) const {
    auto it = code_slot_.find(code);
    return it == code_slot_.end() ? nullptr : &by_code_[it->second];
}

std::string _decode_string_escapes(std::string_view raw) {
    // One pass, so the backslash of an escaped backslash never starts another escape: "\\\\n"
    // is a backslash and "n". Escapes other than these five stay as written.
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // '\0' stands for "nothing to decode". A backslash at the very end gets it too and is
        // copied as it is.
        const char e = raw[i] == '\\' && i + 1 < raw.size() ? raw[i + 1] : '\0';
        const char decoded = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '"' ? '"' : e == '\\' ? '\\' : '\0';
        if (decoded != '\0') {
            out.push_back(decoded);
            ++i;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

// "package com.shop.pay;" in PayErrorCode.java gives "com.shop.pay.PayErrorCode"; without a
// package line the result is the bare stem.
std::string _file_fqn_prefix(std::string_view text, const fs::path& java_file) {
    static const regex::Regex package_re(R"((?m)^\s*package\s+([\w.]+)\s*;)");
    auto m = package_re.search(text);
    const std::string stem = java_file.stem().string();
    if (!m || m->group_or_empty(1).empty()) return stem;
    return m->group_or_empty(1) + "." + stem;
}

namespace {

// The declarations of one file in text order.
struct FileCodes {
    bool is_outside_root = false;  // a candidate file that does not lie below the root
    std::vector<ErrorCodeEntry> entries;
};

FileCodes read_file_codes(const repo_file::SourceTree& sources, const fs::path& path, const fs::path& root) {
    FileCodes out;
    std::shared_ptr<const repo_file::Source> source;
    try {
        source = sources.at(path);
    } catch (const FileError&) {
        // Leaves is_outside_root false, so the caller sees an unreadable file as one without
        // codes.
        return out;
    }
    const brace_scanner::JavaText& stripped = source->text;
    // Most files hold no error code: look before converting the text for the patterns.
    const bool has_errorcode = stripped.find(U"ErrorCode") != brace_scanner::JavaText::npos;
    if (!has_errorcode && !lower_contains_errcode(stripped) &&
        path.filename().string().find("ErrorCode") == std::string::npos) {
        return out;
    }
    const std::string text = brace_scanner::to_utf8(stripped);
    std::string file;
    try {
        file = brace_scanner::detail::relative_file(path, root);
    } catch (const Error&) {
        // Recorded instead of thrown, so that build_error_code_index raises the error in walk
        // order, whichever reader got here first.
        out.is_outside_root = true;
        return out;
    }
    const std::string fqn = _file_fqn_prefix(text, path);
    // In a file with both forms, the "new" declarations come before the enum constants whatever
    // their place in the text, and so win a shared name or code.
    collect(new_errorcode_re(), text, file, fqn, out.entries);
    if (has_errorcode && text.find("implements") != std::string::npos) {
        collect(enum_errorcode_re(), text, file, fqn, out.entries);
    }
    return out;
}

}  // namespace

ErrorCodeIndex build_error_code_index(const repo_file::SourceTree& sources,
                                      const std::optional<std::vector<std::string>>& module_roots) {
    const fs::path& root = sources.root();
    const std::vector<fs::path>& paths = sources.java_files(module_roots);
    // Files are read side by side and offered in walk order, so the first declaration still wins.
    auto read = brace_scanner::detail::map_in_order<FileCodes>(
        paths.size(), [&](std::size_t i) { return read_file_codes(sources, paths[i], root); });
    ErrorCodeIndex index;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The call is repeated only for its exception; its result is not used.
        if (read[i].is_outside_root) brace_scanner::detail::relative_file(paths[i], root);  // throws its Error
        for (const auto& entry : read[i].entries) index.offer(entry);
    }
    return index;
}

void save_error_dict(const ErrorCodeIndex& index, const fs::path& cache_path, const Json* built_from) {
    Json entries = Json::array();
    // Only the by-name table is stored; loading fills the by-code table from these same entries,
    // in this order.
    for (const auto& entry : index.by_name()) {
        Json item = Json::object();
        item["name"] = entry.name;
        item["code"] = entry.code;
        item["message"] = entry.message;
        item["file"] = entry.file;
        item["fqn"] = entry.fqn;
        entries.push_back(std::move(item));
    }
    Json doc = type_catalog::_cache_document_head(SCHEMA, built_from);
    doc["entries"] = std::move(entries);
    // A cache is built again whenever it does not read: it is not worth a disk sync.
    files::write_json_file(cache_path, doc, files::Sync::none);
}

std::optional<ErrorCodeIndex> load_error_dict(const fs::path& cache_path, const Json* built_from) {
    std::optional<Json> doc = type_catalog::_load_cache_document(cache_path, SCHEMA, built_from);
    if (!doc) return std::nullopt;
    ErrorCodeIndex index;
    auto entries = doc->find("entries");
    // A document without "entries" counts as an empty index, not as a missing cache.
    if (entries == doc->end()) return index;
    if (!entries->is_array()) throw CacheError(fmt::format("{}: \"entries\" is not a list", cache_path.string()));
    for (std::size_t i = 0; i < entries->size(); ++i) {
        // The zero-based position goes into the error text, and one bad entry fails the whole
        // load.
        index.offer(entry_of((*entries)[i], fmt::format("{}: entry {}", cache_path.string(), i)));
    }
    return index;
}

}  // namespace vexlorin::fault_table
