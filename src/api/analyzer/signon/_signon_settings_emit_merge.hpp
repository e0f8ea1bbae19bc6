#pragma once

#include "core/json_text.hpp"

#include <optional>
#include <string>

// The block merge shared by the env.yaml writer and the vexlo.yaml `api:` writer.
namespace vexlorin::_signon_settings_emit::detail {

// `old_text` (an env.yaml document) with the rendered blocks put in (auth kept when
// `keep_auth`), test_strategy added when absent and, when `base_url_line` is given, a
// base_url added when absent or a placeholder one replaced by `inferred_base`.
std::string merge_env_text(std::string old_text, bool keep_auth, const std::string& auth_block,
                           const std::string& request_block, const std::string& common_headers_block,
                           const std::string& contract_block, const std::string& test_strategy_block,
                           const std::optional<std::string>& base_url_line, const std::string& inferred_base);

// The recorded credentials of `chain` for the local overlay: `username` / `password` of the
// chain and one {role, username, password} per account, non-empty values only. Empty mapping
// when the chain carries none.
Json recorded_credentials(const Json& chain);

}  // namespace vexlorin::_signon_settings_emit::detail
