/*
 * Parses JSON recursively with one cursor, pos_, into a string_view. value() dispatches on the
 * first character to object, array, string, a literal or a number, and it refuses nesting beyond
 * kMaxDepth. parse_json resets the output first, and the parse succeeds only if the whole text is
 * consumed apart from trailing whitespace. On failure, the error message reports the offset where
 * the parse stopped.
 */
#include "pqsig/tests/json_reader.h"

#include <cctype>

namespace kestrune::testsupport {

const JsonValue& JsonValue::operator[](std::string_view key) const {
    // A missing key yields one shared static default value, so chained lookups on absent keys stay
    // valid and need no checks.
    static const JsonValue null_value;
    const auto it = members.find(key);
    return it == members.end() ? null_value : it->second;
}

namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool parse_document(JsonValue& out, std::string& error) {
        // After the value, trailing whitespace is skipped and the text must end there; for
        // example, "1 2" fails with offset 2.
        const bool ok = value(out, 0) && (skip_space(), pos_ == text_.size());
        if (!ok) error = "malformed JSON near offset " + std::to_string(pos_);
        return ok;
    }

private:
    static constexpr int kMaxDepth = 64;

    void skip_space() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }

    bool consume(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool value(JsonValue& out, int depth) {
        // The top-level value has depth 0, so the innermost container may sit at depth 64, and a
        // value at depth 65 is refused.
        if (depth > kMaxDepth) return false;
        skip_space();
        if (pos_ >= text_.size()) return false;
        switch (text_[pos_]) {
            case '{':
                return object(out, depth);
            case '[':
                return array(out, depth);
            case '"':
                out.kind = JsonValue::Kind::string;
                return string(out.text);
            case 't':
                out.kind = JsonValue::Kind::boolean;
                out.boolean = true;
                return literal("true");
            case 'f':
                out.kind = JsonValue::Kind::boolean;
                return literal("false");
            case 'n':
                // A null leaves kind as the JsonValue was constructed.
                return literal("null");
            default:
                // Any other first character is tried as a number, which fails if no number
                // character follows.
                return number(out);
        }
    }

    bool object(JsonValue& out, int depth) {
        out.kind = JsonValue::Kind::object;
        // This skips the '{' that value() has already seen.
        ++pos_;
        if (consume('}')) return true;
        do {
            std::string key;
            JsonValue member;
            skip_space();
            // A trailing comma, as in {"a":1,}, fails here because string() then meets '}'.
            if (!string(key) || !consume(':') || !value(member, depth + 1)) return false;
            // If a key appears twice, the later value overwrites the earlier one.
            out.members[std::move(key)] = std::move(member);
        } while (consume(','));
        return consume('}');
    }

    bool array(JsonValue& out, int depth) {
        out.kind = JsonValue::Kind::array;
        ++pos_;
        if (consume(']')) return true;
        do {
            // The item is appended first and then parsed in place; if it fails, the whole parse
            // fails anyway.
            out.items.emplace_back();
            if (!value(out.items.back(), depth + 1)) return false;
        } while (consume(','));
        return consume(']');
    }

    bool string(std::string& out) {
        if (pos_ >= text_.size() || text_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return false;
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (pos_ + 4 > text_.size()) return false;
                    for (size_t i = pos_; i < pos_ + 4; ++i) {
                        if (!std::isxdigit(static_cast<unsigned char>(text_[i]))) return false;
                    }
                    const unsigned long code = std::stoul(std::string(text_.substr(pos_, 4)), nullptr, 16);
                    pos_ += 4;
                    // Only code points below 0x80 are kept; any other code point, including each
                    // half of a surrogate pair, becomes '?'.
                    out += code < 0x80 ? static_cast<char>(code) : '?';
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    bool number(JsonValue& out) {
        const size_t start = pos_;
        // The longest run of these characters is taken without any grammar check and kept as text,
        // so converting it is left to whoever reads out.text.
        while (pos_ < text_.size() && std::string_view("+-.eE0123456789").find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
        out.kind = JsonValue::Kind::number;
        out.text = std::string(text_.substr(start, pos_ - start));
        return pos_ > start;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

bool parse_json(std::string_view text, JsonValue& out, std::string& error) {
    // Resetting first means a reused JsonValue keeps no members or items from an earlier parse.
    out = JsonValue{};
    return Parser(text).parse_document(out, error);
}

}  // namespace kestrune::testsupport
