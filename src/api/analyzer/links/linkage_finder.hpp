#pragma once

#include "api/common/arg_parse.hpp"
#include "api/common/stdio.hpp"
#include "api/recorder/db.hpp"
#include "core/json_fwd.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Dependency detection: which request parameters of a recorded call carry a value that an
// earlier call of the same session produced, scored and stored as param_links rows.
namespace vexlorin::linkage_finder {

// Paging field names whose small integer values are constants, never dependencies.
extern const std::vector<std::string_view> _PAGINATION_FIELD_NAMES;
// Response leaves that count pages or rows; never indexed.
extern const std::vector<std::string_view> _PAGINATOR_RESPONSE_LEAVES;
// Lower-case leaf names of enum-like fields.
extern const std::vector<std::string_view> _ENUM_FIELD_NAMES;
// Host-name pieces that say nothing about the business a host belongs to.
extern const std::vector<std::string_view> _GENERIC_HOST_TOKENS;

// One occurrence of an indexed value.
struct _ValueEntry {
    std::int64_t call_id = 0;
    std::int64_t call_seq = 0;
    double call_ts = 0.0;
    std::string json_path{};  // "req." + path for a request-body leaf; "" for a whole answer
};

// Whether an occurrence is the id a create (POST) answered with, or any other recorded value.
enum class ValueOrigin { seen, created };

// Hashable form of a normalised value: integers and integral floats meet, text stays apart.
struct ValueKey {
    enum class Kind : std::uint8_t { integer, big_unsigned, real, text, big_integer };
    Kind kind = Kind::text;
    std::uint64_t bits = 0;
    std::string text{};

    bool operator==(const ValueKey&) const = default;
};
// The key of `normalized` (a `_normalize_value` result); nullopt for values that never match
// (NaN, null, containers).
std::optional<ValueKey> value_key(const Json& normalized);

struct ValueKeyHash {
    std::size_t operator()(const ValueKey& key) const;
};

// Normalised value -> its occurrences, keys in first-seen order, occurrences in the order
// added. Each bucket also keeps what matching asks of it, so that a lookup never walks the
// occurrences of a frequent value.
class ValueIndex {
public:
    struct Bucket {
        Json key{};
        std::vector<_ValueEntry> entries{};
        std::array<std::vector<std::uint32_t>, 3> tier_positions{};  // entries by source rank tier
        // Entries that are the id a create (POST) answered with: at "id", "data" or "data.id", or
        // at "" for an answer that is the bare id.
        std::vector<std::uint32_t> created_positions{};
        // Lower-cased leaf name of response occurrences -> lowest call_seq among them.
        std::vector<std::pair<std::string, std::int64_t>> response_leaf_first_seq{};
        bool seq_sorted = true;  // call_seq never decreases along entries
        bool ts_sorted = true;   // call_ts never decreases along entries
    };

    // Appends `entry` of the leaf `value` under `_normalize_value(value)`; ignored when the value
    // has no key. `origin` says whether it is the id of the record a create made.
    void add(_ValueEntry entry, const Json& value, ValueOrigin origin = ValueOrigin::seen);
    // The bucket of `normalized`, or null.
    const Bucket* find(const Json& normalized) const;
    const std::vector<Bucket>& buckets() const { return buckets_; }
    std::size_t bucket_number(const Bucket& bucket) const {
        return static_cast<std::size_t>(&bucket - buckets_.data());
    }

private:
    std::vector<Bucket> buckets_;
    std::unordered_map<ValueKey, std::size_t, ValueKeyHash> slots_;
};

// Distinct response-body calls per bucket of a ValueIndex, in bucket order.
using ValueFrequency = std::vector<std::int64_t>;

// Integer of any value: null 0, booleans 1/0, int() of text, else truncated float, else 0.
std::int64_t _coerce_int(const Json& value);
// Float of any value: float() of text or number, else 0.0.
double _coerce_float(const Json& value);
// Seconds of a recorded timestamp: a number, or an ISO-8601 text; 0.0 when neither.
double _timestamp_seconds(std::string_view timestamp);
// Canonical key: numeric texts read as numbers, integral floats of text as integers.
Json _normalize_value(const Json& value);
// True for a paging field (`field` leaf) holding an integer 0..1000.
bool _is_pagination_param(std::string_view field, const Json& value);
// True when `call` goes to the session's business backend `business_host`.
bool _is_business_call(const db::ApiCallRow& call, std::string_view business_host);
// The index of every non-trivial leaf of the successful business exchanges in `calls`. With a
// response `contract`, a call answered with a business failure under it is no exchange either.
ValueIndex _build_value_index(const std::vector<db::ApiCallRow>& calls, std::string_view business_host,
                              const Json* contract = nullptr);
// Per key, the number of distinct calls holding it in a response body.
ValueFrequency _compute_value_frequency(const ValueIndex& value_index);

// Whether two field names are loosely related (userId / id, deptId / dept_id).
bool _field_name_related(std::string_view target, std::string_view source);
// Business tokens of `host`: pieces other than digits and generic words.
std::vector<std::string> _host_tokens(std::string_view host);
// Whether two hosts belong to the business of `business_host`.
bool _same_business_cluster(std::string_view source_host, std::string_view target_host,
                            std::string_view business_host);
// (confidence, explain lines) of one candidate link, by the rule ladder. With `origin` created,
// the source is the create that made the record the target field names: a small id is no
// coincidence there.
std::pair<double, std::vector<std::string>> _compute_confidence(
    std::string_view target_field, std::string_view source_field, const Json& value,
    std::int64_t value_count, const db::ApiCallRow& target_call, const db::ApiCallRow& source_call,
    std::string_view business_host, std::string_view target_location = "",
    ValueOrigin origin = ValueOrigin::seen);
// Whether the target field `field` (a query or body field, or "path[i]" of `target_path`) names
// the record of `created_resource` (the resource name of a create's path): projectId, project
// or project_id for projects, a path parameter named after it, or a bare id on the same resource.
bool _names_created_record(std::string_view field, std::string_view target_path,
                           std::string_view created_resource);

// One detected link, before storage.
struct DetectedParamLink {
    std::int64_t target_call_id = 0;
    std::int64_t source_call_id = 0;
    std::string target_location{};
    std::string target_field{};
    std::string source_field{};
    Json matched_value{};  // the target's own recorded value
    double confidence = 0.0;  // two decimals
    std::optional<std::vector<std::string>> _explain{};

