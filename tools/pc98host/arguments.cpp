/*
 * Turns the words after `run` into a RunArguments and checks what they name before a machine
 * starts. parse_run_arguments() settles the syntax only and keeps JSON texts as they were given;
 * check_options() and check_media() later read them with FlatJsonReader and hold them against the
 * tables of the core's descriptor. Values are kept as text until a check needs a number, so
 * accepted ones can be written out again unchanged. A refusal is reported once through fail()
 * where it is found and then passed up as false or null, so callers add no message of their own.
 */
#include "arguments.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "keys.h"

namespace pc98host {

namespace {

// A PATTERN of --png-every: one %d, with an optional zero-padded width.
bool png_pattern_ok(const std::string &pattern) {
    // Accepts up to three width digits, so "%04d" passes while "%1234d" and a lone '%' at the end
    // do not. "%%" is refused as well, because a '%' must lead to a 'd'. The search goes on behind
    // each conversion, so a second one is counted and refused.
    int conversions = 0;
    for (size_t at = pattern.find('%'); at != std::string::npos; at = pattern.find('%', at + 1)) {
        size_t end = at + 1;
        while (end < pattern.size() && end - at < 4 && pattern[end] >= '0' && pattern[end] <= '9')
            ++end;
        if (end >= pattern.size() || pattern[end] != 'd') return false;
        ++conversions;
        at = end;
    }
    return conversions == 1;
}

} // namespace

// Reads the whole text as one decimal number within low..high, both included. `out` is written
// only on success, so a caller's preset value survives a failure.
bool parse_count(const std::string &text, long low, long high, long &out) {
    long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars() accepts neither leading blanks nor a '+', and reports overflow as an error.
    // Comparing the end pointer refuses trailing characters, so "60x" fails although 60 was read.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

// `given` is the caller's record of the options seen so far, compared by their exact text. An
// option is added only when it passes, so one list must serve the whole command line.
bool given_once(std::vector<std::string> &given, const std::string &option, const char *command) {
    if (std::find(given.begin(), given.end(), option) != given.end()) {
        fail("%s: %s is given twice; give it once", command, option.c_str());
        return false;
    }
    given.push_back(option);
    return true;
}

// Walks the arguments once. Options that take a path only point `text` at their field and share
// the value step near the end of the loop; those with a flag, a list or a value of special form
// handle it themselves and continue. `run` may be partly filled when this returns false.
bool parse_run_arguments(const std::vector<std::string> &args, RunArguments &run) {
    std::vector<std::string> given;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        std::string *text = nullptr;
        // Words without leading dashes are exempt from the check for repeats, so that they reach
        // the message about an unexpected argument.
        const bool repeatable = arg == "--keys" || arg == "--media-at" || arg == "--options" || arg == "--media" ||
                                !arg.starts_with("--");
        if (!repeatable && !given_once(given, arg, "run")) return false;
        if (arg == "--core") {
            run.direct_core = true;
            continue;
        }
        if (arg == "--system")
            text = &run.system_dir;
        else if (arg == "--data")
            text = &run.data_dir;
        else if (arg == "--cache")
            text = &run.cache_dir;
        else if (arg == "--options" || arg == "--media") {
            // The JSON text is stored unread. Repeated options add up here, and a key given in two
            // of them is refused later by read_objects().
            if (i + 1 >= args.size()) {
                fail("run: %s needs a value", arg.c_str());
                return false;
            }
            (arg == "--options" ? run.options_given : run.media_given).push_back(args[++i]);
            continue;
        } else if (arg == "--png")
            text = &run.png_path;
        else if (arg == "--wav")
            text = &run.wav_path;
        else if (arg == "--save")
            text = &run.save_path;
        else if (arg == "--load")
            text = &run.load_path;
        else if (arg == "--soundfont")
            text = &run.soundfont_path;
        else if (arg == "--png-every") {
            long every = 0;
            // The count of remaining arguments is tested first, which keeps the two look-ups after
            // it in bounds.
            if (i + 2 >= args.size() || !parse_count(args[i + 1], 1, 1000000, every) || !png_pattern_ok(args[i + 2])) {
                fail("run: --png-every takes a count of frames and a file pattern with one %%d, "
                     "e.g. --png-every 60 shot-%%04d.png");
                return false;
            }
            run.png_every = every;
            run.png_pattern = args[i + 2];
            // Skips both values; the loop's own step then moves to the next option.
            i += 2;
            continue;
        } else if (arg == "--keys" || arg == "--media-at") {
            // A missing value becomes an empty text, which has no colon and so ends in the same
            // message as a malformed one.
            const std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
            // Only the first colon separates, so colons inside the JSON stay: 300:{"a":"b"} gives
            // frame 300 and {"a":"b"}.
            const size_t colon = value.find(':');
            long frame = 0;
            if (colon == std::string::npos || !parse_count(value.substr(0, colon), 0, 1000000, frame)) {
                fail("run: %s takes FRAME:%s, the machine frame from 0 to 1000000 first, not %s", arg.c_str(),
                     arg == "--keys" ? "TEXT" : "JSON", value.c_str());
                return false;
            }
            ++i;
            if (arg == "--media-at") {
                run.media_at.push_back({frame, value.substr(colon + 1)});
                continue;
            }
            RunArguments::Keys keys{frame, {}};
            std::string why;
            // The text is turned into strokes right away, so a mistake in it is reported now, with
            // the reason that parse_keys() leaves in `why`.
            if (!parse_keys(value.substr(colon + 1), keys.strokes, why)) {
                fail("run: --keys %s: %s", value.c_str(), why.c_str());
                return false;
            }
            run.keys.push_back(std::move(keys));
            continue;
        } else if (arg != "--frames" && arg != "--rate") {
            // What is left here is not an option of run. A word with a leading dash is called an
            // unknown option, others an unexpected argument; both formats take the same single
            // argument.
            fail(arg.starts_with("-") ? "run: unknown option %s (try --help)" : "run: unexpected argument %s",
                 arg.c_str());
            return false;
        }
        // From here on the option is known to need exactly one value: a path when `text` is set,
        // otherwise the number of --frames or --rate.
        if (i + 1 >= args.size()) {
            fail("run: %s needs a value", arg.c_str());
            return false;
        }
        const std::string &value = args[++i];
        if (text) {
            *text = value;
            continue;
        }
        long number = 0;
        if (arg == "--frames") {
            if (!parse_count(value, 0, 1000000, number)) {
                fail("run: --frames takes a count from 0 to 1000000, not %s", value.c_str());
                return false;
            }
            run.frames = number;
        } else {
            if (!parse_count(value, 1, 1000000, number)) {
                fail("run: --rate takes a sample rate in Hz, not %s", value.c_str());
                return false;
            }
            // The limit of 1000000 fits in 32 bits, so the cast keeps the value. The flag records
            // that the rate was asked for and is not just the default.
            run.sample_rate = static_cast<int32_t>(number);
            run.rate_given = true;
        }
    }
    // parse_count() lets no negative number through, so one here means that --frames was not
    // given. This relies on the field starting below zero.
    if (run.frames < 0) {
        fail("run: --frames N is required");
        return false;
    }
    // No frame runs: a loaded state is saved again as it was loaded.
    if (run.frames == 0 && (run.load_path.empty() || run.save_path.empty() || !run.png_path.empty() || run.png_every)) {
        fail("run: --frames 0 saves a loaded state again: it takes --load and --save, and no --png or --png-every");
        return false;
    }
    return true;
}

// ---- Checking what run is given ------------------------------------------------

namespace {

// A strict reader of one JSON object whose values are strings, numbers, true,
// false or null; anything else is an error with its byte offset.
class FlatJsonReader {
  public:
    // Keeps only a view, so the text must outlive the reader. The position is not rewound, so a
    // reader serves for one read().
    explicit FlatJsonReader(std::string_view text) : text_(text) {}

