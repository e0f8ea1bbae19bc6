/*
 * Turns one recorded call into the words a step shows: a label, a readable target, a value and,
 * for a failed call, an error message. _humanize picks the label by method name, shortens the
 * selector piece by piece, then reads the value from the parameters that belong to that method.
 * Values typed by fill pass through a masking step that looks at the selector's words. Parameters
 * are read leniently: a missing key or an unexpected shape gives an empty or plainly printed text
 * instead of an error.
 */
#include "report/timeline_reader.hpp"

#include "core/json_text.hpp"
#include "core/pyvalue.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace vexlorin::timeline_reader {
namespace {

// The array size is fixed at 15, so it has to grow with each new pair. A method without a pair
// keeps its own name as the label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> _LABELS = {{
    {"goto", "打开"},
    {"fill", "填写"},
    {"press", "按键"},
    {"click", "点击"},
    {"dblclick", "双击"},
    {"check", "勾选"},
    {"uncheck", "取消勾选"},
    {"selectOption", "选择"},
    {"setInputFiles", "上传"},
    {"hover", "悬停"},
    {"focus", "聚焦"},
    {"tap", "点按"},
    {"expect", "断言"},
    {"queryCount", "计数"},
    {"waitForSelector", "等待元素"},
}};

// The lazy value group runs on to a quote that is followed by an optional i or s flag and the
// closing bracket, so quotes inside the value stay in it.
const regex::Regex& re_attr() {
    static const regex::Regex re(R"re(internal:attr=\[(\w+)="(.*?)"[is]?\])re");
    return re;
}
const regex::Regex& re_testid() {
    static const regex::Regex re(R"re(internal:testid=\[[\w-]+="(.*?)"[is]?\])re");
    return re;
}
// The name part is optional, so group 2 can be unset for a bare role.
const regex::Regex& re_role() {
    static const regex::Regex re(R"re(internal:role=([\w-]+)(?:\[name="(.*?)"[is]?\])?)re");
    return re;
}
const regex::Regex& re_hastext() {
    static const regex::Regex re(R"re(internal:(?:has-)?text="(.*?)"[is]?)re");
    return re;
}
const regex::Regex& re_nth() {
    static const regex::Regex re(R"re(nth=(\d+))re");
    return re;
}

// Gives _extract_error an lvalue to bind to, so both arms of its conditional are references and no
// temporary is made.
const Json& null_value() {
    static const Json null = nullptr;
    return null;
}

// params[key]: a missing key reads as "", a present null stays null.
Json param(const Json& params, std::string_view key) {
    const auto found = params.find(key);
    return found == params.end() ? Json("") : *found;
}

// Rewrites one piece between ">>" marks; the first pattern that matches decides, and a piece no
// pattern knows is returned unchanged. For example, internal:attr=[placeholder="Name"i] becomes
// placeholder="Name".
std::string selector_part(const std::string& piece) {
    if (const auto m = re_attr().match(piece)) {
        return m->group_or_empty(1) + "=\"" + m->group_or_empty(2) + "\"";
    }
    if (const auto m = re_testid().match(piece)) return "testid=\"" + m->group_or_empty(1) + "\"";
    if (const auto m = re_role().match(piece)) {
        std::string part = "role=" + m->group_or_empty(1);
        // An unset name and an empty one both leave just the role, as in role=button.
        if (const auto name = m->group(2); name && !name->empty()) part += " \"" + *name + "\"";
        return part;
    }
    if (const auto m = re_hastext().match(piece)) return "text=\"" + m->group_or_empty(1) + "\"";
    // The whole piece has to be nth=N, so longer text containing it is not cut down to a number.
    if (const auto m = re_nth().fullmatch(piece)) return "#" + m->group_or_empty(1);
    return piece;
}

// Newer traces name the chosen options as [{"valueOrLabel": "blue"}] instead of "values".
std::string option_names(const Json& options) {
    if (!options.is_array() || options.empty()) return "";
    Json names = Json::array();
    for (const Json& option : options) {
        if (!option.is_object()) {
            names.push_back(option);
            continue;
        }
        Json name = nullptr;
        // The first key with a non-empty value names the option; the order of this list is the
        // preference.
        for (const char* key : {"valueOrLabel", "value", "label", "index"}) {
            const auto found = option.find(key);
            if (found != option.end() && !is_empty_value(*found)) {
                name = *found;
                break;
            }
        }
        if (!name.is_null()) names.push_back(name);
    }
    // Without this check, options that yield no name would print as [] instead of as nothing.
    return names.empty() ? "" : display_text(names);
}

