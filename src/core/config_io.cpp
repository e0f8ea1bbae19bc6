/*
 * Loads one YAML document into a Json value straight from libyaml's events, without building a
 * separate node tree. Loader pulls events through Parser; a start event pushes a Frame, finish
 * attaches each completed node to the top Frame, and an end event turns that Frame into a node for
 * its own parent, until the root comes back to load. Anchored nodes are copied aside once
 * complete, and an alias yields a copy of them. Failures in the document are reported through fail
 * with a name, line and column.
 */
#include "core/config_io.hpp"

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json_text.hpp"
#include "core/utf8.hpp"
#include "core/yaml_resolver.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vexlorin::config_io {
namespace {

using yaml_resolver::Tag;

// Deeper documents are refused rather than risking the stack of later recursive consumers.
constexpr std::size_t MAX_NEST_DEPTH = 1000;
// Aliases copy their anchored value; this bounds "billion laughs" expansion.
constexpr std::size_t MAX_ALIAS_NODES = 1u << 20;

constexpr std::string_view TAG_PREFIX = "tag:yaml.org,2002:";

struct Mark {
    std::size_t line = 0;    // 0-based, as libyaml counts
    std::size_t column = 0;  // 0-based, in code points
};

Mark to_mark(const yaml_mark_t& m) { return {m.line, m.column}; }

enum class NodeKind { scalar, sequence, mapping };

std::string_view kind_name(NodeKind kind) {
    switch (kind) {
        case NodeKind::scalar: return "scalar";
        case NodeKind::sequence: return "sequence";
        case NodeKind::mapping: return "mapping";
    }
    return "scalar";
}

// One finished node: its value and what the mapping constructor needs to know about it.
struct Node {
    Json value;
    NodeKind kind = NodeKind::scalar;
    Mark mark;
    bool is_merge_key = false;  // plain "<<" or !!merge
    std::size_t count = 1;      // nodes inside, for the alias expansion bound
};

// A sequence or mapping whose end event has not come yet. Its children collect in items or pairs
// according to kind, and it lives on the Loader's stack.
struct Frame {
    NodeKind kind = NodeKind::sequence;
    Mark mark;
    std::string anchor;
    Json items = Json::array();                   // sequence items
    std::vector<std::pair<Node, Node>> pairs;     // mapping pairs in document order
    // Filled between a mapping's key and its value. Whether it is empty decides if the next node
    // is a key, which changes how "<<" and "=" are read.
    std::optional<Node> pending_key;
    // Starts at 1 for the collection itself; finish adds the count of each child.
    std::size_t count = 1;
};

// RAII owner of a libyaml parser and its current event.
class Parser {
public:
    // libyaml keeps a pointer to the input and does not copy it, so the text must outlive the
    // parser.
    explicit Parser(std::string_view text) {
        if (!yaml_parser_initialize(&parser_)) throw Error("YAML parser: out of memory");
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    }
    ~Parser() {
        if (has_event_) yaml_event_delete(&event_);
        yaml_parser_delete(&parser_);
    }
    // A copy would make two destructors free the same libyaml buffers.
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Parses the next event; false when libyaml reported an error.
    bool next() {
        // The previous event's memory goes away here, so strings taken from event() must be copied
        // before the next call.
        if (has_event_) yaml_event_delete(&event_);
        has_event_ = yaml_parser_parse(&parser_, &event_) != 0;
        return has_event_;
    }
    const yaml_event_t& event() const { return event_; }
    const yaml_parser_t& state() const { return parser_; }

private:
    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool has_event_ = false;
};

// Works for one text and one call of load, since the event stream is consumed and the anchor
// tables are not reset.
class Loader {
public:
    Loader(std::string_view text, std::string_view name) : text_(text), name_(name), parser_(text) {}

