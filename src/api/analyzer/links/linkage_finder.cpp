#include "api/analyzer/links/linkage_finder.hpp"

#include "api/analyzer/contract/envelope_guess.hpp"
#include "api/common/leaf_walker.hpp"
#include "api/common/origin_sorter.hpp"
#include "api/common/request_semantics.hpp"
#include "api/common/route_text.hpp"
#include "api/recorder/call_views.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <type_traits>
#include <unordered_map>

namespace vexlorin::linkage_finder {

const std::vector<std::string_view> _PAGINATION_FIELD_NAMES = {
    "page",  "pagenum", "pagenumber", "pageindex", "pageidx",     "size",        "pagesize",
    "page_size", "limit", "pagelimit", "offset",  "start",       "startindex",  "start_index",
    "rows",  "perpage", "per_page"};

const std::vector<std::string_view> _PAGINATOR_RESPONSE_LEAVES = {
    "total",     "totalpage", "totalpages", "totalcount",      "totalnum", "totalrecords",
    "pagecount", "pages",     "recordsfiltered", "recordstotal", "count"};

const std::vector<std::string_view> _ENUM_FIELD_NAMES = {
    "status",   "state",    "type",   "kind",     "category", "gender",    "sex",     "level",
    "grade",    "flag",     "enabled", "disabled", "active",  "visible",   "deleted", "mode",
    "method",   "action",   "direction", "sort",   "order",   "lang",      "language", "locale",
    "timezone", "unit",     "currency", "color",   "theme"};

const std::vector<std::string_view> _GENERIC_HOST_TOKENS = {
    "www",  "api", "m",        "cdn",  "static",   "assets", "upload", "files", "img", "images", "dev",
    "prod", "staging", "test", "internal", "com", "cn",     "io",     "net",   "org", "co"};

namespace {


std::string leaf_lc(std::string_view json_path) {
    return text::lower(leaf_walker::leaf_name_view(json_path));
}

bool is_request_path(std::string_view json_path) { return json_path.starts_with("req."); }

bool is_ascii_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// int() of a finite double truncated toward zero, when it fits.
std::optional<std::int64_t> truncated(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double t = std::trunc(v);
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

// The integer reading: integers as they are, floats truncated, int() of text.
std::optional<std::int64_t> integer_reading(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: return truncated(value.get<double>());
        case Json::value_t::string: return pyvalue::parse_int(value.get_ref<const std::string&>());
        default: return std::nullopt;
    }
}

// The floating-point reading: numbers and booleans as they are, float() of text.
std::optional<double> float_reading(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return pyvalue::parse_float(value.get_ref<const std::string&>());
    return std::nullopt;
}

// An integer text beyond int64 (from int_text): a number while it fits in uint64, else a big one.
Json big_integer(const std::string& digits) {
    std::uint64_t u = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (ec == std::errc() && end == digits.data() + digits.size()) return u;
    return json_text::big_integer(digits);
}

bool is_integral(const Json& value) { return value.is_number_integer() || value.is_number_unsigned(); }

// Membership in the low-entropy values: booleans, numbers equal to 0..3, eight short texts.
bool is_low_entropy(const Json& value) {
    static const std::vector<std::string_view> texts = {"Y", "N", "y", "n", "true", "false", "TRUE", "FALSE"};
    if (value.is_boolean()) return true;
    if (value.is_number()) {
        const double v = value.get<double>();
        return v == 0.0 || v == 1.0 || v == 2.0 || v == 3.0;
    }
    if (value.is_string()) return text::is_one_of(value.get_ref<const std::string&>(), texts);
    return false;
}

bool is_text_of_at_least(const Json& value, std::size_t chars) {
    return value.is_string() && text::length(value.get_ref<const std::string&>()) >= chars;
}

// The rank of a source occurrence by its leaf name; "" is a whole answer that is one id.
std::uint8_t source_tier(std::string_view leaf) {
    if (leaf == "id" || leaf == "data" || leaf.empty()) return 2;
    if (leaf.ends_with("id")) return 1;
    return 0;
}

// Lower-case and remove trailing "i"/"d" characters, then trailing "_".
std::string trimmed_name(std::string_view name) {
    std::string s = text::lower(name);
    while (!s.empty() && (s.back() == 'i' || s.back() == 'd')) s.pop_back();
    while (!s.empty() && s.back() == '_') s.pop_back();
    return s;
}

std::string without_separators(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != '_' && c != '-') out += c;
    }
    return out;
}

// Where a create's answer holds the id of the record it made: a bare record, the data slot
// itself, the data or result slot's record, or the path of a record whose path is its id.
bool is_record_id_path(std::string_view json_path) {
    return json_path == "id" || json_path == "data" || json_path == "data.id" || json_path == "result.id" ||
           json_path == "path" || json_path == "data.path";
}

// A positive whole number, or a text of digits: what a numeric record id looks like.
bool may_be_number_id(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>() > 0;
    if (value.is_number_unsigned()) return true;
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        return is_ascii_digits(s) && s != "0";
    }
    return false;
}

// What a record id may be: a numeric one, or a one-line text of 2 to 255 bytes (a hex string,
// a UUID, a slug, a file name).
bool may_be_record_id(const Json& value) {
    if (may_be_number_id(value)) return true;
    if (!value.is_string()) return false;
    const std::string& s = value.get_ref<const std::string&>();
    return s.size() >= 2 && s.size() <= 255 && std::none_of(s.begin(), s.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20;
           });
}

// Whether the record of `body` (`slot` "id": the body itself; "data": its data slot) holds an `id`
// that may be a record id.
bool has_record_id_at(const Json& body, std::string_view slot) {
    const Json* record = &body;
    if (slot == "data") {
        if (!body.is_object()) return false;
        const auto data = body.find("data");
        if (data == body.end()) return false;
        record = &*data;
    }
    if (!record->is_object()) return false;
    const auto id = record->find("id");
    return id != record->end() && may_be_record_id(*id);
}

// The id that a whole answer is, when it is one: a JSON number or string, or a text/plain line,
// holding a single record id (no blank inside, no markup). nullopt for any other answer.
std::optional<Json> bare_answer_id(const Json& body) {
    if (may_be_number_id(body)) return body;
    if (!body.is_string()) return std::nullopt;
    const std::string id = text::strip(body.get_ref<const std::string&>());
    const bool is_one_token = std::none_of(id.begin(), id.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '<' || c == '>' || c == '{' || c == '[' || c == '"';
    });
    if (!is_one_token || !may_be_record_id(Json(id)) || leaf_walker::is_trivial(Json(id))) return std::nullopt;
    return Json(id);
}

