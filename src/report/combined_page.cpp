#include "report/combined_page.hpp"

#include "core/json_text.hpp"
#include "core/markup.hpp"
#include "core/pyvalue.hpp"
#include "core/url.hpp"

namespace vexlorin::combined_page {

const std::string_view _CSS = R"css(
*{box-sizing:border-box}
body{margin:0;background:#f5f6f8;color:#1f2328;font:14px/1.55 -apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Helvetica Neue",Arial,"PingFang SC","Hiragino Sans GB","Microsoft YaHei","Noto Sans CJK SC",sans-serif}
.wrap{max-width:1200px;margin:0 auto;padding:24px 20px 48px}
h1{margin:0 0 6px;font-size:22px;font-weight:600}
h2{margin:28px 0 10px;font-size:17px;font-weight:600}
.meta{color:#6b7280;font-size:12px}
.cards{display:flex;flex-wrap:wrap;gap:12px;margin:16px 0}
.card{background:#fff;border:1px solid #e3e6ea;border-radius:8px;padding:12px 16px;min-width:220px}
.card .title{color:#6b7280;font-size:12px;margin-bottom:4px}
.card .nums{font-size:13px}
.card .nums b{font-size:22px;margin-right:8px}
.ok b{color:#1a7f37}
.bad b{color:#cf222e}
.na b{color:#8c959f}
table{width:100%;border-collapse:separate;border-spacing:0;background:#fff;border:1px solid #e3e6ea;border-radius:8px;overflow:hidden}
th,td{text-align:left;vertical-align:top;padding:8px 10px;border-bottom:1px solid #eef0f2}
tr:last-child td{border-bottom:none}
th{background:#f6f8fa;color:#57606a;font-weight:600;font-size:12px}
.chip{display:inline-block;white-space:nowrap;border-radius:999px;padding:1px 9px;font-size:12px;line-height:18px}
.chip.pass{color:#1a7f37;background:#dafbe1}
.chip.fail{color:#cf222e;background:#ffebe9}
.chip.skip{color:#9a6700;background:#fff8c5}
.chip.none{color:#57606a;background:#eaeef2}
.count{color:#6b7280;font-size:12px;margin-left:6px}
.nodeid{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,"Liberation Mono",monospace;font-size:12.5px}
details{background:#fff;border:1px solid #e3e6ea;border-radius:8px;padding:8px 12px;margin:8px 0}
summary{cursor:pointer;line-height:1.8}
pre{background:#f6f8fa;border-radius:6px;padding:10px 12px;white-space:pre-wrap;word-break:break-word;overflow-x:auto;font-size:12px;margin:8px 0}
.props{color:#6b7280;font-size:12px;margin:2px 0}
.undef{color:#9a6700;font-size:12px;margin-top:2px}
a{color:#0969da;text-decoration:none}
a:hover{text-decoration:underline}
)css";

namespace fs = std::filesystem;

std::string _esc(std::string_view text) { return markup::html_escape(text, true); }

std::string number_text(const Json& value) {
    if (value.is_number_float()) return json_text::float_repr(value.get<double>());
    return pyvalue::str(value);
}

std::optional<std::string> relative_href(const fs::path& target, const fs::path& base_dir) {
    std::error_code ec;
    const fs::path from = fs::absolute(base_dir, ec).lexically_normal();
    if (ec) return std::nullopt;
    const fs::path to = fs::absolute(target, ec).lexically_normal();
    if (ec) return std::nullopt;
    const fs::path relative = to.lexically_relative(from);
    if (relative.empty()) return std::nullopt;
    // Percent-encoded, so no part of a file name can read as a scheme, a query or markup.
    return url::quote(relative.generic_string(), "/");
}

}  // namespace vexlorin::combined_page
