#pragma once

#include "api/common/stdio.hpp"
#include "core/errors.hpp"
#include "core/json_text.hpp"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pushes the import rows of a generated API test project to the norvane test-management
// service over its REST interface: per row a search by external id, then an update or a create.
// A dry run, which sends nothing, unless asked to apply.
namespace vexlorin::norvane_upload {

// A request that got no HTTP answer (name resolution, connection, TLS, time limit, a URL or
// header that cannot be sent).
class TransportError : public Error {
public:
    using Error::Error;
};

// One exchange: the status code and the body (a JSON value, else the decoded text; "" when empty).
struct Answer {
    int status = 0;
    Json body = "";
};

// POST/PUT/... `url` with `headers` (a name-to-text mapping; names differing only in letter case
// count once, the later wins) and, unless null, `body` as one-line JSON. Same-origin redirects are
// followed as a browser would; a redirect elsewhere ends the exchange with its 3xx status. Error
// statuses are answers. `timeout` (seconds) bounds connecting and every wait for data. Throws
// TransportError.
Answer _send(std::string_view method, std::string_view url, const Json& headers, const Json& body, double timeout);

// The `api` block of the project's norvane settings; an empty mapping when there is none.
Json _load_api_contract(const std::filesystem::path& project_dir);

// The header set: Content-Type application/json, then the configured headers in order (null
// values skipped, `${NAME}` references, whole or inside a value, taken from the environment).
// Writes one warning line on `warnings` per value of a sensitive-looking header that holds no
// reference. Throws InvalidInput for an unset variable.
Json _resolve_headers(const Json& contract, std::ostream& warnings);

// A copy of `headers` with the values of sensitive names masked.
Json _mask_headers(const Json& headers);

// The values of `headers` (as sent) that must never be shown: those of configured headers with a
// sensitive name or a `${NAME}` reference, and the credential after a scheme ("Bearer x").
std::vector<std::string> _secret_header_values(const Json& contract, const Json& headers);

// The text form of an answer's body as it may be printed: values under sensitive names (JSON
// members, echoed "Name: value" lines) and every one of `secret_values` masked.
std::string _mask_answer(const Answer& answer, const std::vector<std::string>& secret_values);

// The request body of `row`: the whole row, or the entries of `field_map`.
Json _map_row_to_payload(const Json& row, const Json& contract);

// `url` as it may be shown: without user-info and with sensitive query values masked.
std::string display_url(std::string_view url);

// Settings shared by every row of one push.
struct PushContext {
    Json contract = Json::object();
    std::string base_url{};
    Json headers = Json::object();
    std::string external_id_key = "number";
    double timeout = 10.0;
    bool is_dry_run = true;
    std::vector<std::string> secret_values{};  // masked in every printed answer
};

struct SearchOutcome {
    std::optional<Json> found{};
    std::string error{};  // the "error: " line when the search itself failed
};

// Looks the external id up with the configured search; prints the request instead in a dry run.
SearchOutcome _search_existing(const PushContext& context, std::string_view external_id_value, std::ostream& out);

enum class RowResult { skipped, dry_run, created, updated, failed };

struct RowOutcome {
    RowResult result = RowResult::skipped;
    std::string line{};  // "skip: ...", "dry-run", "ok: ..." or "error: ..."
};

// Pushes one import row; dry-run request lines go to `out`.
RowOutcome _push_one(const Json& row, const PushContext& context, std::ostream& out);

struct PushOptions {
    std::filesystem::path project_dir = "api_tests";
    bool apply = false;
    std::string external_id_key = "number";
    double timeout = 10.0;
};

// The whole push; returns the exit status: 2 for missing settings, 1 when a row failed, else 0.
// Rethrows a TransportError after printing the closing line.
int push(const PushOptions& options, std::ostream& out, std::ostream& err);

// The router's entry for `norvane`.
int main(const std::vector<std::string>& args, const stdio::Io& io);

}  // namespace vexlorin::norvane_upload