// Whether `call` answered plain text rather than JSON (its text is kept apart from its body).
bool answers_plain_text(const db::ApiCallRow& call) {
    return call.response_body.is_null() && call.content_type &&
           text::ascii_lower(*call.content_type).starts_with("text/plain");
}

// A value too plain to prove a link by itself: a number below 1000 (also as digits in text),
// or a word of letters, "_" and "-" (status=publish, mode=session, a locale name).
bool is_plain_value(const Json& value) {
    if (is_integral(value) || value.is_number_float()) {
        const double v = value.get<double>();
        return v > -1000 && v < 1000;
    }
    if (!value.is_string()) return false;
    const std::string& s = value.get_ref<const std::string&>();
    if (is_ascii_digits(s)) return s.size() < 4;
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || u >= 0x80;
    });
}


// The resource tokens of a resource name ("items_articles" -> items, articles).
std::vector<std::string_view> resource_tokens(std::string_view resource) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (start <= resource.size()) {
        const std::size_t cut = std::min(resource.find('_', start), resource.size());
        if (cut > start) tokens.push_back(resource.substr(start, cut - start));
        start = cut + 1;
    }
    return tokens;
}

// The name the path parameter at segment `index` of `path` is given, without its "_id" ending
// and without separators; "" when that segment is no parameter.
std::string path_param_base(std::string_view path, std::size_t index) {
    const auto segments = route_text::path_segments(path);
    if (index >= segments.size()) return "";
    std::size_t place = 0;
    for (std::size_t i = 0; i <= index; ++i) {
        if (!route_text::is_path_param(segments[i], segments, static_cast<std::ptrdiff_t>(i))) {
            if (i == index) return "";
            continue;
        }
        if (i < index) ++place;
    }
    const auto params = route_text::extract_path_params(path);
    if (place >= params.size()) return "";
    std::string name = params[place].name;
    const auto cut = name.rfind("_id");
    if (cut == std::string::npos) return "";
    name.resize(cut);
    return name == "path_param" ? "" : without_separators(name);
}

// ---- candidate matching ----

struct Candidate {
    std::string_view location;
    std::string field;
    const Json* value;  // in the call, or in Candidates::segment_values
};

// The candidates of one call, kept from call to call so that their room is reused.
struct Candidates {
    std::vector<Candidate> list;
    std::vector<Json> segment_values;
};

// The earlier occurrences that may be a source: how many, and which one wins.
struct Choice {
    std::size_t count = 0;
    std::size_t best = 0;
};

enum class Ranking { latest, by_rank };

struct Window {
    bool is_on = false;
    double target_time = 0.0;
    double seconds = 0.0;

    bool keeps(double call_ts) const { return !is_on || target_time - call_ts <= seconds; }
};


// Walks every occurrence; for buckets whose order does not allow the searches below.
Choice choose_by_scan(const ValueIndex::Bucket& bucket, std::int64_t target_seq, const Window& window,
                      Ranking ranking) {
    Choice choice;
    std::pair<int, std::int64_t> best_rank{-1, 0};
    for (std::size_t i = 0; i < bucket.entries.size(); ++i) {
        const _ValueEntry& entry = bucket.entries[i];
        if (entry.call_seq >= target_seq || !window.keeps(entry.call_ts)) continue;
        ++choice.count;
        const std::pair<int, std::int64_t> rank{ranking == Ranking::by_rank ? source_tier(leaf_lc(entry.json_path)) : 0, entry.call_seq};
        if (rank > best_rank) {
            best_rank = rank;
            choice.best = i;
        }
    }
    return choice;
}

// The same answer by binary searches over occurrences sorted by call_seq (and call_ts when a
// window applies): the earlier ones are one contiguous range.
Choice choose_in_range(const ValueIndex::Bucket& bucket, std::int64_t target_seq, const Window& window,
                       Ranking ranking) {
    const auto& entries = bucket.entries;
    const auto begin = entries.begin();
    const auto hi = std::partition_point(begin, entries.end(),
                                         [&](const _ValueEntry& e) { return e.call_seq < target_seq; });
    const auto lo = std::partition_point(begin, hi, [&](const _ValueEntry& e) { return !window.keeps(e.call_ts); });
    Choice choice{static_cast<std::size_t>(hi - lo), 0};
    if (choice.count == 0) return choice;
    const std::size_t lo_pos = static_cast<std::size_t>(lo - begin);
    const std::size_t hi_pos = static_cast<std::size_t>(hi - begin);
    if (ranking == Ranking::latest) {
        const std::int64_t seq = (hi - 1)->call_seq;
        choice.best = static_cast<std::size_t>(
            std::partition_point(lo, hi, [&](const _ValueEntry& e) { return e.call_seq < seq; }) - begin);
        return choice;
    }
    for (int tier = 2; tier >= 0; --tier) {
        const auto& positions = bucket.tier_positions[static_cast<std::size_t>(tier)];
        const auto from = std::lower_bound(positions.begin(), positions.end(), static_cast<std::uint32_t>(lo_pos));
        const auto to = std::lower_bound(from, positions.end(), static_cast<std::uint32_t>(hi_pos));
        if (from == to) continue;
        const std::int64_t seq = entries[*(to - 1)].call_seq;
        choice.best = *std::partition_point(from, to, [&](std::uint32_t p) { return entries[p].call_seq < seq; });
        return choice;
    }
    return choice;
}

// The value of path segment `segment` when it may carry a record's id: digits as a number; a
// text that looks like an id (a UUID, a long hex string) or that a create answered with, decoded.
std::optional<Json> segment_value(std::string_view segment, const ValueIndex& value_index) {
    if (is_ascii_digits(segment)) {
        // A number past 64 bits stays text; it normalises like the recorded big number does.
        const auto number = pyvalue::parse_int(segment);
        return number ? Json(*number) : Json(std::string(segment));
    }
    Json decoded(url::unquote(segment));
    if (route_text::is_path_param(segment)) return decoded;
    const ValueIndex::Bucket* bucket = value_index.find(_normalize_value(decoded));
    if (bucket != nullptr && !bucket->created_positions.empty()) return decoded;
    return std::nullopt;
}