// The value typed into a field that the selector names as a password or another secret
// (`#password`, `input[name="api_token"]`, `label "密码"`), masked as the recorded calls mask
// such fields: the pages show what a test filled in, never a credential.
std::string shown_fill_value(std::string_view selector, std::string value) {
    if (value.empty()) return value;
    // Searched in the whole selector, because the word scan below splits on bytes and keeps only
    // letters, digits and three punctuation marks.
    if (selector.find("密码") != std::string_view::npos) return secrets::mask_full(value);
    bool is_sensitive = false;
    std::size_t start = 0;
    // Runs one step past the last character so that a word ending the selector is also tested. In
    // #password the # moves start to 1, and the step at 9 cuts out the eight letters.
    for (std::size_t at = 0; at <= selector.size(); ++at) {
        // The cast matters for UTF-8 bytes: a negative char passed to isalnum is undefined
        // behaviour.
        const bool in_word = at < selector.size() &&
                             (std::isalnum(static_cast<unsigned char>(selector[at])) != 0 || selector[at] == '_' ||
                              selector[at] == '-' || selector[at] == '.');
        if (in_word) continue;
        if (at > start) {
            const std::string_view word = selector.substr(start, at - start);
            if (secrets::is_password_name(word)) return secrets::mask_full(value);
            // Only remembered, not returned, since a later word may still be a password name,
            // which calls for the full mask.
            is_sensitive = is_sensitive || secrets::is_sensitive_name(word);
        }
        start = at + 1;
    }
    return is_sensitive ? secrets::mask(value) : value;
}

}  // namespace

std::string display_text(const Json& value) { return pyvalue::str(value); }

bool is_empty_value(const Json& value) { return !pyvalue::truthy(value); }

std::string _humanize_selector(std::string_view selector) {
    if (selector.empty()) return "";
    std::vector<std::string> parts;
    // Empty pieces are dropped, so a leading or doubled ">>" leaves no extra space in the joined
    // text.
    for (const std::string& raw : text::split(selector, ">>")) {
        const std::string piece = text::strip(raw);
        if (!piece.empty()) parts.push_back(selector_part(piece));
    }
    return text::join(parts, " ");
}

// Tries the expected texts, then the number, then the value. Presence decides, not emptiness, so
// an expectedNumber of 0 is shown as 0. Texts [{"string": "a"}, {"string": "b"}] give a, b.
std::string _expected_text(const Json& params) {
    if (!params.is_object()) return "";
    const auto expected = params.find("expectedText");
    if (expected != params.end() && expected->is_array()) {
        std::vector<std::string> items;
        for (const Json& item : *expected) {
            const bool has_string = item.is_object() && item.contains("string");
            items.push_back(display_text(has_string ? item.at("string") : item));
        }
        return text::join(items, ", ");
    }
    if (const auto number = params.find("expectedNumber"); number != params.end()) return display_text(*number);
    if (const auto value = params.find("expectedValue"); value != params.end()) return display_text(*value);
    return "";
}

StepWording _humanize(std::string_view method, const Json& params_in) {
    // Static because params may refer to it for the rest of the call.
    static const Json empty_mapping = Json::object();
    const Json& params = params_in.is_object() ? params_in : empty_mapping;
    StepWording wording;
    wording.label = std::string(method);
    for (const auto& [name, label] : _LABELS) {
        if (name == method) wording.label = std::string(label);
    }
    // Returns early: the target of goto is its url, and no selector is read.
    if (method == "goto") {
        wording.target = display_text(param(params, "url"));
        return wording;
    }
    const std::string selector = display_text(param(params, "selector"));
    wording.target = _humanize_selector(selector);
    if (method == "fill") {
        // Gets the raw selector, because the readable form drops some names, such as the attribute
        // name of a test id.
        wording.value = shown_fill_value(selector, display_text(param(params, "value")));
    } else if (method == "press") {
        wording.value = display_text(param(params, "key"));
    } else if (method == "selectOption") {
        // The three forms are tried in turn; a missing key reads as "" and so falls through to the
        // next.
        const Json values = param(params, "values");
        const Json value = param(params, "value");
        if (!is_empty_value(values)) {
            wording.value = display_text(values);
        } else if (!is_empty_value(value)) {
            wording.value = display_text(value);
        } else {
            wording.value = option_names(param(params, "options"));
        }
    } else if (method == "expect") {
        std::string expression = display_text(param(params, "expression"));
        if (!is_empty_value(param(params, "isNot"))) expression = "not " + expression;
        // Stripping removes the trailing space left when there is no expression.
        wording.label = text::strip(wording.label + " " + expression);
        wording.value = _expected_text(params);
    }
    return wording;
}

std::string _extract_error(const Json& after) {
    if (!after.is_object()) return "";
    const auto found = after.find("error");
    const Json& err = found == after.end() ? null_value() : *found;
    if (is_empty_value(err)) return "";
    if (err.is_string()) return err.get<std::string>();
    if (!err.is_object()) return display_text(err);
    const auto inner_found = err.find("error");
    // The message may sit one level deeper: {"error": {"error": {"message": "Timeout"}}} gives
    // Timeout. If the inner error is not an object, the outer one is searched.
    const Json& holder = inner_found != err.end() && inner_found->is_object() ? *inner_found : err;
    for (const char* key : {"message", "name"}) {
        const auto part = holder.find(key);
        if (part != holder.end() && !is_empty_value(*part)) return display_text(*part);
    }
    // With neither a message nor a name, the whole object is printed, so the failure still shows
    // some text.
    return display_text(holder);
}

}  // namespace vexlorin::timeline_reader
