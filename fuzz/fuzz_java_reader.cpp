// Fuzzes the Java readers over arbitrary source text: comment stripping, package and
// annotation scanning, type declaration heads, class bodies and field declarations. None may
// crash or read outside the text, whatever the input.
#include "api/enrich/brace_scanner.hpp"
#include "api/enrich/payload_class_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Runs one input through the readers in the order in which they feed each other: the comment-free
// text goes to the scanners, the class head found there leads to the body, and the body to its
// fields. Results are discarded, so a run fails only by crashing, by an escaping exception or by a
// sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace bs = vexlorin::brace_scanner;
    namespace pcr = vexlorin::payload_class_reader;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const bs::JavaText text = bs::strip_comments(bs::from_utf8(raw));
    (void)bs::find_package(text);
    for (const auto& annotation : bs::find_annotations(text)) {
        (void)bs::parse_annotation_args(annotation.raw_args);
        for (const auto& part : bs::split_annotation_args(annotation.raw_args)) (void)bs::decode_string_value(part);
    }
    (void)bs::strip_annotations(text);
    if (const auto decl = bs::find_class_decl(text)) {
        // The declared name is what the body is looked up by; a negative body_open means there is
        // no body to read.
        const pcr::BodySpan span = pcr::_locate_class_body(text, decl->name, std::nullopt);
        if (span.body_open >= 0) {
            const bs::JavaTextView body = pcr::_body_text(text, span);
            for (const auto& field : pcr::_iter_field_decls(body)) {
                // Both offsets count from the start of body, not of text; the prefix is everything
                // in the declaration before the field name.
                const bs::JavaTextView prefix = body.substr(
                    static_cast<std::size_t>(field.decl_start),
                    static_cast<std::size_t>(field.name_start - field.decl_start));
                (void)pcr::_extract_field_type(prefix);
                (void)pcr::_iter_prefix_annotations(prefix);
            }
        }
    }
    // Only the first double quote is tried, which keeps this step to one literal per input.
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(text.size()); ++i) {
        if (text[static_cast<std::size_t>(i)] == U'"') {
            (void)bs::parse_string_literal(text, i);
            break;
        }
    }
    return 0;
}