void fill_candidates(const db::ApiCallRow& call, const ValueIndex& value_index, Candidates& out) {
    out.list.clear();
    out.segment_values.clear();
    if (call.query_params.is_object()) {
        for (const auto& [name, value] : call.query_params.items()) {
            // A cache-buster (`_=<epoch ms>`) carries no business value.
            if (!request_semantics::is_cache_buster(name, value)) out.list.push_back({"query_param", name, &value});
        }
    }
    if (call.request_body.is_object()) {
        leaf_walker::for_each_leaf(call.request_body, [&](std::string_view path, const Json& leaf) {
            out.list.push_back({"body_field", std::string(path), &leaf});
        });
    }
    // Numbered like the bindings read them: empty pieces between slashes are not segments.
    const auto segments = route_text::path_segments(call.path);
    out.segment_values.reserve(segments.size());  // no reallocation: candidates point into it
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::optional<Json> value = segment_value(segments[i], value_index);
        if (!value) continue;
        out.segment_values.push_back(std::move(*value));
        out.list.push_back({"path_segment", fmt::format("path[{}]", i), &out.segment_values.back()});
    }
}

bool is_string_foreign_key(const Candidate& candidate, const ValueIndex::Bucket& bucket,
                           std::string_view target_leaf_lc, std::int64_t target_seq) {
    if (candidate.location == "path_segment") return false;
    if (!is_text_of_at_least(*candidate.value, 3) || is_low_entropy(*candidate.value)) return false;
    if (text::is_one_of(target_leaf_lc, _ENUM_FIELD_NAMES)) return false;
    return std::any_of(bucket.response_leaf_first_seq.begin(), bucket.response_leaf_first_seq.end(),
                       [&](const auto& first) { return first.first == target_leaf_lc && first.second < target_seq; });
}

}  // namespace

// ---- value functions ----

std::int64_t _coerce_int(const Json& value) {
    if (value.is_null()) return 0;
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (auto i = integer_reading(value)) return *i;
    if (auto f = float_reading(value)) return truncated(*f).value_or(0);
    return 0;
}

double _coerce_float(const Json& value) {
    if (value.is_null()) return 0.0;
    return float_reading(value).value_or(0.0);
}

double _timestamp_seconds(std::string_view timestamp) {
    if (timestamp.empty()) return 0.0;
    if (auto seconds = pyvalue::parse_float(timestamp)) return *seconds;
    // The stores stamp calls with ISO-8601 texts; read them so that time windows apply.
    if (auto point = clock::parse_iso(timestamp)) {
        return std::chrono::duration<double>(point->time_since_epoch()).count();
    }
    return 0.0;
}

Json _normalize_value(const Json& value) {
    if (!value.is_string()) return value;
    const std::string& text = value.get_ref<const std::string&>();
    // Plain digit texts, most recorded ids, read the same without the general int() rules.
    if (text.size() <= 18 && is_ascii_digits(text)) {
        std::int64_t number = 0;
        std::from_chars(text.data(), text.data() + text.size(), number);
        return number;
    }
    if (auto i = pyvalue::parse_int(text)) return *i;
    if (auto f = pyvalue::parse_float(text)) {
        // An integer past 64 bits keeps every digit: a rounded float would join distinct ids.
        if (auto digits = pyvalue::int_text(text)) return big_integer(*digits);
        if (!std::isfinite(*f)) return value;
        if (*f == std::trunc(*f)) {
            if (auto i = truncated(*f)) return *i;
        }
        return *f;
    }
    return value;
}