    // The single document's value, nullopt for a stream without documents.
    std::optional<Json> load() {
        expect(YAML_STREAM_START_EVENT);
        pull();
        if (parser_.event().type == YAML_STREAM_END_EVENT) return std::nullopt;
        // DOCUMENT-START; its content follows.
        std::optional<Node> root;
        while (true) {
            pull();
            const yaml_event_t& ev = parser_.event();
            if (ev.type == YAML_DOCUMENT_END_EVENT) break;
            // Nodes inside a collection return nothing here because finish hands them to their
            // parent; only the root comes back.
            if (auto done = handle(ev)) root = std::move(done);
        }
        pull();
        if (parser_.event().type != YAML_STREAM_END_EVENT) {
            fail(to_mark(parser_.event().start_mark),
                 "expected a single document in the stream, but found another document",
                 "ComposerError");
        }
        return root ? std::move(root->value) : Json();
    }

private:
    [[noreturn]] void fail(Mark mark, std::string_view problem,
                           std::string_view kind = "ConstructorError") const {
        throw YamlError(fmt::format("{}:{}:{}: {}", name_, mark.line + 1, mark.column + 1, problem),
                        kind, mark.line + 1, mark.column + 1);
    }

    [[noreturn]] void fail_parser() const {
        const yaml_parser_t& p = parser_.state();
        if (p.error == YAML_MEMORY_ERROR) throw Error(fmt::format("{}: out of memory", name_));
        const std::string problem = p.problem ? p.problem : "invalid YAML";
        // A reader error comes with a byte offset instead of a line and column, so the position is
        // counted from the text.
        if (p.error == YAML_READER_ERROR) {
            fail(mark_at_offset(p.problem_offset), problem, "ReaderError");
        }
        std::string message = problem;
        if (p.context) {
            message += fmt::format(" ({} at line {}, column {})", p.context, p.context_mark.line + 1,
                                   p.context_mark.column + 1);
        }
        const std::string_view kind = p.error == YAML_SCANNER_ERROR  ? "ScannerError"
                                      : p.error == YAML_PARSER_ERROR ? "ParserError"
                                                                     : "ComposerError";
        fail(to_mark(p.problem_mark), message, kind);
    }

    Mark mark_at_offset(std::size_t offset) const {
        Mark mark;
        for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
            const auto c = static_cast<unsigned char>(text_[i]);
            if (c == '\n') {
                ++mark.line;
                mark.column = 0;
            } else if ((c & 0xC0) != 0x80) {
                ++mark.column;
            }
        }
        return mark;
    }

    void pull() {
        if (!parser_.next()) fail_parser();
    }

    void expect(yaml_event_type_t type) {
        pull();
        if (parser_.event().type != type) fail(to_mark(parser_.event().start_mark), "unexpected event");
    }

    // A missing tag or anchor is a null pointer in the event; the rest of the loader sees it as an
    // empty string.
    static std::string text_of(const yaml_char_t* s) {
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    }

