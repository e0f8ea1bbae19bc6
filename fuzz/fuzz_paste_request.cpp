// Fuzzes the pasted-request reader: any text either parses into a request or raises
// InvalidInput; then the parsed headers go through the auth-material filter.
#include "api/analyzer/signon/paste_login.hpp"
#include "core/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace pl = vexlorin::paste_login;
    try {
        const pl::PastedRequest request = pl::parse_request_text(text);
        (void)pl::filter_auth_material(request.headers, request.cookies);
    } catch (const vexlorin::InvalidInput&) {
    }
    return 0;
}