std::optional<ValueKey> value_key(const Json& normalized) {
    using Kind = ValueKey::Kind;
    switch (normalized.type()) {
        case Json::value_t::number_integer:
            return ValueKey{Kind::integer, static_cast<std::uint64_t>(normalized.get<std::int64_t>()), {}};
        case Json::value_t::number_unsigned: {
            const auto u = normalized.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return ValueKey{Kind::integer, u, {}};
            }
            return ValueKey{Kind::big_unsigned, u, {}};
        }
        case Json::value_t::number_float: {
            const double v = normalized.get<double>();
            if (std::isnan(v)) return std::nullopt;  // NaN equals nothing
            if (v == std::trunc(v)) {
                if (auto i = truncated(v)) return ValueKey{Kind::integer, static_cast<std::uint64_t>(*i), {}};
                if (v >= 0 && v < 18446744073709551616.0) {
                    return ValueKey{Kind::big_unsigned, static_cast<std::uint64_t>(v), {}};
                }
                // Same key as the integer's digits that _normalize_value keeps.
                return ValueKey{Kind::big_integer, 0, fmt::format("{:.0f}", v)};
            }
            return ValueKey{Kind::real, std::bit_cast<std::uint64_t>(v), {}};
        }
        case Json::value_t::string:
            return ValueKey{Kind::text, 0, normalized.get<std::string>()};
        case Json::value_t::boolean:
            // Equal to 1 and 0 in Python; trivial, so never a key in practice.
            return ValueKey{Kind::integer, normalized.get<bool>() ? 1u : 0u, {}};
        case Json::value_t::binary:
            if (auto digits = json_text::big_integer_digits(normalized)) {
                return ValueKey{Kind::big_integer, 0, std::move(*digits)};
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::size_t ValueKeyHash::operator()(const ValueKey& key) const {
    if (key.kind == ValueKey::Kind::text) return std::hash<std::string>{}(key.text) ^ 0x9e3779b97f4a7c15ULL;
    if (key.kind == ValueKey::Kind::big_integer) return std::hash<std::string>{}(key.text) ^ 0x7f4a7c159e3779b9ULL;
    return std::hash<std::uint64_t>{}(key.bits) * 31 + static_cast<std::size_t>(key.kind);
}

bool _is_pagination_param(std::string_view field, const Json& value) {
    if (!text::is_one_of(leaf_lc(field), _PAGINATION_FIELD_NAMES)) return false;
    if (value.is_boolean()) return false;
    const auto i = integer_reading(value);
    return i && *i >= 0 && *i <= 1000;
}

bool _is_business_call(const db::ApiCallRow& call, std::string_view business_host) {
    const std::string host = text::lower(call.host);
    if (host.empty()) return false;
    if (origin_sorter::is_probable_third_party_host(host)) return false;
    if (business_host.empty()) return true;
    if (host == business_host) return true;
    return _same_business_cluster(host, business_host, business_host);
}

// ---- value index ----

void ValueIndex::add(_ValueEntry entry, const Json& value, ValueOrigin origin) {
    Json normalized = _normalize_value(value);
    const auto key = value_key(normalized);
    if (!key) return;
    auto [slot, is_new] = slots_.try_emplace(*key, buckets_.size());
    if (is_new) buckets_.push_back(Bucket{.key = std::move(normalized)});
    Bucket& bucket = buckets_[slot->second];
    if (!bucket.entries.empty()) {
        const _ValueEntry& last = bucket.entries.back();
        if (entry.call_seq < last.call_seq) bucket.seq_sorted = false;
        if (entry.call_ts < last.call_ts) bucket.ts_sorted = false;
    }
    const std::string leaf = leaf_lc(entry.json_path);
    bucket.tier_positions[source_tier(leaf)].push_back(static_cast<std::uint32_t>(bucket.entries.size()));
    if (origin == ValueOrigin::created) bucket.created_positions.push_back(static_cast<std::uint32_t>(bucket.entries.size()));
    if (!is_request_path(entry.json_path)) {
        auto& firsts = bucket.response_leaf_first_seq;
        auto it = std::find_if(firsts.begin(), firsts.end(), [&](const auto& p) { return p.first == leaf; });
        if (it == firsts.end()) {
            firsts.emplace_back(leaf, entry.call_seq);
        } else {
            it->second = std::min(it->second, entry.call_seq);
        }
    }
    bucket.entries.push_back(std::move(entry));
}

const ValueIndex::Bucket* ValueIndex::find(const Json& normalized) const {
    const auto key = value_key(normalized);
    if (!key) return nullptr;
    const auto it = slots_.find(*key);
    return it == slots_.end() ? nullptr : &buckets_[it->second];
}

namespace {

// What one detection run asks of each call more than once, worked out once per run.
struct CallFacts {
    bool is_business = false;
    double ts = 0.0;  // 0 when no time window applies: then no one reads it
};

// Whether a segment of `path`, decoded, is `value` (numbers compared as numbers).
bool path_holds(std::string_view path, const Json& value) {
    const auto key = value_key(_normalize_value(value));
    if (!key) return false;
    for (const std::string& segment : route_text::path_segments(path)) {
        if (value_key(_normalize_value(Json(url::unquote(segment)))) == key) return true;
    }
    return false;
}

ValueIndex build_value_index(const std::vector<db::ApiCallRow>& calls, const std::vector<CallFacts>& facts,
                             const Json* contract) {
    ValueIndex index;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const db::ApiCallRow& call = calls[i];
        if (!facts[i].is_business) continue;
        if (call.status_code < 200 || call.status_code >= 300) continue;
        // A refused request (a wrong password answered 200 with an error code) produced nothing.
        if (contract != nullptr && envelope_guess::is_business_failure(*contract, call.response_body)) continue;
        const double ts = facts[i].ts;
        // A POST, or a PUT or PATCH (a create in a collection, a rename), answering an id that its
        // own path does not hold: an update echoing its record's id made nothing.
        const bool is_create = secrets::is_create_call(call.method, call.status_code);
        if (!call.response_body.is_null()) {
            // A record with an id of its own names its id there: its `path` is a field (the file
            // a session is open on), no id the call made.
            const bool has_own_id = has_record_id_at(call.response_body, "id");
            const bool data_has_own_id = has_record_id_at(call.response_body, "data");
            leaf_walker::for_each_leaf(call.response_body, [&](std::string_view path, const Json& leaf) {
                const bool is_id_field = path == "path" ? !has_own_id
                                         : path == "data.path" ? !data_has_own_id
                                                               : is_record_id_path(path);
                // The id a create answered with is kept even when it is 1: the first record made.
                const bool is_created =
                    is_create && is_id_field && may_be_record_id(leaf) && !path_holds(call.path, leaf);
                if (leaf_walker::is_trivial(leaf) && !is_created) return;
                if (text::is_one_of(leaf_lc(path), _PAGINATOR_RESPONSE_LEAVES)) return;
                index.add({call.id, call.seq, ts, std::string(path)}, leaf,
                          is_created ? ValueOrigin::created : ValueOrigin::seen);
            });
        }
        // A create answering the new record's id alone: the whole answer is the source, at "".
        if (is_create && !call.response_body.is_object() && !call.response_body.is_array()) {
            const std::optional<Json> id =
                bare_answer_id(answers_plain_text(call) && call.response_body_text ? Json(*call.response_body_text)
                                                                                  : call.response_body);
            if (id && !path_holds(call.path, *id)) index.add({call.id, call.seq, ts, ""}, *id, ValueOrigin::created);
        }
        if (call.request_body.is_object()) {
            leaf_walker::for_each_leaf(call.request_body, [&](std::string_view path, const Json& leaf) {
                if (leaf_walker::is_trivial(leaf)) return;
                index.add({call.id, call.seq, ts, fmt::format("req.{}", path)}, leaf);
            });
        }
    }
    return index;
}

}  // namespace

ValueIndex _build_value_index(const std::vector<db::ApiCallRow>& calls, std::string_view business_host,
                              const Json* contract) {
    std::vector<CallFacts> facts;
    facts.reserve(calls.size());
    for (const db::ApiCallRow& call : calls) {
        facts.push_back({_is_business_call(call, business_host), _timestamp_seconds(call.timestamp)});
    }
    return build_value_index(calls, facts, contract);
}

ValueFrequency _compute_value_frequency(const ValueIndex& value_index) {
    ValueFrequency freq;
    freq.reserve(value_index.buckets().size());
    std::vector<std::int64_t> seen;
    for (const auto& bucket : value_index.buckets()) {
        seen.clear();
        for (const _ValueEntry& entry : bucket.entries) {
            if (!is_request_path(entry.json_path)) seen.push_back(entry.call_id);
        }
        std::sort(seen.begin(), seen.end());
        freq.push_back(std::unique(seen.begin(), seen.end()) - seen.begin());
    }
    return freq;
}

// ---- confidence ladder ----

bool _field_name_related(std::string_view target, std::string_view source) {
    const std::string t = trimmed_name(target);
    const std::string s = trimmed_name(source);
    if (t == s) return true;
    if (t.ends_with(s) || s.ends_with(t)) return true;
    const std::string t_norm = without_separators(t);
    const std::string s_norm = without_separators(s);
    return !t_norm.empty() && t_norm == s_norm;
}

std::vector<std::string> _host_tokens(std::string_view host) {
    const std::string host_text = text::lower(text::strip(host));
    std::set<std::string> tokens;
    std::string piece;
    auto flush = [&] {
        if (!piece.empty() && !text::is_one_of(piece, _GENERIC_HOST_TOKENS) && !is_ascii_digits(piece)) {
            tokens.insert(piece);
        }
        piece.clear();
    };
    for (char c : host_text) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            piece += c;
        } else {
            flush();
        }
    }
    flush();
    return {tokens.begin(), tokens.end()};
}

