/*
 * Records a call as one JSON line, then plays back the failure, result or exit status configured
 * through environment settings.
 */
#include "api/test_echo.hpp"

#include "core/errors.hpp"
#include "core/pyvalue.hpp"
#include "core/settings.hpp"

#include <ostream>

namespace vexlorin::test_echo {

bool is_active() { return settings::env("VEXLORIN_TEST_ECHO_ENTRY") == "1"; }

Json echo(std::string_view entry, const Json& args, std::ostream& out) {
    out << json_text::dumps_line(Json{{"entry", entry}, {"args", args}}) << "\n" << std::flush;
    const std::string raise = settings::env("VEXLORIN_TEST_ECHO_RAISE").value_or("");
    // The "=" belongs to the match, so a setting for "run_all=" leaves the entry "run" alone. The
    // JSON line is flushed earlier, so the call is on record even when this throws.
    const std::string prefix = std::string(entry) + "=";
    if (raise.rfind(prefix, 0) == 0) throw InvalidInput(raise.substr(prefix.size()));
    const auto results = json_text::try_loads(settings::env("VEXLORIN_TEST_ECHO_RESULT").value_or("{}"));
    if (!results || !results->is_object() || !results->contains(entry)) return nullptr;
    return results->at(std::string(entry));
}

int status() {
    const auto text = settings::env("VEXLORIN_TEST_ECHO_STATUS");
    const auto number = text ? pyvalue::parse_int(*text) : std::nullopt;
    return number ? static_cast<int>(*number) : 0;
}

}  // namespace vexlorin::test_echo
