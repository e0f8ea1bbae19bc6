#pragma once

#include "api/common/arg_parse.hpp"
#include "api/common/project_config.hpp"
#include "api/common/stdio.hpp"
#include "api/recorder/db.hpp"
#include "core/errors.hpp"
#include "core/json_fwd.hpp"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Compares a test-run recording with a baseline recording, call by call, into a repair report.
namespace vexlorin::baseline_compare {

// A session problem of the comparison: the command prints it as its "Error: " line.
class DiffError : public Error {
public:
    using Error::Error;
};

// The business-code contract: `code_path` nullopt (or empty) means the plain HTTP-status
// contract; `success_value` null means no success code is known.
struct ResponseContract {
    std::optional<std::string> code_path = "code";
    Json success_value = 0;
};

// (upper-cased method, path template); ordered by method, then template, in code-point order.
struct EndpointKey {
    std::string method;
    std::string path_template;

    auto operator<=>(const EndpointKey&) const = default;
};

// The endpoint key of `call`.
EndpointKey _key_for(const db::ApiCallRow& call);
// The value at the dot path `code_path` of a mapping `body` (leaf_walker::value_at_path), or null.
Json _response_code_from_body(const Json& body, const std::optional<std::string>& code_path);
// The first text under msg / message / error / errMsg / errorMessage of `body`, or "".
std::string _response_msg(const Json& body);
// Whether `msg`, lower-cased, holds one of the failure keywords.
bool _looks_like_failure_msg(std::string_view msg);
// "query.<name>" for each query parameter and the flattened "body..." names of a mapping body.
std::set<std::string> _request_field_names(const db::ApiCallRow& call);
// Adds the names under `obj` (mappings walked, only a list's first item, as "<prefix>[]") to `out`.
void _flatten(const Json& obj, const std::string& prefix, std::set<std::string>& out);
// The compared request headers of `call`: lower-cased name -> value text (skipped names left out).
std::map<std::string, std::string> _request_headers(const db::ApiCallRow& call);
// The first 2xx call of `peers`, else the last one; null when `peers` is empty.
const db::ApiCallRow* _pick_baseline_peer(const std::vector<const db::ApiCallRow*>& peers);
// The call diff entry of `run_call` against `baseline_peer` (null: no baseline call).
Json _diff_call(const db::ApiCallRow& run_call, const db::ApiCallRow* baseline_peer,
                const std::optional<std::string>& code_path, const Json& success_value);

// The baseline diff report of the two call lists (without the session ids): only the calls to
// each session's business host are compared, browser-only request headers are not, and
// `left_out` says what was left aside. Each run call is diffed against the baseline call of its
// endpoint with the same outcome and query names in the same order (else one of the same
// outcome, else _pick_baseline_peer's).
Json build_report(const std::vector<db::ApiCallRow>& baseline_calls, const std::vector<db::ApiCallRow>& run_calls,
                  const ResponseContract& contract = {});
// Which session of the comparison a call belongs to.
enum class Side { baseline, run };
// A call as the comparison holds it until it reaches the call's endpoint: its id, its place in
// its session's calls, and its endpoint and host as places in the lists of its SessionKeys.
struct CallKey {
    std::int64_t id = 0;
    std::size_t index = 0;
    std::size_t endpoint = 0;
    std::size_t host = 0;
};
// One session's calls as keys, in seq order, with its endpoint keys and lower-cased hosts once
// each, and its business host: the lower-cased host of its primary base URL ("" when none).
struct SessionKeys {
    std::vector<CallKey> calls;
    std::vector<EndpointKey> endpoints;
    std::vector<std::string> hosts;
    std::string business_host;
};
// The keys of `calls` (outlines with their request headers, or more), in their order.
SessionKeys _keys_of(const std::vector<db::ApiCallRow>& calls);
// The keys of the calls of session `session_id`, read one at a time (none held).
SessionKeys _read_keys(db::Connection& conn, std::int64_t session_id);
// The whole call of a key.
using KeyLoader = std::function<db::ApiCallRow(Side side, const CallKey& key)>;
// The report over the keys of both sessions: `load` gives one call whole at a time. An endpoint's
// baseline calls are read one by one for what pairing needs of them, then each run call with its
// peer, so that no more than one call of each session is held whole, beyond a small key per call.
Json build_report(const SessionKeys& baseline, const SessionKeys& run, const KeyLoader& load,
                  const ResponseContract& contract = {});

// The run session id named by `value`: an integer or digits text as is; null, "" or "latest" the
// newest "run-*" session; other text a session name (newest of equal names). Throws DiffError.
std::int64_t _resolve_run_session_id(db::Connection& conn, const Json& value);
// The report of run session `run_session` against `baseline_session_id`, labelled with both ids.
// Throws DiffError for a missing session or a session without calls.
Json diff_sessions(const std::filesystem::path& db_path, std::int64_t baseline_session_id,
                   const Json& run_session = "latest", const ResponseContract& contract = {});
// The contract of the response_contract.success block of the settings read; ("code", 0) when the
// file is missing or unreadable.
ResponseContract _response_contract_defaults(const project_config::ApiSettingsRead& settings);
// The same for the settings file `env_yaml_path`.
ResponseContract _load_response_contract_defaults(const std::filesystem::path& env_yaml_path);
// The typed --success-value: null, an integer, a decimal number, true/false, or the text itself.
Json _parse_success_value_cli(const std::optional<std::string>& raw);

// The declarations of the command line: its options and their help.
const arg_parse::Parser& command_line();

// The `analyze diff` command over `args` (after the command words); returns the exit status.
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::baseline_compare