bool _same_business_cluster(std::string_view source_host, std::string_view target_host,
                            std::string_view business_host) {
    const std::string a = text::lower(source_host);
    const std::string b = text::lower(target_host);
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    const auto business = _host_tokens(business_host);
    if (business.empty()) return false;
    const auto in_a = _host_tokens(a);
    const auto in_b = _host_tokens(b);
    return std::any_of(business.begin(), business.end(), [&](const std::string& token) {
        return std::binary_search(in_a.begin(), in_a.end(), token) &&
               std::binary_search(in_b.begin(), in_b.end(), token);
    });
}

namespace {

// The ladder, with the resource names of both paths worked out by the caller.
std::pair<double, std::vector<std::string>> ladder(std::string_view target_field, std::string_view source_field,
                                                   const Json& value, std::int64_t value_count,
                                                   const db::ApiCallRow& target_call,
                                                   const db::ApiCallRow& source_call,
                                                   std::string_view business_host, std::string_view target_location,
                                                   std::string_view target_resource,
                                                   std::string_view source_resource, bool keep_lines = true,
                                                   ValueOrigin origin = ValueOrigin::seen) {
    const std::string target_leaf = leaf_walker::leaf_name(target_field);
    const std::string source_leaf = leaf_walker::leaf_name(source_field);
    const std::string tl = text::lower(target_leaf);
    const std::string sl = text::lower(source_leaf);
    const bool is_path_segment = target_location == "path_segment";
    const bool from_request = is_request_path(source_field);
    const bool names_related = _field_name_related(target_leaf, source_leaf);

    double cur = 0.6;
    std::vector<std::string> lines;
    // A line is a text or a function that makes it; neither is made when nobody reads them.
    auto note = [&](auto&& line) {
        if (!keep_lines) return;
        if constexpr (std::is_invocable_v<decltype(line)>) {
            lines.emplace_back(line());
        } else {
            lines.emplace_back(line);
        }
    };
    note("base=0.6");
    auto at_least = [&](double floor, auto&& line) {
        cur = std::max(cur, floor);
        note(line);
    };
    auto at_most = [&](double ceiling, auto&& line) {
        cur = std::min(cur, ceiling);
        note(line);
    };

    if (tl == sl) {
        cur = 1.0;
        note("field_name_exact_match → 1.0");
    } else if (names_related) {
        cur = 0.9;
        note([&] {
            return fmt::format("field_name_related({}, {}) → 0.9", pyvalue::repr_text(target_leaf),
                               pyvalue::repr_text(source_leaf));
        });
    }
    if (tl.ends_with("id") && (sl == "data" || sl == "id")) {
        cur = 1.0;
        note("target_ends_id + source_is_data/id → 1.0");
    }
    if (source_field == "data" && tl.ends_with("id")) {
        cur = 1.0;
        note("source==data + target_ends_id → 1.0");
    }
    if (value_count == 1) {
        at_least(0.8, "value_count==1 → max(cur, 0.8)");
    } else if (value_count > 3) {
        at_most(0.5, [&] { return fmt::format("value_count=={}>3 → min(cur, 0.5)", value_count); });
    }
    if (is_path_segment && !from_request) {
        at_least(0.85, "path_segment ← 前驱响应值（资源 id）→ max(cur, 0.85)");
    }
    if (!is_path_segment && is_text_of_at_least(value, 3) && !is_low_entropy(value) && !from_request &&
        tl == sl && !text::is_one_of(tl, _ENUM_FIELD_NAMES)) {
        at_least(0.85, "string_fk 同名外键 ← 前驱响应值 → max(cur, 0.85)");
    }
    if (value.is_boolean() || is_low_entropy(value)) {
        at_most(0.3, [&] { return fmt::format("low_entropy_value({}) → min(cur, 0.3)", pyvalue::repr(value)); });
    } else if (is_integral(value) && !is_path_segment) {
        const auto i = integer_reading(value);
        if (i && *i > -100 && *i < 100) at_most(0.3, [&] { return fmt::format("short_int({}) → min(cur, 0.3)", *i); });
    }
    if (value.is_string() && !is_ascii_digits(value.get_ref<const std::string&>()) && tl.ends_with("id")) {
        at_most(0.4, "str_value_for_id_field → min(cur, 0.4)");
    }

    const std::string& tm = target_call.method;
    if (target_resource == source_resource && source_call.method == "POST" &&
        (tm == "DELETE" || tm == "PUT" || tm == "PATCH" || tm == "GET")) {
        at_least(1.0, "same_resource POST→DELETE/PUT/PATCH/GET → max(cur, 1.0)");
    }
    const std::string src_host = text::lower(source_call.host);
    const std::string tgt_host = text::lower(target_call.host);
    if (src_host != tgt_host && _same_business_cluster(tgt_host, src_host, business_host)) {
        at_least(0.7, "cross-service same_business_cluster → max(cur, 0.7)");
    }
    if (!src_host.empty() && src_host == tgt_host && !target_resource.empty() &&
        target_resource == source_resource && !is_path_segment && !from_request && !names_related) {
        at_most(0.45, "same_host+same_resource+unrelated_fields → min(cur, 0.45)");
    }
    if (origin == ValueOrigin::created) {
        at_least(1.0, "created_by_source → max(cur, 1.0)");
    }
    return {std::min(cur, 1.0), std::move(lines)};
}

}  // namespace

std::pair<double, std::vector<std::string>> _compute_confidence(
    std::string_view target_field, std::string_view source_field, const Json& value,
    std::int64_t value_count, const db::ApiCallRow& target_call, const db::ApiCallRow& source_call,
    std::string_view business_host, std::string_view target_location, ValueOrigin origin) {
    return ladder(target_field, source_field, value, value_count, target_call, source_call, business_host,
                  target_location, route_text::extract_resource_name(target_call.path),
                  route_text::extract_resource_name(source_call.path), true, origin);
}