    bool operator==(const DetectedParamLink&) const = default;
};
// The link as a mapping in its key order; `_explain` only when present.
Json to_json(const DetectedParamLink& link);

using CallMap = std::unordered_map<std::int64_t, const db::ApiCallRow*>;

// The links of one target `call`: one per request parameter whose value an earlier call
// produced. `time_window_seconds` <= 0 means no window.
std::vector<DetectedParamLink> _match_call_params(const db::ApiCallRow& call, const ValueIndex& value_index,
                                                  const ValueFrequency& value_freq, double freq_threshold,
                                                  const CallMap& call_map, double time_window_seconds,
                                                  bool explain, std::string_view business_host);

struct DetectOptions {
    double confidence_threshold = 0.5;
    double high_freq_threshold = 0.5;
    double time_window_seconds = 0;
    bool interactive = false;
    bool explain = false;
};

// Console review streams and the message stream of a detection run.
struct DetectIo {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// The calls of session `session_id` as detection reads them: no response headers or body
// texts, and the request headers only when the calls go to more than one host, the one case
// that reads them.
std::vector<db::ApiCallRow> read_detection_calls(db::Connection& conn, std::int64_t session_id);

// The links among `calls` (one session, in seq order) at or above the threshold, detected in
// memory: nothing is stored and nobody is asked. `options.interactive` is ignored.
std::vector<DetectedParamLink> find_links(const std::vector<db::ApiCallRow>& calls,
                                          const DetectOptions& options = {});

// Detects the links of session `session_id` in `db_path`, keeps those at or above the
// threshold (reviewed at the console when asked) and replaces the session's stored links.
// A session without calls keeps its links and gives an empty list.
std::vector<DetectedParamLink> detect_dependencies(const std::filesystem::path& db_path,
                                                   std::int64_t session_id,
                                                   const DetectOptions& options = {});
// With `read_calls`, the session's calls as detection read them are handed back there.
std::vector<DetectedParamLink> detect_dependencies(const std::filesystem::path& db_path,
                                                   std::int64_t session_id, const DetectOptions& options,
                                                   const DetectIo& io,
                                                   std::vector<db::ApiCallRow>* read_calls = nullptr);

// Asks on `io` about each of `links`; returns the accepted ones (confidence 1.0) in order.
// Throws InvalidInput when input ends at a prompt.
std::vector<DetectedParamLink> _interactive_confirm(std::vector<DetectedParamLink> links,
                                                    const CallMap& call_map, const DetectIo& io);

// `matched_value` as printed: masked when it looks like a secret; `source` (the link's source
// call, or nullptr) tells an id a create made, which is data.
std::string printed_value(const DetectedParamLink& link, const db::ApiCallRow* source = nullptr);

// The declarations of the command line: its options and their help.
const arg_parse::Parser& command_line();

// The `analyze deps` command line over the given streams; returns the exit status.
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::linkage_finder
