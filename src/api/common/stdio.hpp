#pragma once

namespace vexlorin::stdio {

// Sets PYTHONIOENCODING=utf-8 and PYTHONUTF8=1 when unset and makes both standard streams
// write UTF-8; never fails.
void configure_utf8_stdio();

}  // namespace vexlorin::stdio