bool _names_created_record(std::string_view field, std::string_view target_path, std::string_view created_resource) {
    const std::string resource = text::lower(created_resource);
    const std::string record = without_separators(route_text::singularize(resource));
    if (record.empty()) return false;
    std::string name;
    bool names_an_id = true;
    if (field.starts_with("path[")) {
        const auto index = pyvalue::parse_int(field.substr(5, field.size() - 6));
        if (!index || !field.ends_with(']')) return false;
        name = path_param_base(target_path, static_cast<std::size_t>(*index));
    } else {
        name = without_separators(text::lower(leaf_walker::leaf_name(field)));
        if (name == "id") return route_text::extract_resource_name(target_path) == created_resource;
        if (name.size() > 3 && name.ends_with("ids")) {
            name.resize(name.size() - 3);  // deptIds: a list of them
        } else if (name.size() > 2 && name.ends_with("id")) {
            name.resize(name.size() - 2);
        } else {
            names_an_id = false;
        }
    }
    if (name.empty()) return false;
    if (name == record || name == without_separators(resource)) return true;
    // The resource's last word names the record too (rest_v1_posts: post, posts), unless the
    // bare field is one that holds a code (dict_type: type).
    const auto tokens = resource_tokens(resource);
    if (tokens.size() < 2) return false;
    const std::string last(tokens.back());
    if (!names_an_id && text::is_one_of(name, _ENUM_FIELD_NAMES)) return false;
    return name == last || name == route_text::singularize(last);
}

// ---- candidate matching ----

namespace {

// Resource names by recorded path: recordings repeat their paths.
class ResourceNames {
public:
    // The resource name of `path`, which must outlive this object.
    const std::string& of(std::string_view path) {
        auto [it, is_new] = names_.try_emplace(path);
        if (is_new) it->second = route_text::extract_resource_name(path);
        return it->second;
    }

private:
    std::unordered_map<std::string_view, std::string> names_;
};

// Per bucket of a value index: whether the value was sent unchanged (query, body or path) to
// calls of unrelated resources, as a client id or a language tag on every call is: to calls of
// at least SHARED_VALUE_RESOURCES resources, two of them unrelated.
using SharedValues = std::vector<bool>;
constexpr std::size_t SHARED_VALUE_RESOURCES = 3;

struct MatchContext {
    const ValueIndex& value_index;
    const ValueFrequency& value_freq;
    double freq_threshold = 0.0;
    const CallMap& call_map;
    double time_window_seconds = 0.0;
    bool explain = false;
    std::string_view business_host;
    const SharedValues& shared_values;
};

// Whether two resources share nothing: not even their last word (items_tags and tags share it).
bool are_unrelated(std::string_view left, std::string_view right) {
    const auto a = resource_tokens(left);
    const auto b = resource_tokens(right);
    return !a.empty() && !b.empty() && a.back() != b.back();
}

// SharedValues of `value_index` over the requests of the business calls `calls`.
SharedValues shared_request_values(const std::vector<const db::ApiCallRow*>& calls, const ValueIndex& value_index,
                                   ResourceNames& resources) {
    SharedValues shared(value_index.buckets().size(), false);
    // Per bucket, the distinct resources that sent it so far, and whether two are unrelated.
    struct Senders {
        std::vector<std::string_view> resources;
        bool has_unrelated = false;
    };
    std::unordered_map<std::size_t, Senders> senders;
    const auto sent = [&](const Json& value, std::string_view resource) {
        if (leaf_walker::is_trivial(value) || value.is_object() || value.is_array()) return;
        const ValueIndex::Bucket* bucket = value_index.find(_normalize_value(value));
        if (bucket == nullptr) return;
        const std::size_t slot = value_index.bucket_number(*bucket);
        if (shared[slot]) return;
        Senders& seen = senders[slot];
        if (std::find(seen.resources.begin(), seen.resources.end(), resource) != seen.resources.end()) return;
        for (std::string_view other : seen.resources) {
            seen.has_unrelated = seen.has_unrelated || are_unrelated(other, resource);
        }
        seen.resources.push_back(resource);
        shared[slot] = seen.has_unrelated && seen.resources.size() >= SHARED_VALUE_RESOURCES;
    };
    for (const db::ApiCallRow* business : calls) {
        const db::ApiCallRow& call = *business;
        const std::string& resource = resources.of(call.path);
        if (resource.empty()) continue;
        if (call.query_params.is_object()) {
            for (const auto& [name, value] : call.query_params.items()) sent(value, resource);
        }
        if (call.request_body.is_object()) {
            leaf_walker::for_each_leaf(call.request_body, [&](std::string_view, const Json& leaf) { sent(leaf, resource); });
        }
        for (const std::string& segment : route_text::path_segments(call.path)) sent(Json(url::unquote(segment)), resource);
    }
    return shared;
}

// What matching keeps from one call to the next.
struct MatchScratch {
    ResourceNames resources;
    Candidates candidates;
    // The ladder gives a handful of distinct confidences: each is rounded once.
    std::vector<std::pair<double, double>> rounded;

