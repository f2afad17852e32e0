/*
 * Parses one JSON text in a single forward pass and builds no document tree: the cursor pos_ moves
 * over the borrowed input, and known top-level members are written straight into the result. Other
 * members, and values of the wrong kind, go through skipValue, which checks their grammar and
 * keeps nothing. A step that meets a syntax error records it and returns false, and its caller
 * must then stop. A wrong kind is merely noted while the scan goes on, so read can choose between
 * the two errors at the end.
 */
#include "actions/message_reader.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "text/hex_digit.h"
#include "text/utf8.h"

namespace qwibit {
namespace {

// Go's decoder refuses deeper nesting too; an explicit stack (rather than
// recursion) keeps even that depth safe on small thread stacks.
constexpr std::size_t kMaxDepth = 10000;

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Folds A to Z alone and ignores the locale, so bytes from 0x80 up must match exactly.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A byte as it may appear in an error text, which must stay valid UTF-8.
std::string describeByte(unsigned char c) {
  // The longer form, "character 'x'", takes 13 characters and a terminator, so neither is cut
  // short.
  char buf[32];
  if (c >= 0x20 && c < 0x7F) {
    std::snprintf(buf, sizeof buf, "character '%c'", c);
  } else {
    std::snprintf(buf, sizeof buf, "byte 0x%02x", c);
  }
  return buf;
}

// Judges by the first character alone. Callers deal with null beforehand, since 'n' would fall
// through to "a number".
const char* kindOf(char c) {
  switch (c) {
    case '"': return "a string";
    case '{': return "an object";
    case '[': return "an array";
    case 't':
    case 'f': return "a boolean";
    default: return "a number";
  }
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  Result<uiAction> read() {
    uiAction out;
    skipSpace();
    if (atEnd()) {
      syntaxError("unexpected end of input");
    } else if (peek() == '{') {
      readObject(out);
    } else if (peek() == 'n') {
      literal("null");
    } else if (startsValue(peek())) {
      kindError(std::string("json: a UI action message must be an object or null, not ") + kindOf(peek()));
      // The value is still walked to its end, because a syntax error inside it outranks the kind
      // error just noted: "[1," is reported as malformed.
      skipValue();
    } else {
      unexpected();
    }
    if (!syntax_) {
      // Only white space may follow the value: "{} x" is refused at offset 3.
      skipSpace();
      if (!atEnd()) {
        syntaxError("unexpected " + describeByte(byte()) + " after the top-level value at offset " +
                    std::to_string(pos_));
      }
    }
    if (syntax_) return fail(std::move(*syntax_));
    if (kind_) return fail(std::move(*kind_));
    return out;
  }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  // Neither peek nor byte checks the range, so the caller must know that pos_ is short of the end.
  // byte is unsigned so that comparisons with 0x20 and 0x80 hold where char is signed.
  char peek() const { return s_[pos_]; }
  unsigned char byte() const { return static_cast<unsigned char>(s_[pos_]); }

  static bool startsValue(char c) {
    return c == '{' || c == '[' || c == '"' || c == 't' || c == 'f' || c == 'n' || c == '-' || (c >= '0' && c <= '9');
  }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // Only the first syntax error counts; every step stops once there is one.
  bool syntaxError(std::string what) {
    if (!syntax_) syntax_ = Error("invalid JSON: " + std::move(what));
    return false;
  }
  bool unexpected() {
    if (atEnd()) return syntaxError("unexpected end of input");
    return syntaxError("unexpected " + describeByte(byte()) + " at offset " + std::to_string(pos_));
  }
  void kindError(std::string text) {
    if (!kind_) kind_ = Error(std::move(text));
  }

  bool expect(char c) {
    if (atEnd() || peek() != c) return unexpected();
    ++pos_;
    return true;
  }

  // Matches letter by letter, so the error points at the first wrong one. What follows the word is
  // left to the next step, which refuses the x of "nullx".
  bool literal(std::string_view word) {
    for (char c : word) {
      if (!expect(c)) return false;
    }
    return true;
  }

  bool digits() {
    if (atEnd() || peek() < '0' || peek() > '9') return unexpected();
    while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos_;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    // Nothing is converted, so size does not matter and 1e999 passes. A leading zero ends the
    // integer part: of "01" the 0 is taken, and the 1 is left for the next step to refuse.
    if (peek() == '-') ++pos_;
    if (!atEnd() && peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  // Four hex digits at pos_ (after "\u"), or -1.
  long hex4(std::size_t at) const {
    // Reads from `at` and leaves pos_ alone, so that escape can look at a second escape without
    // consuming it.
    if (at + 4 > s_.size()) return -1;
    long v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int h = hexValue(s_[at + i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // The length of the valid UTF-8 sequence at pos_, or 0.
  std::size_t sequenceLength() const {
    return validUtf8Length(reinterpret_cast<const unsigned char*>(s_.data()) + pos_, s_.size() - pos_);
  }

  // A string at pos_ (on its opening quote). Decodes into *out unless out is
  // null, in which case it is only checked. Runs of bytes that stand for
  // themselves are copied whole.
  bool string(std::string* out) {
    ++pos_;
    for (;;) {
      const std::size_t start = pos_;
      // The run ends at a quote, a backslash, a control byte, an invalid byte or the end of input.
      // The tests below rule these out in turn, so only a backslash reaches escape.
      while (!atEnd()) {
        const unsigned char c = byte();
        if (c < 0x80) {
          if (c < 0x20 || c == '"' || c == '\\') break;
          ++pos_;
        } else if (const std::size_t len = sequenceLength()) {
          pos_ += len;
        } else {
          break;
        }
      }
      if (out) out->append(s_.substr(start, pos_ - start));
      if (atEnd()) return syntaxError("unexpected end of input in a string");
      const unsigned char c = byte();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c >= 0x80) {
        if (out) out->append(kReplacementUtf8);
        // Steps over one byte, not a whole broken sequence: E2 82 without its third byte gives two
        // replacements, and a quote right after them still closes the string.
        ++pos_;
        continue;
      }
      if (c < 0x20) {
        return syntaxError(describeByte(c) + " (a control character) in a string at offset " + std::to_string(pos_));
      }
      if (!escape(out)) return false;
    }
  }

  bool escape(std::string* out) {
    const std::size_t at = pos_;
    ++pos_;  // the backslash
    if (atEnd()) return syntaxError("unexpected end of input in a string");
    const char e = peek();
    ++pos_;
    // Stays 0 for 'u' alone: the default case returns, and no short escape stands for NUL.
    char simple = 0;
    switch (e) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default:
        return syntaxError("invalid escape with " + describeByte(static_cast<unsigned char>(e)) + " at offset " +
                           std::to_string(at));
    }
    if (simple) {
      if (out) out->push_back(simple);
      return true;
    }
    long r = hex4(pos_);
    if (r < 0) return syntaxError("invalid \\u escape at offset " + std::to_string(at));
    pos_ += 4;
    if (r >= 0xD800 && r < 0xDC00) {
      // A high surrogate pairs only with a low one escaped right after it;
      // otherwise it stands alone and the next escape is read on its own.
      long low = -1;
      if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') low = hex4(pos_ + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
        pos_ += 6;
      } else {
        r = kReplacementChar;
      }
    } else if (r >= 0xDC00 && r < 0xE000) {
      r = kReplacementChar;
    }
    if (out) appendUtf8(*out, static_cast<char32_t>(r));
    return true;
  }

  // Checks one value of any kind without keeping it; containers are walked
  // with an explicit stack.
  bool skipValue() {
    std::vector<char> open;  // '{' or '[' for each container entered
    // Each turn starts one value. After entering a container, or passing a comma, `done` is false
    // and the next turn reads the element; in an object, memberName has by then taken the name and
    // colon.
    for (;;) {
      skipSpace();
      if (atEnd()) return unexpected();
      bool done = false;  // a whole value was read at this level
      switch (peek()) {
        case '{':
        case '[': {
          const char c = peek();
          // depth_ adds the top-level object, which is not on this stack: a member's value may
          // open 9999 levels, a top-level array 10000. Empty containers count too.
          if (depth_ + open.size() + 1 > kMaxDepth) {
            return syntaxError("nesting deeper than " + std::to_string(kMaxDepth) + " levels at offset " +
                               std::to_string(pos_));
          }
          ++pos_;
          skipSpace();
          // An empty container must be closed here, since from now on a value or a name is
          // required. That is also why "[1,]" is refused at its bracket.
          if (!atEnd() && peek() == (c == '{' ? '}' : ']')) {
            ++pos_;
            done = true;
            break;
          }
          open.push_back(c);
          if (c == '{' && !memberName()) return false;
          break;
        }
        case '"':
          if (!string(nullptr)) return false;
          done = true;
          break;
        case 't':
          if (!literal("true")) return false;
          done = true;
          break;
        case 'f':
          if (!literal("false")) return false;
          done = true;
          break;
        case 'n':
          if (!literal("null")) return false;
          done = true;
          break;
        default:
          if (peek() != '-' && (peek() < '0' || peek() > '9')) return unexpected();
          if (!number()) return false;
          done = true;
      }
      // One finished value can finish several containers: in [[1]] the 1 sets `done`, both
      // brackets are popped, and the empty stack ends the walk with pos_ just past the value.
      while (done) {
        if (open.empty()) return true;
        skipSpace();
        if (atEnd()) return unexpected();
        const char c = peek();
        if (c == ',') {
          ++pos_;
          if (open.back() == '{' && !memberName()) return false;
          done = false;
        } else if (c == (open.back() == '{' ? '}' : ']')) {
          ++pos_;
          open.pop_back();
        } else {
          return unexpected();
        }
      }
    }
  }

  // A member's name and its colon, inside a skipped object.
  bool memberName() {
    skipSpace();
    if (atEnd() || peek() != '"') return unexpected();
    if (!string(nullptr)) return false;
    skipSpace();
    return expect(':');
  }

  // The exact tests spare the usual spelling the folding. No two of the names are equal when
  // folded, so the order cannot change the answer.
  std::string* field(uiAction& a, std::string_view name) {
    if (name == "action") return &a.Action;
    if (name == "ip") return &a.IP;
    if (name == "text") return &a.Text;
    if (asciiEqualFold(name, "action")) return &a.Action;
    if (asciiEqualFold(name, "ip")) return &a.IP;
    if (asciiEqualFold(name, "text")) return &a.Text;
    return nullptr;
  }

  // Failure shows in syntax_, not in a return value. `out` may then be partly filled, and read
  // discards it.
  void readObject(uiAction& out) {
    ++pos_;
    depth_ = 1;
    skipSpace();
    if (!atEnd() && peek() == '}') {
      ++pos_;
      return;
    }
    std::string name;
    for (;;) {
      skipSpace();
      if (atEnd() || peek() != '"') {
        unexpected();
        return;
      }
      // string appends to what it is given, so without this a second name would be joined to the
      // first.
      name.clear();
      if (!string(&name)) return;
      skipSpace();
      if (!expect(':')) return;
      skipSpace();
      if (atEnd()) {
        unexpected();
        return;
      }
      std::string* target = field(out, name);
      if (target && peek() == '"') {
        // A fresh string, so that a repeated member replaces the earlier text and the field
        // changes only once the closing quote is read.
        std::string value;
        if (!string(&value)) return;
        *target = std::move(value);
      } else if (target && peek() == 'n') {
        if (!literal("null")) return;  // leaves the field as it was
      } else {
        // A byte that starts no value gets no kind error; skipValue reports it as a syntax error.
        if (target && startsValue(peek())) {
          kindError("json: member \"" + name + "\" must be a string or null, not " + kindOf(peek()));
        }
        if (!skipValue()) return;
      }
      skipSpace();
      if (atEnd()) {
        unexpected();
        return;
      }
      if (peek() == ',') {
        // The next turn insists on a name, so a comma before the closing brace is refused.
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return;
      }
      unexpected();
      return;
    }
  }

  // Borrowed: the text must outlive the Reader.
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;  // containers around the value being skipped
  std::optional<Error> syntax_;
  std::optional<Error> kind_;
};

}  // namespace

// A new Reader for each call, since read does not reset the cursor or the errors.
Result<uiAction> readUIAction(std::string_view json) { return Reader(json).read(); }

}  // namespace qwibit
