#pragma once

#include "api/recorder/db.hpp"
#include "core/json_text.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// How the record commands show sessions and calls: aligned tables and masked call detail.
namespace vexlorin::call_display {

// The values `calls` send under per-session anti-forgery names (secrets::is_session_bound_name):
// request headers, query parameters, body fields at any depth, form fields and cookies; sorted,
// each once, placeholders left out. They are known secrets of the calls' session. `calls` need
// only what they send (db::CallFields::request_side).
std::vector<std::string> session_bound_values(const std::vector<db::ApiCallRow>& calls);
// A call as a JSON mapping in column order, secrets masked: sensitive header values, query and
// body fields under sensitive names, and the same fields inside the two body texts; then each of
// `known_values` wherever it stands (secrets::mask_known_values), such as a nonce in a page.
Json masked_call(const db::ApiCallRow& call, const std::vector<std::string>& known_values = {});
// Body `text` with secrets masked: JSON text holding a sensitive field is written again from its
// masked value, a form body re-encoded with its sensitive values masked; other text unchanged.
std::optional<std::string> masked_body_text(const std::optional<std::string>& text);

// The cell text of an optional field: `text`, or "-" when it is absent or empty.
std::string or_dash(const std::optional<std::string>& text);

// One column of a table: its heading, alignment and cell text.
template <class Item>
struct Column {
    std::string heading;
    bool align_right = false;
    std::function<std::string(const Item&)> cell;
};

// Rows of cells under `headings`, columns padded to their widest cell in terminal columns,
// two blanks apart, trailing blanks trimmed; `align_right[i]` right-aligns column i.
std::string render_table(const std::vector<std::string>& headings, const std::vector<bool>& align_right,
                         const std::vector<std::vector<std::string>>& rows);

// `items` as a table of `columns`.
template <class Item>
std::string render_table(const std::vector<Column<Item>>& columns, const std::vector<Item>& items) {
    std::vector<std::string> headings;
    std::vector<bool> align_right;
    for (const auto& column : columns) {
        headings.push_back(column.heading);
        align_right.push_back(column.align_right);
    }
    std::vector<std::vector<std::string>> rows;
    rows.reserve(items.size());
    for (const auto& item : items) {
        auto& row = rows.emplace_back();
        for (const auto& column : columns) row.push_back(column.cell(item));
    }
    return render_table(headings, align_right, rows);
}

// The URL of a call: scheme, host, path and its query parameters (masked as masked_call does).
std::string call_url(const db::ApiCallRow& call, const std::vector<std::string>& known_values = {});
// Every field of one call as readable text (masked as masked_call does), ending in a line break.
std::string call_detail_text(const db::ApiCallRow& call, const std::vector<std::string>& known_values = {});

}  // namespace vexlorin::call_display