    double round(double confidence) {
        for (const auto& [raw, two_places] : rounded) {
            if (raw == confidence) return two_places;
        }
        return rounded.emplace_back(confidence, pyvalue::round(confidence, 2)).second;
    }
};

// Whether the path segment candidate `field` ("path[i]") of `path` stands where an id does.
bool is_id_segment(std::string_view field, std::string_view path) {
    const auto index = pyvalue::parse_int(field.substr(5, field.size() - 6));
    const auto segments = route_text::path_segments(path);
    return index && *index >= 0 && static_cast<std::size_t>(*index) < segments.size() &&
           route_text::is_path_param(segments[static_cast<std::size_t>(*index)], segments, *index);
}

// Whether the candidate is a use of the record a create of `created_resource` made: any field
// when the value is too particular to be a coincidence, else a field naming that record, or a
// path segment of the same resource where an id stands.
bool uses_created_record(const Candidate& candidate, const db::ApiCallRow& call, std::string_view created_resource,
                         ResourceNames& resources) {
    if (!is_plain_value(*candidate.value)) return true;
    if (_names_created_record(candidate.field, call.path, created_resource)) return true;
    if (candidate.location != "path_segment" || resources.of(call.path) != created_resource) return false;
    return is_id_segment(candidate.field, call.path);
}

// The latest create before `call` (within the window) that answered with the id of the record
// `candidate` uses; nullopt when there is none. Such a create, not a later call that only
// echoed the id, is the source.
std::optional<std::size_t> created_source(const ValueIndex::Bucket& bucket, const Candidate& candidate,
                                          const db::ApiCallRow& call, const Window& window, const CallMap& call_map,
                                          ResourceNames& resources) {
    std::optional<std::size_t> best;
    for (const std::uint32_t position : bucket.created_positions) {
        const _ValueEntry& entry = bucket.entries[position];
        if (entry.call_seq >= call.seq || !window.keeps(entry.call_ts)) continue;
        if (best && bucket.entries[*best].call_seq >= entry.call_seq) continue;  // a tie keeps the first
        const auto source = call_map.find(entry.call_id);
        if (source == call_map.end() || source->second == nullptr) continue;
        if (!uses_created_record(candidate, call, resources.of(source->second->path), resources)) continue;
        best = position;
    }
    return best;
}

// Whether a plain value seen before (not made by a create) may still be linked: where the
// target names an id, or as a string foreign key. Elsewhere it is a constant that unrelated
// calls share (status=publish, interval=15).
bool may_link_plain_value(const Candidate& candidate, const db::ApiCallRow& call, const ValueIndex::Bucket& bucket,
                          std::string_view target_leaf_lc) {
    if (candidate.location == "path_segment") {
        return is_id_segment(candidate.field, call.path);
    }
    return leaf_walker::names_an_id(candidate.field) || is_string_foreign_key(candidate, bucket, target_leaf_lc, call.seq);
}

// Appends to `links` the links of `call` whose confidence is at least `keep_from`.
void match_call_params(const db::ApiCallRow& call, double target_time, const MatchContext& context,
                       MatchScratch& scratch, double keep_from, std::vector<DetectedParamLink>& links) {
    const auto& [value_index, value_freq, freq_threshold, call_map, time_window_seconds, explain, business_host,
                 shared_values] = context;
    ResourceNames& resources = scratch.resources;
    const std::int64_t target_seq = call.seq;
    const Window window{time_window_seconds > 0 && target_time > 0, target_time, time_window_seconds};

    fill_candidates(call, value_index, scratch.candidates);
    for (const Candidate& candidate : scratch.candidates.list) {
        const Json& value = *candidate.value;
        // A trivial value links only as the id of the record a create made (the first one is 1).
        const bool is_trivial = leaf_walker::is_trivial(value);
        if (is_trivial && !may_be_record_id(value)) continue;
        if (_is_pagination_param(candidate.field, value)) continue;
        const ValueIndex::Bucket* bucket = value_index.find(_normalize_value(value));
        if (bucket == nullptr || bucket->entries.empty()) continue;
        const std::optional<std::size_t> created =
            bucket->created_positions.empty()
                ? std::nullopt
                : created_source(*bucket, candidate, call, window, call_map, resources);
        if (is_trivial && !created) continue;
        const std::string target_leaf_lc = leaf_lc(candidate.field);
        if (!created && is_plain_value(value) && !may_link_plain_value(candidate, call, *bucket, target_leaf_lc)) {
            continue;
        }

        const bool is_path_segment = candidate.location == "path_segment";
        // A created id that later answers echo (a task's project) is no high-frequency value.
        if (!is_path_segment && !created && !is_string_foreign_key(candidate, *bucket, target_leaf_lc, target_seq)) {
            const std::size_t slot = value_index.bucket_number(*bucket);
            const std::int64_t freq = slot < value_freq.size() ? value_freq[slot] : 0;
            if (static_cast<double>(freq) >= freq_threshold && freq_threshold > 1) continue;
        }

        const Ranking ranking = is_path_segment ? Ranking::by_rank : Ranking::latest;
        const bool can_search = bucket->seq_sorted && (!window.is_on || bucket->ts_sorted);
        const Choice choice = can_search ? choose_in_range(*bucket, target_seq, window, ranking)
                                         : choose_by_scan(*bucket, target_seq, window, ranking);
        if (choice.count == 0) continue;

        const _ValueEntry& best = bucket->entries[created ? *created : choice.best];
        const auto source = call_map.find(best.call_id);
        if (source == call_map.end() || source->second == nullptr) {
            throw Error(fmt::format("call {} of the value index is not among the session's calls", best.call_id));
        }
        // The same request sent again (a login retried with the same user name) is no dependency.
        if (!created && is_request_path(best.json_path) && source->second->method == call.method &&
            source->second->path == call.path) {
            continue;
        }
        // A value that calls of unrelated resources all send (a client id, a language tag) links
        // only where the target names an id, or the record of the source, or stands where an id does.
        const std::size_t slot = value_index.bucket_number(*bucket);
        if (!created && slot < shared_values.size() && shared_values[slot] &&
            !(is_path_segment ? is_id_segment(candidate.field, call.path)
                              : leaf_walker::names_an_id(candidate.field) ||
                                    _names_created_record(candidate.field, call.path,
                                                          resources.of(source->second->path)))) {
            continue;
        }
        auto [confidence, lines] =
            ladder(candidate.field, best.json_path, value, static_cast<std::int64_t>(choice.count), call,
                   *source->second, business_host, candidate.location, resources.of(call.path),
                   resources.of(source->second->path), explain,
                   created ? ValueOrigin::created : ValueOrigin::seen);
        const double rounded = scratch.round(confidence);
        if (rounded < keep_from) continue;
        links.push_back({.target_call_id = call.id,
                         .source_call_id = best.call_id,
                         .target_location = std::string(candidate.location),
                         .target_field = candidate.field,
                         .source_field = best.json_path,
                         .matched_value = value,
                         .confidence = rounded,
                         ._explain = explain ? std::optional(std::move(lines)) : std::nullopt});
    }
}

}  // namespace