    // Handles one event inside the document; returns the root node once it is complete.
    std::optional<Node> handle(const yaml_event_t& ev) {
        const Mark mark = to_mark(ev.start_mark);
        switch (ev.type) {
            case YAML_SCALAR_EVENT: {
                const auto& s = ev.data.scalar;
                // The explicit length keeps a scalar whole even when it contains a zero byte.
                Node node = scalar_node(
                    std::string_view(reinterpret_cast<const char*>(s.value), s.length),
                    text_of(s.tag), s.plain_implicit != 0, mark);
                node.mark = mark;
                // Must come before finish, which moves the node into its parent.
                remember(text_of(s.anchor), node, mark);
                return finish(std::move(node));
            }
            case YAML_ALIAS_EVENT: return finish(alias_node(text_of(ev.data.alias.anchor), mark));
            case YAML_SEQUENCE_START_EVENT:
                open(NodeKind::sequence, text_of(ev.data.sequence_start.tag),
                     text_of(ev.data.sequence_start.anchor), mark);
                return std::nullopt;
            case YAML_MAPPING_START_EVENT:
                open(NodeKind::mapping, text_of(ev.data.mapping_start.tag),
                     text_of(ev.data.mapping_start.anchor), mark);
                return std::nullopt;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                // The frame is popped before finish runs, so the finished collection attaches to
                // its parent and not to itself.
                Frame frame = std::move(stack_.back());
                stack_.pop_back();
                Node node;
                node.kind = frame.kind;
                node.mark = frame.mark;
                node.count = frame.count;
                node.value = frame.kind == NodeKind::sequence ? std::move(frame.items)
                                                              : build_mapping(frame);
                // From here the anchor counts as complete and aliases may use it. A collection
                // without an anchor erases the empty name, which does nothing.
                in_progress_.erase(frame.anchor);
                remember(frame.anchor, node, frame.mark);
                return finish(std::move(node));
            }
            default: break;
        }
        fail(mark, "unexpected event");
    }

    void open(NodeKind kind, const std::string& tag, const std::string& anchor, Mark mark) {
        const std::string expected = kind == NodeKind::sequence ? "tag:yaml.org,2002:seq"
                                                                : "tag:yaml.org,2002:map";
        // A collection accepts no tag, "!" or its own standard tag. A scalar tag such as !!int on
        // a sequence is reported as a kind mismatch, while an unknown tag, !!merge or !!value is
        // reported as having no constructor.
        if (!tag.empty() && tag != "!" && tag != expected) {
            const Tag scalar_tag = scalar_tag_of(tag);
            if (scalar_tag == Tag::merge || scalar_tag == Tag::value || !is_known_scalar_tag(tag)) {
                fail(mark, fmt::format("could not determine a constructor for the tag '{}'", tag));
            }
            fail(mark, fmt::format("expected a scalar node, but found {}", kind_name(kind)));
        }
        // Tested before the push, so 1000 open collections are accepted and the next one is
        // refused.
        if (stack_.size() >= MAX_NEST_DEPTH) {
            fail(mark, fmt::format("nesting deeper than {} levels", MAX_NEST_DEPTH), "ComposerError");
        }
        if (!anchor.empty()) {
            // The name is claimed when the collection opens, so neither a nested node can reuse it
            // nor an alias inside refer to it.
            check_new_anchor(anchor, mark);
            in_progress_.insert(anchor);
        }
        Frame frame;
        frame.kind = kind;
        frame.mark = mark;
        frame.anchor = anchor;
        stack_.push_back(std::move(frame));
    }

    // An anchor name can be defined once per document, whether its first use is finished or still
    // open.
    void check_new_anchor(const std::string& anchor, Mark mark) const {
        if (anchors_.count(anchor) != 0 || in_progress_.count(anchor) != 0) {
            fail(mark, fmt::format("found duplicate anchor '{}'", anchor), "ComposerError");
        }
    }

    void remember(const std::string& anchor, const Node& node, Mark mark) {
        if (anchor.empty()) return;
        // Collections had this check in open, so only scalars need it here.
        if (node.kind == NodeKind::scalar) check_new_anchor(anchor, mark);
        if (node.is_merge_key) merge_anchors_.insert(anchor);
        Node copy = node;
        // The merge meaning is kept in merge_anchors_ instead, and alias_node puts it back only
        // where the alias stands as a mapping key.
        copy.is_merge_key = false;
        anchors_.insert_or_assign(anchor, std::move(copy));
    }

    Node alias_node(const std::string& anchor, Mark mark) {
        // An open collection is not in anchors_ yet, so without this test a self-reference would
        // be reported as an undefined alias.
        if (in_progress_.count(anchor) != 0) {
            fail(mark, fmt::format("recursive alias '{}' cannot be loaded", anchor), "ComposerError");
        }
        const auto found = anchors_.find(anchor);
        if (found == anchors_.end()) {
            fail(mark, fmt::format("found undefined alias '{}'", anchor), "ComposerError");
        }
        // The total is raised and tested before the copy is made. A list of ten scalars counts 11,
        // a list of ten aliases to it adds 110 and itself counts 111, so nested aliases reach the
        // limit quickly.
        alias_nodes_ += found->second.count;
        if (alias_nodes_ > MAX_ALIAS_NODES) fail(mark, "too many alias expansions", "ComposerError");
        Node node = found->second;
        // Errors about the copy should point at the alias, not at the anchored original.
        node.mark = mark;
        // An aliased "<<" keeps its merge meaning, as the shared node does in PyYAML.
        if (merge_anchors_.count(anchor) != 0) {
            const bool is_key = !stack_.empty() && stack_.back().kind == NodeKind::mapping &&
                                !stack_.back().pending_key;
            if (!is_key) {
                fail(mark, fmt::format("could not determine a constructor for the tag '{}merge'",
                                       TAG_PREFIX));
            }
            node.is_merge_key = true;
        }
        return node;
    }

    static bool is_known_scalar_tag(const std::string& tag) {
        static const char* const known[] = {"str", "int", "float", "bool", "null", "timestamp",
                                            "merge", "value"};
        if (!tag.starts_with(TAG_PREFIX)) return false;
        const std::string_view suffix = std::string_view(tag).substr(TAG_PREFIX.size());
        for (const char* k : known) {
            if (suffix == k) return true;
        }
        return false;
    }

    // Unknown tags also fall through to str, so callers use is_known_scalar_tag to tell them from
    // a real !!str.
    static Tag scalar_tag_of(const std::string& tag) {
        const std::string_view suffix =
            tag.starts_with(TAG_PREFIX) ? std::string_view(tag).substr(TAG_PREFIX.size()) : "";
        if (suffix == "int") return Tag::integer;
        if (suffix == "float") return Tag::floating;
        if (suffix == "bool") return Tag::boolean;
        if (suffix == "null") return Tag::null;
        if (suffix == "timestamp") return Tag::timestamp;
        if (suffix == "merge") return Tag::merge;
        if (suffix == "value") return Tag::value;
        return Tag::str;
    }

    Node scalar_node(std::string_view value, const std::string& tag, bool plain_implicit, Mark mark) {
        Tag resolved = Tag::str;
        if (tag.empty() || tag == "!") {
            // Only plain text is resolved by its content, so an unquoted 12 can become a number
            // while a quoted "12" stays a string.
            resolved = plain_implicit ? yaml_resolver::resolve_plain(value) : Tag::str;
        } else if (tag == "tag:yaml.org,2002:map" || tag == "tag:yaml.org,2002:seq") {
            fail(mark, fmt::format("expected a {} node, but found scalar",
                                   tag.ends_with("map") ? "mapping" : "sequence"));
        } else if (is_known_scalar_tag(tag)) {
            resolved = scalar_tag_of(tag);
        } else {
            fail(mark, fmt::format("could not determine a constructor for the tag '{}'", tag));
        }
        // Has to be worked out before finish, because finish fills or clears the pending key.
        const bool is_key = !stack_.empty() && stack_.back().kind == NodeKind::mapping &&
                            !stack_.back().pending_key;
        Node node;
        node.mark = mark;
        // Returning here keeps the key for build_mapping to expand. A merge tag anywhere else
        // reaches the switch below and fails.
        if (is_key && resolved == Tag::merge) {
            node.is_merge_key = true;
            node.value = std::string(value);
            return node;
        }
        // A value tag on a key is read as ordinary text; in any other place it is an error.
        if (is_key && resolved == Tag::value) resolved = Tag::str;
        try {
            switch (resolved) {
                case Tag::str:
                // Timestamps stay as the text written in the document, since JSON has no date
                // type.
                case Tag::timestamp: node.value = std::string(value); break;
                case Tag::null: node.value = nullptr; break;
                case Tag::boolean: node.value = yaml_resolver::construct_bool(value); break;
                case Tag::integer: node.value = yaml_resolver::construct_int(value); break;
                case Tag::floating: node.value = yaml_resolver::construct_float(value); break;
                case Tag::merge:
                case Tag::value:
                    fail(mark, fmt::format("could not determine a constructor for the tag '{}{}'",
                                           TAG_PREFIX, resolved == Tag::merge ? "merge" : "value"));
            }
        } catch (const InvalidInput& e) {
            // Errors raised by fail inside the try already start with the name and position and
            // pass through unchanged; messages from the construct functions get both added here.
            if (std::string_view(e.what()).starts_with(name_)) throw;
            fail(mark, e.what());
        }
        return node;
    }

    // Adds a finished node to its parent; returns it when it is the document root.
    std::optional<Node> finish(Node node) {
        if (stack_.empty()) return node;
        Frame& parent = stack_.back();
        // Counts add up toward the root, so an anchored collection knows its full size, including
        // aliases already expanded inside it.
        parent.count += node.count;
        if (parent.kind == NodeKind::sequence) {
            parent.items.push_back(std::move(node.value));
        } else if (!parent.pending_key) {
            parent.pending_key = std::move(node);
        } else {
            // The second node of a pair completes it, and clearing the pending key makes the next
            // node a key again.
            parent.pairs.emplace_back(std::move(*parent.pending_key), std::move(node));
            parent.pending_key.reset();
        }
        return std::nullopt;
    }

    // Python's dict key for a scalar, as json.dumps writes it.
    std::string key_text(const Node& key) const {
        const Json& k = key.value;
        if (k.is_object() || k.is_array()) {
            fail(key.mark, "found unhashable key");
        }
        if (k.is_string()) return k.get<std::string>();
        // Non-string scalars become text, so the keys 1 and "1" end up the same and the later
        // one's value wins.
        return json_text::dumps_ascii(k);
    }

    // PyYAML's flatten_mapping + construct_mapping: merged pairs first, then the mapping's
    // own; a later duplicate replaces the value and keeps the first position.
    Json build_mapping(const Frame& frame) const {
        // Both lists point at values inside the frame, which must stay unchanged until the result
        // has been copied out at the end.
        std::vector<std::pair<std::string, const Json*>> merged;
        std::vector<std::pair<std::string, const Json*>> own;
        for (const auto& [key, value] : frame.pairs) {
            if (!key.is_merge_key) {
                own.emplace_back(key_text(key), &value.value);
                continue;
            }
            if (value.kind == NodeKind::mapping) {
                for (const auto& [k, v] : value.value.items()) merged.emplace_back(k, &v);
            } else if (value.kind == NodeKind::sequence) {
                std::vector<std::pair<std::string, const Json*>> sub;
                // Later writes win, so the list is walked backwards to give its earlier mappings
                // priority: merging [{a: 1}, {a: 2}] writes 2, then 1, and leaves a as 1.
                for (auto it = value.value.rbegin(); it != value.value.rend(); ++it) {
                    if (!it->is_object()) {
                        fail(value.mark, fmt::format("expected a mapping for merging, but found {}",
                                                     it->is_array() ? "sequence" : "scalar"));
                    }
                    for (const auto& [k, v] : it->items()) merged.emplace_back(k, &v);
                }
            } else {
                fail(value.mark,
                     "expected a mapping or list of mappings for merging, but found scalar");
            }
        }
        Json out = Json::object();
        // Merged pairs are written first so that the mapping's own keys override them wherever
        // "<<" stands: {a: 2, <<: {a: 1}} gives 2.
        for (const auto* list : {&merged, &own}) {
            for (const auto& [k, v] : *list) out[k] = *v;
        }
        return out;
    }

    // A view of the caller's text, read again when a byte offset has to be turned into a line and
    // column.
    std::string_view text_;
    std::string name_;
    Parser parser_;
    std::vector<Frame> stack_;
    // Holds finished nodes only; names of collections still open are in in_progress_, and a name
    // is not in both.
    std::map<std::string, Node> anchors_;
    std::set<std::string> in_progress_;
    std::set<std::string> merge_anchors_;
    // Runs over the whole document, so many small aliases count against the limit just as one
    // large one does.
    std::size_t alias_nodes_ = 0;
};

}  // namespace

Json load_yaml_text(std::string_view text, std::string_view name,
                    const std::optional<Json>& default_value) {
    // Checked up front so the error can name the exact byte and later steps can rely on valid
    // UTF-8.
    if (const auto bad = utf8::first_invalid(text)) {
        throw InvalidInput(fmt::format("{}: invalid UTF-8 at byte {}", name, *bad));
    }
    std::optional<Json> value = Loader(text, name).load();
    // A stream without documents and a document that is just null are treated alike: both give the
    // default, or an empty object when none was passed.
    if (!value || value->is_null()) return default_value ? *default_value : Json::object();
    return std::move(*value);
}

// The path doubles as the name, so errors read as path, line and column.
Json load_yaml(const std::filesystem::path& path, const std::optional<Json>& default_value) {
    return load_yaml_text(files::read_text_file(path), path.string(), default_value);
}

}  // namespace vexlorin::config_io
