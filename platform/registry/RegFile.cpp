#include "platform/registry/RegFile.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/Bytes.h"
#include "base/HexDigit.h"

namespace platform::registry {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view SkipBlanks(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// What may follow the data of a line: blanks, then nothing or a comment.
bool IsBlankOrComment(std::string_view rest) {
    rest = SkipBlanks(rest);
    return rest.empty() || rest.front() == ';';
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Reads one hive text line by line. The states are those of a line's meaning: the header that
// must come first, ordinary lines (keys, values, comments), and the lines that continue the hex
// data of a value.
class Reader {
  public:
    Reader(std::string_view text, std::string_view rootName, std::string_view source)
        : text_(text), rootName_(rootName), source_(source) {}

    Key Read() {
        while (NextLine()) {
            switch (state_) {
            case State::Header:
                ReadHeader();
                break;
            case State::Lines:
                ReadLine();
                break;
            case State::HexContinuation:
                ReadHexContinuation();
                break;
            }
        }
        if (state_ == State::Header)
            Fail("empty file: the first line must be REGEDIT4");
        if (state_ == State::HexContinuation)
            Fail("the file ends where the hex data of a value should go on");
        return std::move(root_);
    }

  private:
    enum class State { Header, Lines, HexContinuation };

    // CR LF, a lone LF and a lone CR each end a line.
    bool NextLine() {
        if (pos_ >= text_.size())
            return false;
        std::size_t end = pos_;
        while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n')
            ++end;
        line_ = text_.substr(pos_, end - pos_);
        if (end < text_.size())
            end += text_.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        pos_ = end;
        ++lineNumber_;
        return true;
    }

    [[noreturn]] void Fail(std::string_view reason) const {
        throw RegFileError(source_, std::max<std::size_t>(lineNumber_, 1), reason);
    }

    void ReadHeader() {
        const std::string_view header = SkipBlanks(line_);
        if (header.substr(0, header.find_last_not_of(" \t") + 1) != "REGEDIT4")
            Fail("not a REGEDIT4 file: the first line must be REGEDIT4");
        state_ = State::Lines;
    }

    void ReadLine() {
        const std::string_view rest = SkipBlanks(line_);
        if (rest.empty() || rest.front() == ';')
            return;
        if (rest.front() == '[')
            return ReadKeyLine(rest.substr(1));
        if (rest.front() == '"' || rest.front() == '@')
            return ReadValueLine(rest);
        Fail("expected a key line, a value line or a comment");
    }

    // [ROOT\path] makes the key current, creating it; [-ROOT\path] deletes it.
    void ReadKeyLine(std::string_view rest) {
        const std::size_t close = rest.rfind(']');
        if (close == std::string_view::npos)
            Fail("key line without a closing ]");
        if (!IsBlankOrComment(rest.substr(close + 1)))
            Fail("unexpected text after the key line");
        std::string_view path = rest.substr(0, close);
        const bool deletion = !path.empty() && path.front() == '-';
        if (deletion)
            path.remove_prefix(1);
        const std::string_view below = PathBelowRoot(path);
        if (const char* fault = KeyPathFault(below))
            Fail(fault);
        current_ = nullptr;
        if (!deletion) {
            current_ = WalkPath(root_, below, PathWalk::CreateMissing, &keysCreated_);
            if (keysCreated_ > MaxKeysForText(text_.size()))
                Fail("more keys than a text of this size may hold");
            return;
        }
        if (below.find_first_not_of('\\') == std::string_view::npos)
            Fail("the root key cannot be deleted");
        RemoveKey(root_, below);
    }

    std::string_view PathBelowRoot(std::string_view path) const {
        const std::size_t separator = std::min(path.find('\\'), path.size());
        if (!EqualsIgnoringCase(path.substr(0, separator), rootName_))
            Fail("key outside " + std::string(rootName_) + ", the root of this file");
        return path.substr(separator);
    }

    // "name"=data or @=data, blanks allowed around the =.
    void ReadValueLine(std::string_view rest) {
        if (current_ == nullptr)
            Fail("value line without a key line above it");
        std::string_view after = rest.substr(1);
        if (rest.front() == '@')
            name_.clear();
        else
            after = ReadQuoted(after, name_);
        if (const char* fault = ValueNameFault(name_))
            Fail(fault);
        after = SkipBlanks(after);
        if (after.empty() || after.front() != '=')
            Fail("expected = after the value name");
        ReadData(SkipBlanks(after.substr(1)));
    }

    // Takes the text after an opening quote up to the closing one, undoing the escapes, into out;
    // returns what follows the closing quote.
    std::string_view ReadQuoted(std::string_view text, std::string& out) const {
        out.clear();
        std::size_t pos = 0;
        for (;;) {
            const std::size_t stop = text.find_first_of("\"\\", pos);
            if (stop == std::string_view::npos || (text[stop] == '\\' && stop + 1 == text.size()))
                Fail("quoted string without a closing quote");
            out.append(text.substr(pos, stop - pos));
            if (text[stop] == '"')
                return text.substr(stop + 1);
            out += Unescaped(text[stop + 1]);
            pos = stop + 2;
        }
    }

    char Unescaped(char c) const {
        switch (c) {
        case '\\':
        case '"':
            return c;
        case 'r':
            return '\r';
        case 'n':
            return '\n';
        default:
            Fail("unknown escape sequence in a quoted string (\\\\ \\\" \\r \\n are known)");
        }
    }

    void ReadData(std::string_view data) {
        value_.data.clear();
        if (!data.empty() && data.front() == '-') {
            if (!IsBlankOrComment(data.substr(1)))
                Fail("unexpected text after =-");
            current_->RemoveValue(name_);
        } else if (!data.empty() && data.front() == '"') {
            value_.type = REG_SZ;
            const std::string_view rest = ReadQuoted(data.substr(1), value_.data);
            if (!IsBlankOrComment(rest))
                Fail("unexpected text after the closing quote");
            value_.data.push_back('\0');
            StoreValue();
        } else if (StartsWithIgnoringCase(data, "dword:")) {
            ReadDword(data.substr(6));
            StoreValue();
        } else if (StartsWithIgnoringCase(data, "hex:")) {
            value_.type = REG_BINARY;
            ReadHexBytes(data.substr(4));
        } else if (StartsWithIgnoringCase(data, "hex(")) {
            ReadHexBytes(ReadHexType(data.substr(4)));
        } else {
            Fail("unknown value data: expected \"text\", dword:, hex:, hex(N): or -");
        }
    }

    // 1 to 8 hex digits.
    void ReadDword(std::string_view digits) {
        digits = SkipBlanks(digits);
        std::uint32_t number = 0;
        std::size_t count = 0;
        for (; count < digits.size() && base::HexDigitValue(digits[count]) >= 0; ++count) {
            if (count == 8)
                Fail("dword with more than 8 hex digits");
            number = number << 4 | static_cast<std::uint32_t>(base::HexDigitValue(digits[count]));
        }
        if (count == 0 || !IsBlankOrComment(digits.substr(count)))
            Fail("dword: must be followed by 1 to 8 hex digits");
        value_.type = REG_DWORD;
        std::array<std::uint8_t, 4> bytes{};
        base::StoreLe32(bytes, 0, number);
        value_.data.append(bytes.begin(), bytes.end());
    }

    // The N of hex(N): in hex, up to 8 digits; returns the text after the colon.
    std::string_view ReadHexType(std::string_view text) {
        std::uint32_t type = 0;
        std::size_t count = 0;
        for (; count < text.size() && count <= 8 && base::HexDigitValue(text[count]) >= 0; ++count)
            type = type << 4 | static_cast<std::uint32_t>(base::HexDigitValue(text[count]));
        if (count == 0 || count > 8 || text.compare(count, 2, "):") != 0)
            Fail("hex( must be followed by a type of 1 to 8 hex digits and ):");
        value_.type = type;
        return text.substr(count + 2);
    }

    // Comma-separated bytes of one line. A backslash where a byte could come continues the data
    // on the next line; otherwise the value is complete.
    void ReadHexBytes(std::string_view list) {
        std::size_t pos = 0;
        for (;;) {
            while (pos < list.size() && IsBlank(list[pos]))
                ++pos;
            if (pos == list.size() || list[pos] == ';')
                break;
            if (list[pos] == '\\') {
                if (!IsBlankOrComment(list.substr(pos + 1)))
                    Fail("unexpected text after the \\ that continues the hex data");
                state_ = State::HexContinuation;
                return;
            }
            pos = ReadHexByte(list, pos);
            while (pos < list.size() && IsBlank(list[pos]))
                ++pos;
            if (pos == list.size() || list[pos] == ';')
                break;
            if (list[pos] != ',')
                Fail("expected a comma after a hex byte");
            ++pos;
        }
        StoreValue();
        state_ = State::Lines;
    }

    std::size_t ReadHexByte(std::string_view list, std::size_t pos) {
        const int high = base::HexDigitValue(list[pos]);
        if (high < 0)
            Fail("expected a hex byte");
        int byte = high;
        if (++pos < list.size() && base::HexDigitValue(list[pos]) >= 0)
            byte = byte * 16 + base::HexDigitValue(list[pos++]);
        value_.data.push_back(static_cast<char>(byte));
        return pos;
    }

    // Blank lines and comments may stand between continued hex lines, as regedit accepts.
    void ReadHexContinuation() {
        const std::string_view rest = SkipBlanks(line_);
        if (rest.empty() || rest.front() == ';')
            return;
        if (base::HexDigitValue(rest.front()) < 0)
            Fail("expected the hex data continued from the line before");
        ReadHexBytes(rest);
    }

    // value_ is a scratch buffer that keeps its capacity from value to value; the stored copy
    // takes one allocation of the exact size.
    void StoreValue() { current_->SetValue(name_, value_); }

    std::string_view text_;
    std::string_view rootName_;
    std::string_view source_;
    std::size_t pos_ = 0;
    std::size_t lineNumber_ = 0;
    std::string_view line_;
    State state_ = State::Header;
    Key root_;
    Key* current_ = nullptr;
    // Every key made, also those deleted again: the most the tree has held.
    std::size_t keysCreated_ = 0;
    std::string name_;
    Value value_;
};

constexpr std::string_view HexDigits = "0123456789abcdef";

// The writer hands its text on in pieces of about this size, so that a large hive never needs
// its whole text in memory.
constexpr std::size_t SinkChunkSize = 64 * 1024;

// Regedit breaks hex data after the comma that passes this column, going on indented by two.
constexpr std::size_t HexWrapColumn = 76;

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// A REG_SZ that the quoted form gives back exactly: text without control characters and one
// terminating NUL.
bool IsPlainText(std::string_view data) {
    return !data.empty() && data.back() == '\0' &&
           std::none_of(data.begin(), data.end() - 1, IsControl);
}

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (;;) {
        const std::size_t special = text.find_first_of("\\\"\r\n");
        out.append(text.substr(0, special));
        if (special == std::string_view::npos)
            break;
        out += '\\';
        out += text[special] == '\r' ? 'r' : text[special] == '\n' ? 'n' : text[special];
        text.remove_prefix(special + 1);
    }
    out += '"';
}

void AppendHexNumber(std::string& out, std::uint32_t number, int minDigits) {
    std::array<char, 8> digits{};
    int count = 0;
    do {
        digits[static_cast<std::size_t>(count++)] = HexDigits[number & 0xf];
        number >>= 4;
    } while (number != 0 || count < minDigits);
    while (count > 0)
        out += digits[static_cast<std::size_t>(--count)];
}

// The writer's text, handed to the sink in pieces of about SinkChunkSize, so that neither a large
// hive nor a large value ever needs its whole text in memory.
class ChunkedText {
  public:
    explicit ChunkedText(const TextSink& sink) : sink_(sink) {}

    std::string& text() { return text_; }

    // Hands the text gathered so far on once it makes a piece; false once the sink has stopped.
    bool Spill() {
        if (open_ && text_.size() >= SinkChunkSize) {
            open_ = sink_(text_);
            text_.clear();
        }
        return open_;
    }

    // Hands the rest on; false when the sink stopped the writing.
    bool Finish() { return open_ && sink_(text_); }

  private:
    const TextSink& sink_;
    std::string text_;
    bool open_ = true;
};

// Hex data a line at a time, each line (at most HexWrapColumn and a few characters) built apart
// and then appended whole.
void AppendHexBytes(ChunkedText& out, std::string_view data, std::size_t column) {
    std::array<char, 2 * HexWrapColumn> line{};
    std::size_t used = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        line[used++] = HexDigits[byte >> 4];
        line[used++] = HexDigits[byte & 0xf];
        column += 2;
        if (i + 1 == data.size())
            break;
        line[used++] = ',';
        if (++column > HexWrapColumn) {
            for (const char c : std::string_view("\\\r\n  "))
                line[used++] = c;
            out.text().append(line.data(), used);
            used = 0;
            column = 2;
            if (!out.Spill())
                return;
        }
    }
    out.text().append(line.data(), used);
}

void AppendValue(ChunkedText& chunks, std::string_view name, const Value& value) {
    std::string& out = chunks.text();
    const std::size_t lineStart = out.size();
    if (name.empty())
        out += '@';
    else
        AppendQuoted(out, name);
    out += '=';
    const std::string_view data = value.data;
    if (value.type == REG_SZ && IsPlainText(data)) {
        AppendQuoted(out, data.substr(0, data.size() - 1));
    } else if (value.type == REG_DWORD && data.size() == 4) {
        const std::uint32_t number =
            base::LoadLe32({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, 0);
        out += "dword:";
        AppendHexNumber(out, number, 8);
    } else {
        if (value.type == REG_BINARY) {
            out += "hex:";
        } else {
            out += "hex(";
            AppendHexNumber(out, value.type, 1);
            out += "):";
        }
        AppendHexBytes(chunks, data, out.size() - lineStart);
    }
    chunks.text() += "\r\n";
}

void AppendKey(ChunkedText& out, std::string_view path, const Key& key) {
    if (key.values().empty() && !key.subkeys().empty())
        return;
    out.text() += "\r\n[";
    out.text() += path;
    out.text() += "]\r\n";
    for (const auto& [name, value] : key.values()) {
        AppendValue(out, name, value);
        if (!out.Spill())
            return;
    }
}

} // namespace

RegFileError::RegFileError(std::string_view source, std::size_t line, std::string_view reason)
    : ERegistryException(std::string(source) + ":" + std::to_string(line) + ": " +
                         std::string(reason)),
      line_(line), reason_(reason) {}

Key ReadRegFile(std::string_view text, std::string_view rootName, std::string_view source) {
    return Reader(text, rootName, source).Read();
}

bool WriteRegFile(const Key& root, std::string_view rootName, const TextSink& sink) {
    ChunkedText out(sink);
    out.text() = "REGEDIT4\r\n";
    std::string path(rootName);
    // Depth first without recursion: each frame is a key, its next subkey and its path's length.
    struct Frame {
        const Key* key;
        Key::Subkeys::const_iterator next;
        std::size_t pathSize;
    };
    std::vector<Frame> stack;
    const auto enter = [&](const Key& key) {
        AppendKey(out, path, key);
        stack.push_back({&key, key.subkeys().begin(), path.size()});
    };
    enter(root);
    while (!stack.empty()) {
        if (!out.Spill())
            return false;
        Frame& top = stack.back();
        if (top.next == top.key->subkeys().end()) {
            stack.pop_back();
            continue;
        }
        const auto& [name, subkey] = *top.next++;
        path.resize(top.pathSize);
        path += '\\';
        path += name;
        enter(*subkey);
    }
    return out.Finish();
}

std::string WriteRegFile(const Key& root, std::string_view rootName) {
    std::string text;
    WriteRegFile(root, rootName, [&text](std::string_view chunk) {
        text += chunk;
        return true;
    });
    return text;
}

} // namespace platform::registry
