#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlorin::brace_scanner {

// Java source text is handled decoded, one char32_t per code point, so every offset taken or
// returned here is a code-point index into the text at hand. A miss is -1.
using JavaText = std::u32string;
using JavaTextView = std::u32string_view;

// Lazy top-down walk over the Java source files of a repository (see iter_java_files).
class JavaFileWalk {
public:
    JavaFileWalk(std::filesystem::path root, std::optional<std::vector<std::string>> module_roots);
    // The next absolute path of a ".java" file, or nullopt when the walk is over.
    std::optional<std::filesystem::path> next();
    // Drains the rest of the walk.
    std::vector<std::filesystem::path> collect();

private:
    void start();
    bool enter_next_directory();
    bool is_inside_root(const std::filesystem::path& link) const;

    std::filesystem::path root_;
    std::filesystem::path resolved_root_;
    std::optional<std::vector<std::string>> module_roots_;
    bool started_ = false;
    std::vector<std::filesystem::path> bases_;
    std::size_t next_base_ = 0;
    std::vector<std::filesystem::path> pending_dirs_;   // stack, next directory at the back
    std::vector<std::filesystem::path> pending_files_;  // files of the current directory
    std::size_t next_file_ = 0;
};

// Java files below `root` (or below each of `module_roots` joined to it), build, IDE,
// version-control and test directories pruned, links to existing files outside the resolved
// root left out; nothing is listed until the first next().
JavaFileWalk iter_java_files(const std::filesystem::path& root,
                             const std::optional<std::vector<std::string>>& module_roots = std::nullopt);

// Reads a source file as bytes and decodes it strictly as UTF-8, else GBK, else Latin-1; a
// byte-order mark stays as U+FEFF. Throws FileError when the file cannot be read.
JavaText read_text(const std::filesystem::path& path);

// `text` without its line and block comments; literals are copied as they are.
JavaText strip_comments(JavaTextView text);

// 1-based line in `raw` of the character at `stripped_offset` of strip_comments(raw); past
// the end, the last line.
std::size_t source_line(JavaTextView raw, std::size_t stripped_offset);

// The name of the first package declaration at the start of a line, or "".
std::string find_package(JavaTextView text);

// Offset of the double quote closing the string literal opened at `start`; the last offset
// of `text` when it is not closed.
std::ptrdiff_t _string_end(JavaTextView text, std::ptrdiff_t start);
// The same for a character literal opened by the apostrophe at `start`.
std::ptrdiff_t _char_end(JavaTextView text, std::ptrdiff_t start);

// Decoded value (UTF-8) of the string literal at `start` and the offset just past it (the
// text's length when it is not closed). Throws InvalidInput when no double quote is at `start`.
std::pair<std::string, std::ptrdiff_t> parse_string_literal(JavaTextView text, std::ptrdiff_t start = 0);

// Offset of the bracket closing the "(", "{" or "[" at `open_at`, literals skipped; -1 if none.
std::ptrdiff_t find_balanced(JavaTextView text, std::ptrdiff_t open_at);

// One annotation found in a text.
struct AnnotationOccurrence {
    std::string simple_name;  // last segment of the dotted name
    JavaText raw_args;        // between the parentheses, as written; empty without them
    std::ptrdiff_t start = 0; // offset of the "@"
    std::ptrdiff_t end = 0;   // one past ")" or past the name
    bool operator==(const AnnotationOccurrence&) const = default;
};

// Argument key to raw value, keys in order of first appearance; positional under "value".
class ArgumentMap {
public:
    void set(const std::string& key, JavaText value);
    // The raw value under `key`, or nullopt.
    std::optional<JavaText> get(std::string_view key) const;
    bool contains(std::string_view key) const { return get(key).has_value(); }
    const std::vector<std::pair<std::string, JavaText>>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool operator==(const ArgumentMap&) const = default;

private:
    std::vector<std::pair<std::string, JavaText>> entries_;
};

// Annotations of `text` in the order of their "@"; with `names`, only those simple names.
std::vector<AnnotationOccurrence> find_annotations(JavaTextView text,
                                                   const std::optional<std::vector<std::string>>& names = std::nullopt);
// An argument list split at its top-level commas, each part trimmed.
std::vector<JavaText> split_annotation_args(JavaTextView args);
// (key, value) of one `key = value` argument, or nullopt when it is positional.
std::optional<std::pair<std::string, JavaText>> _split_assignment(JavaTextView part);
// The keyed raw values of an argument list.
ArgumentMap parse_annotation_args(JavaTextView args);
// The text of a raw value that is exactly one string literal, else nullopt.
std::optional<std::string> decode_string_value(JavaTextView raw);
// The raw elements of an array value "{...}", else nullopt.
std::optional<std::vector<JavaText>> decode_array_value(JavaTextView raw);
// One past the annotation whose "@" is at `at`: its dotted name and its argument list.
std::size_t _annotation_end(JavaTextView text, std::size_t at);
// `text` with every annotation replaced by one space.
JavaText strip_annotations(JavaTextView text);

// Head of a type declaration.
struct ClassDecl {
    std::string kind;  // "class", "interface", "enum", "@interface" or "record"
    std::string name;
    JavaText extends;
    JavaText implements;
    std::ptrdiff_t body_open = 0;
    std::ptrdiff_t body_close = 0;
    JavaText components;  // of a record: the text between its parentheses, trimmed
    bool operator==(const ClassDecl&) const = default;
};

// Simple class name of a reference such as "Outer.Inner.class", else nullopt.
std::optional<std::string> parse_class_ref(JavaTextView raw);
// The first type declaration of comment-free `text` with its body braces, else nullopt. Words
// inside string and character literals and annotation arguments are never taken for a head.
std::optional<ClassDecl> find_class_decl(JavaTextView text);
// find_class_decl over the suffixes of one text. `text` must outlive it.
class ClassDeclFinder {
public:
    explicit ClassDeclFinder(JavaTextView text);
    ~ClassDeclFinder();
    ClassDeclFinder(const ClassDeclFinder&) = delete;
    ClassDeclFinder& operator=(const ClassDeclFinder&) = delete;
    // find_class_decl(text.substr(from)), offsets counted in the whole text.
    std::optional<ClassDecl> find_from(std::ptrdiff_t from);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
// Type declarations written as members of a type body: heads at brace depth 0 of `body`, outside
// literals and annotation arguments, in order; offsets into `body`.
std::vector<ClassDecl> _member_type_decls(JavaTextView body);
// Offset of the "{" opening a type body at or after `start`, generics and literals skipped.
std::ptrdiff_t _find_class_body_open(JavaTextView text, std::ptrdiff_t start);
// (extends clause, implements clause) of the text between a type's name and its body.
std::pair<JavaText, JavaText> _split_extends_implements(JavaTextView rest);

// UTF-8 form of Java text (for names and messages); a lone surrogate becomes U+FFFD.
std::string to_utf8(JavaTextView text);
// Java text of UTF-8 `text`.
JavaText from_utf8(std::string_view text);

}  // namespace vexlorin::brace_scanner