    // Appends to `members` without clearing it, which lets read_objects() collect several objects
    // in one list. Members read before an error stay in the list, and repeated keys are left for
    // the caller to find.
    bool read(std::vector<JsonMember> &members, std::string &error) {
        skip_space();
        if (!take('{')) return fail_at("an object starting with '{'", error);
        skip_space();
        if (take('}')) return finish(error);
        for (;;) {
            JsonMember member;
            skip_space();
            if (!read_string(member.key)) return fail_at("a quoted key", error);
            skip_space();
            if (!take(':')) return fail_at("':' after the key", error);
            skip_space();
            if (!read_value(member)) return fail_at("a string, number, true, false or null", error);
            members.push_back(std::move(member));
            skip_space();
            // After a comma the loop insists on another key, so a trailing comma as in {"a":1,} is
            // refused.
            if (take('}')) return finish(error);
            if (!take(',')) return fail_at("',' or '}'", error);
        }
    }

  private:
    bool finish(std::string &error) {
        skip_space();
        // fail_at() returns false, so the expression both sets the error and gives the result.
        return at_ == text_.size() || fail_at("nothing after the object", error);
    }
    bool fail_at(const char *expected, std::string &error) const {
        // Bytes count from 0 and the offset is where reading stopped: {"a" 1} reports the missing
        // colon at byte 5.
        error = "expected " + std::string(expected) + " at byte " + std::to_string(at_);
        return false;
    }
    void skip_space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Moves on only when the character matches, so it can test for optional characters and a
    // failed try costs nothing.
    bool take(char c) {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool read_hex4(uint32_t &out) {
        if (text_.size() - at_ < 4) return false;
        out = 0;
        const auto result = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, out, 16);
        // from_chars() stops quietly at the first character that is not a hex digit; the end
        // pointer shows whether all four were used.
        if (result.ec != std::errc() || result.ptr != text_.data() + at_ + 4) return false;
        at_ += 4;
        return true;
    }
    // Expects a code point that is not a surrogate, which read_string() sees to. E9h becomes the
    // two bytes C3h A9h, and 1F600h the four bytes F0h 9Fh 98h 80h.
    static void append_utf8(std::string &out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // Stores the text with its escapes resolved and moves behind the closing quote. On failure
    // `out` may hold the part read so far.
    bool read_string(std::string &out) {
        if (!take('"')) return false;
        out.clear();
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            // JSON requires control characters to be escaped. The cast matters: where char is
            // signed, bytes from 80h up would be negative and be refused too, while they are meant
            // to pass through unchanged.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t code = 0;
                if (!read_hex4(code)) return false;
                // A high surrogate counts only together with a low one right behind it. D83Dh and
                // DE00h give 10000h + F400h + 200h = 1F600h. A low surrogate on its own is refused
                // below.
                if (code >= 0xD800 && code < 0xDC00) { // a surrogate pair
                    uint32_t low = 0;
                    if (!take('\\') || !take('u') || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    return false;
                }
                append_utf8(out, code);
                break;
            }
            default: return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    bool read_value(JsonMember &member) {
        if (at_ < text_.size() && text_[at_] == '"') {
            member.kind = JsonMember::STRING;
            return read_string(member.value);
        }
        // Only the beginning is compared: "trueish" is taken as true here, and read() then refuses
        // the rest because neither ',' nor '}' follows.
        for (const char *literal : {"true", "false", "null"}) {
            if (text_.substr(at_).starts_with(literal)) {
                member.value = literal;
                member.kind = literal[0] == 'n' ? JsonMember::NULL_VALUE : JsonMember::BOOLEAN;
                at_ += std::strlen(literal);
                return true;
            }
        }
        // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
        const size_t start = at_;
        const auto digits = [&] {
            const size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ > from;
        };
        take('-');
        // A leading zero stands alone, so 012 ends after the 0 and read() refuses the 1 that
        // follows. The branch is empty because take() has already moved on.
        if (take('0')) {
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        // The number is kept as it was written and is not converted, so json_object() can put it
        // back without rounding.
        member.value.assign(text_.substr(start, at_ - start));
        member.kind = JsonMember::NUMBER;
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
};

std::string lower_ascii(std::string text) {
    // Changes A to Z only and does not depend on the locale.
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The number of blank-separated bytes of one or two hex digits in `text`,
// or -1 when it is anything else.
long hex_byte_count(std::string_view text) {
    // "0A 1B f" counts 3, while "0A1B" gives -1 because a byte has at most two digits. An empty or
    // blank text counts 0.
    long count = 0;
    size_t at = 0;
    for (;;) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        if (at == text.size()) return count;
        size_t digits = 0;
        while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 2 || (at < text.size() && text[at] != ' ')) return -1;
        ++count;
    }
}

// Why a value does not suit an option, or empty when it does.
std::string option_value_problem(const OptionDef &row, const JsonMember &member) {
    // The text returned continues a sentence that check_options() starts with the option's name.
    // The kind of a value matters only for null: 5 and "5" are judged alike by their text.
    if (member.kind == JsonMember::NULL_VALUE) return "takes a value, not null";
    const std::string &value = member.value;
    switch (row.type) {
    case 1: {
        static constexpr const char *words[] = {"true", "false", "1", "0", "on", "off", "yes", "no"};
        // Case is ignored for these words; the choices below must match exactly.
        for (const char *word : words)
            if (lower_ascii(value) == word) return {};
        return "takes true or false, not \"" + value + "\"";
    }
    case 2: {
        std::string list;
        for (uint64_t i = 0; row.choices && i < row.choice_count; ++i) {
            const char *choice = text(row.choices[i].value);
            if (value == choice) return {};
            list += (i ? ", " : "") + std::string(choice);
        }
        return "takes one of " + list + ", not \"" + value + "\"";
    }
    case 3: {
        long number = 0;
        const bool stepped = row.step > 1;
        // Steps count from the minimum, not from zero: a minimum of 5 with steps of 10 allows 5,
        // 15 and 25. Forms such as 1e2 or 5.0 are refused, as parse_count() takes plain digits
        // only.
        if (parse_count(value, row.min, row.max, number) && (!stepped || (number - row.min) % row.step == 0))
            return {};
        return "takes a whole number from " + std::to_string(row.min) + " to " + std::to_string(row.max) +
               (stepped ? " in steps of " + std::to_string(row.step) : std::string()) + ", not \"" + value + "\"";
    }
    default: {
        // A text whose default is blank-separated hex bytes takes as many.
        const long bytes = hex_byte_count(text(row.default_value));
        // A default that is empty or not a list of hex bytes sets no form, so any text is accepted
        // then.
        if (bytes <= 0 || hex_byte_count(value) == bytes) return {};
        return "takes " + std::to_string(bytes) + " hex bytes separated by blanks, like \"" +
               text(row.default_value) + "\", not \"" + value + "\"";
    }
    }
}

// The first key that a JSON object gives twice, or null.
const std::string *repeated_key(const std::vector<JsonMember> &members) {
    // Compares each key with those before it. The pointer returned leads into `members` and holds
    // only while that list is unchanged.
    for (size_t i = 0; i < members.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (members[i].key == members[j].key) return &members[i].key;
    return nullptr;
}

// The members of the objects an option was given, one or repeated, as one
// list: `what` says what the object holds, `key_word` what a key names; a
// key given twice, in one object or across them, is refused.
bool read_objects(const std::vector<std::string> &texts, const char *option, const char *what,
                  const char *key_word, std::vector<JsonMember> &members) {
    // The repeats are looked for after the last object has been read, so one check covers keys
    // within an object and across several. `key_word` is printed directly before the quoted key,
    // so it brings its own blank when it is not empty.
    for (const std::string &json : texts) {
        std::string error;
        if (!FlatJsonReader(json).read(members, error)) {
            fail("run: %s is not a JSON object of %s: %s", option, what, error.c_str());
            return false;
        }
    }
    if (const std::string *key = repeated_key(members)) {
        fail("run: %s: %s\"%s\" is given twice", option, key_word, key->c_str());
        return false;
    }
    return true;
}

} // namespace

std::string json_quoted(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string json_object(const std::vector<JsonMember> &members) {
    std::string json = "{";
    for (const JsonMember &member : members) {
        if (json.size() > 1) json += ',';
        json += json_quoted(member.key) + ':';
        // Only strings are quoted again; numbers, true, false and null go out in the text they
        // were read with.
        json += member.kind == JsonMember::STRING ? json_quoted(member.value) : member.value;
    }
    return json + "}";
}

// Checks the values of one or more --options objects against the core's table and joins them into
// one object. `merged` is written only when all of them pass; without texts it becomes {}.
bool check_options(const CoreDescriptor &core, const std::vector<std::string> &texts, std::string &merged) {
    std::vector<JsonMember> members;
    if (!read_objects(texts, "--options", "option values", "", members)) return false;
    for (const JsonMember &member : members) {
        const OptionDef *row = nullptr;
        for (uint64_t i = 0; i < core.option_count && !row; ++i)
            if (member.key == text(core.options[i].key)) row = &core.options[i];
        if (!row) {
            fail("run: --options: unknown option \"%s\" ('pc98host options' lists them)", member.key.c_str());
            return false;
        }
        const std::string problem = option_value_problem(*row, member);
        if (!problem.empty()) {
            fail("run: --options: \"%s\" %s", member.key.c_str(), problem.c_str());
            return false;
        }
    }
    merged = json_object(members);
    return true;
}

// Adds the bays to `media`, which should be empty at the start because what it already holds takes
// part in the check for repeated keys. `option` only names the source in messages.
bool check_media(const CoreDescriptor &core, const std::vector<std::string> &texts, std::vector<JsonMember> &media,
                 const char *option) {
    if (!read_objects(texts, option, "image paths by bay", "bay ", media)) return false;
    for (const JsonMember &member : media) {
        bool known = false;
        for (uint64_t i = 0; i < core.media_bay_count && !known; ++i)
            known = member.key == text(core.media_bays[i].id);
        if (!known) {
            fail("run: %s: unknown bay \"%s\" ('pc98host info' lists them)", option, member.key.c_str());
            return false;
        }
        if (member.kind != JsonMember::STRING) {
            fail("run: %s: the image of %s is not a quoted path", option, member.key.c_str());
            return false;
        }
        struct stat st {};
        // An empty path asks for no image, so there is no file to look at.
        if (member.value.empty()) continue; // an empty bay
        if (::stat(member.value.c_str(), &st) != 0) {
            fail("run: %s: %s: %s: %s", option, member.key.c_str(), member.value.c_str(), std::strerror(errno));
            return false;
        }
        // The path exists but may be a folder or a device; only regular files are taken.
        if (!S_ISREG(st.st_mode)) {
            fail("run: %s: %s: %s is not a file", option, member.key.c_str(), member.value.c_str());
            return false;
        }
    }
    return true;
}

// Returns an open file that the caller must close, or null after the reason has been reported.
std::FILE *open_readable(const std::string &path, const char *role, const char *command) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) fail("%s: cannot open %s, the %s: %s", command, path.c_str(), role, std::strerror(errno));
    return file;
}

bool check_readable(const std::string &path, const char *role, const char *command) {
    // Opening the file is the test itself, since it asks the system the very question that matters
    // later.
    std::FILE *file = open_readable(path, role, command);
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool check_soundfont(const std::string &path, const char *command) {
    std::FILE *file = open_readable(path, "SoundFont", command);
    if (!file) return false;
    char head[12] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    // The twelve bytes are RIFF, a four-byte length that is not checked, and the form type sfbk. A
    // shorter file fails on the count before its bytes are compared.
    if (got != sizeof head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0) {
        fail("%s: %s is not a SoundFont (an SF2 or SF3 file begins with RIFF and sfbk)", command, path.c_str());
        return false;
    }
    return true;
}

bool check_folder(const std::string &path, const char *option) {
    // An empty path means that the option was not given, which is no error.
    if (path.empty()) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        fail("run: %s %s: %s", option, path.c_str(), std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        fail("run: %s %s is not a folder", option, path.c_str());
        return false;
    }
    return true;
}

// Starts from the default in the core's table and lets the given options override it. Whatever
// does not end in a whole number from 1 to 100000, including a core without this option, yields
// 100.
long emulation_speed(const CoreDescriptor &core, const std::string &options_json) {
    std::string value;
    for (uint64_t i = 0; i < core.option_count; ++i)
        if (std::strcmp(text(core.options[i].key), "emu_speed") == 0) value = text(core.options[i].default_value);
    std::vector<JsonMember> members;
    std::string error;
    // A text that cannot be read is passed over without a message, and the default stands.
    if (!options_json.empty() && FlatJsonReader(options_json).read(members, error))
        for (const JsonMember &member : members)
            if (member.key == "emu_speed") value = member.value;
    long speed = 100;
    return parse_count(value, 1, 100000, speed) ? speed : 100;
}

// Only warns; the run goes ahead without the late events.
void warn_past_the_end(const RunArguments &run) {
    for (const RunArguments::Keys &keys : run.keys) {
        // The last key is let go two frames after it went down.
        const long last = keys.frame + 4 * static_cast<long>(keys.strokes.size() - 1) + 2;
        if (last >= run.frames)
            fail("run: warning: --keys from frame %ld types its keys up to frame %ld, past the last (--frames %ld): "
                 "what falls from frame %ld on is not typed",
                 keys.frame, last, run.frames, run.frames);
    }
    for (const RunArguments::MediaAt &media : run.media_at)
        if (media.frame >= run.frames)
            fail("run: warning: --media-at %ld:%s comes after the last frame (--frames %ld) and is not done",
                 media.frame, media.json.c_str(), run.frames);
}

} // namespace pc98host