std::vector<DetectedParamLink> _match_call_params(const db::ApiCallRow& call, const ValueIndex& value_index,
                                                  const ValueFrequency& value_freq, double freq_threshold,
                                                  const CallMap& call_map, double time_window_seconds,
                                                  bool explain, std::string_view business_host) {
    MatchScratch scratch;
    std::vector<const db::ApiCallRow*> business;
    for (const auto& [id, row] : call_map) {
        if (row != nullptr && _is_business_call(*row, business_host)) business.push_back(row);
    }
    const SharedValues shared = shared_request_values(business, value_index, scratch.resources);
    std::vector<DetectedParamLink> links;
    match_call_params(call, _timestamp_seconds(call.timestamp),
                      {value_index, value_freq, freq_threshold, call_map, time_window_seconds, explain, business_host,
                       shared},
                      scratch, -std::numeric_limits<double>::infinity(), links);
    return links;
}

namespace {

std::string business_host_of(const std::vector<db::ApiCallRow>& calls) {
    const std::string base_url = call_views::infer_primary_base_url(calls);
    const auto sep = base_url.find("://");
    return text::lower(sep == std::string::npos ? base_url : base_url.substr(sep + 3));
}

bool are_digits(std::string_view text, std::size_t from, std::size_t count) {
    return text.size() >= from + count &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// _timestamp_seconds over one run. The stores' own "YYYY-MM-DDTHH:MM:SS[.ffffff]" texts take
// the local time of their minute once and add the seconds, since mktime reads the zone file
// on every call; a minute with a zone change inside it, and every other text, go the long way.
class TimestampSeconds {
public:
    double of(std::string_view timestamp) {
        const bool is_store_form =
            (timestamp.size() == 19 || (timestamp.size() == 26 && timestamp[19] == '.' && are_digits(timestamp, 20, 6))) &&
            are_digits(timestamp, 0, 4) && timestamp[4] == '-' && are_digits(timestamp, 5, 2) && timestamp[7] == '-' &&
            are_digits(timestamp, 8, 2) && timestamp[10] == 'T' && are_digits(timestamp, 11, 2) &&
            timestamp[13] == ':' && are_digits(timestamp, 14, 2) && timestamp[16] == ':' && are_digits(timestamp, 17, 2);
        if (!is_store_form) return _timestamp_seconds(timestamp);
        const int second = (timestamp[17] - '0') * 10 + (timestamp[18] - '0');
        if (second > 59) return _timestamp_seconds(timestamp);
        const std::string_view minute = timestamp.substr(0, 16);
        auto [it, is_new] = minutes_.try_emplace(std::string(minute));
        if (is_new) {
            const auto start = clock::parse_iso(fmt::format("{}:00", minute));
            const auto end = clock::parse_iso(fmt::format("{}:59", minute));
            if (start && end && *end - *start == std::chrono::seconds(59)) it->second = start;
        }
        if (!it->second) return _timestamp_seconds(timestamp);
        std::int64_t micros = 0;
        for (std::size_t i = 20; i < timestamp.size(); ++i) micros = micros * 10 + (timestamp[i] - '0');
        using Ticks = clock::TimePoint::duration;
        const clock::TimePoint point = *it->second + std::chrono::duration_cast<Ticks>(std::chrono::seconds(second)) +
                                       std::chrono::duration_cast<Ticks>(std::chrono::microseconds(micros));
        return std::chrono::duration<double>(point.time_since_epoch()).count();
    }

private:
    std::unordered_map<std::string, std::optional<clock::TimePoint>> minutes_;
};

}  // namespace

std::vector<db::ApiCallRow> read_detection_calls(db::Connection& conn, std::int64_t session_id) {
    std::vector<db::ApiCallRow> calls = db::get_api_calls(conn, session_id, db::CallFields::without_headers);
    if (call_views::has_several_hosts(calls) && !db::read_request_headers(conn, session_id, calls)) {
        calls = db::get_api_calls(conn, session_id, db::CallFields::without_texts);
    }
    // A create answering its id as plain text: the text is the answer.
    for (db::ApiCallRow& call : calls) {
        if (!secrets::is_create_call(call.method, call.status_code) || !answers_plain_text(call)) continue;
        if (std::optional<db::ApiCallRow> whole = db::get_api_call(conn, call.id)) {
            call.response_body_text = std::move(whole->response_body_text);
        }
    }
    return calls;
}

std::vector<DetectedParamLink> find_links(const std::vector<db::ApiCallRow>& calls, const DetectOptions& options) {
    if (calls.empty()) return {};
    const std::string business_host = business_host_of(calls);
    // Whether a call is a business call depends on its host alone; times matter only in a window.
    const bool has_window = options.time_window_seconds > 0;
    std::unordered_map<std::string_view, bool> business_by_host;
    TimestampSeconds seconds;
    std::vector<CallFacts> facts;
    facts.reserve(calls.size());
    for (const db::ApiCallRow& call : calls) {
        auto [host, is_new] = business_by_host.try_emplace(call.host);
        if (is_new) host->second = _is_business_call(call, business_host);
        facts.push_back({host->second, has_window ? seconds.of(call.timestamp) : 0.0});
    }
    const Json contract = envelope_guess::infer_response_contract(calls, call_views::infer_primary_base_url(calls));
    const ValueIndex value_index = build_value_index(calls, facts, &contract);
    const ValueFrequency value_freq = _compute_value_frequency(value_index);
    const double freq_threshold = static_cast<double>(calls.size()) * options.high_freq_threshold;
    CallMap call_map;
    call_map.reserve(calls.size());
    for (const db::ApiCallRow& call : calls) call_map[call.id] = &call;

    MatchScratch scratch;
    std::vector<const db::ApiCallRow*> business;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (facts[i].is_business) business.push_back(&calls[i]);
    }
    const SharedValues shared = shared_request_values(business, value_index, scratch.resources);
    const MatchContext context{value_index, value_freq, freq_threshold, call_map, options.time_window_seconds,
                               options.explain, business_host, shared};
    std::vector<DetectedParamLink> kept;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!facts[i].is_business) continue;
        match_call_params(calls[i], facts[i].ts, context, scratch, options.confidence_threshold, kept);
    }
    return kept;
}

Json to_json(const DetectedParamLink& link) {
    Json out = Json::object();
    out["target_call_id"] = link.target_call_id;
    out["source_call_id"] = link.source_call_id;
    out["target_location"] = link.target_location;
    out["target_field"] = link.target_field;
    out["source_field"] = link.source_field;
    out["matched_value"] = link.matched_value;
    out["confidence"] = link.confidence;
    if (link._explain) out["_explain"] = *link._explain;
    return out;
}

}  // namespace vexlorin::linkage_finder
