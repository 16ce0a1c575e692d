// The 8.3 names of the host drive: host names written as FCB names and
// back, and the per-folder table of which 8.3 name names which host file.
#include "bios/hostdrv_names.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "util/codecnv.h"

namespace {

bool sjis_trail(uint8_t b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

void fcb_field(uint8_t *out, size_t room, const std::string &utf8) {
    char sjis[1024];
    codecnv_utf8_to_sjis_reversible(sjis, sizeof sjis, utf8.c_str(), -1);
    size_t n = 0;
    for (const uint8_t *p = reinterpret_cast<const uint8_t *>(sjis); *p && n < room; p++) {
        const uint8_t c = *p;
        if (hostnames_sjis_lead(c)) {
            if (!p[1] || n + 2 > room) break;
            out[n++] = c;
            out[n++] = *++p;
        } else if (c >= 0x20 && c <= 0x7F) {
            const uint8_t u = (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
            if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || std::strchr("!#$%&'()-[]^_`~@", u))
                out[n++] = u;
        } else if (c == 0x80 || c >= 0xA0) {
            // Half-width katakana, and the bytes a guest's name may carry
            // without a character of their own (80h, A0h, FDh-FFh).
            out[n++] = c;
        }
    }
}

// The bytes of one FCB field, walked as Shift-JIS characters: each pair must
// be whole and each single byte a legal one other than a dot or a star.
bool legal_fcb_field(const uint8_t *field, size_t length) {
    for (size_t i = 0; i < length; i++) {
        if (hostnames_sjis_lead(field[i])) {
            if (i + 1 >= length || !sjis_trail(field[i + 1])) return false;
            i++;
        } else if (!hostnames_legal_byte(field[i]) || field[i] == '.' || field[i] == '*') {
            return false;
        }
    }
    return true;
}

// Aliases of one form come in levels: level 0 keeps at most four bytes of
// the base and three base-36 digits, each further level one byte less and
// one digit more ("IMG_~K3Q", "IMG~K3Q0", "IM~K3Q0A").
constexpr int kAliasLevels = 3;

uint64_t alias_values(int level) {
    uint64_t v = 36 * 36 * 36; // 2^6 * 3^6
    for (int i = 0; i < level; i++)
        v *= 36;
    return v;
}

// How many bytes of the base an alias of `level` keeps (a Shift-JIS pair
// kept whole).
size_t alias_keep(const uint8_t fcb[11], int level) {
    const size_t room = size_t(4 - level);
    size_t keep = 0;
    while (keep < room && fcb[keep] != ' ') {
        const size_t step = hostnames_sjis_lead(fcb[keep]) ? 2 : 1;
        if (keep + step > room) break;
        keep += step;
    }
    return keep;
}

// The 8.3 alias of a host name whose 8.3 name an earlier name holds: part of
// its base, "~" and the base-36 digits of `value`, the extension kept.
void alias_fcb(uint8_t out[11], const uint8_t fcb[11], uint64_t value, int level = 0) {
    const size_t keep = alias_keep(fcb, level);
    std::memcpy(out, fcb, 11);
    std::memset(out + keep, ' ', 8 - keep);
    out[keep] = '~';
    static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t i = 0; i < size_t(3 + level); i++, value /= 36)
        out[keep + 1 + i] = uint8_t(kDigits[value % 36]);
}

uint64_t name_hash(const std::string &name) {
    uint64_t h = 14695981039346656037u;
    for (const char c : name)
        h = (h ^ uint8_t(c)) * 1099511628211u;
    return h;
}

// The alias values a host name tries, in turn: from a start and by a step
// (prime to 6, so to the count of values) both taken from its hash, so that
// every value is tried once and names that start close do not crowd one run.
struct AliasProbe {
    uint64_t count, start, step;
    AliasProbe(const std::string &name, int level) : count(alias_values(level)) {
        const uint64_t h = name_hash(name);
        start = h % count;
        step = ((h >> 32) % (count / 6)) * 6 + ((h >> 31) & 1 ? 1 : 5);
    }
    uint64_t value(uint64_t k) const {
        return (start + k * step) % count; // below 36^5 each: no overflow
    }
};

} // namespace

// ---- Host names and 8.3 names ----------------------------------------------------

// One plain host name: not empty, no separator, not "." or "..".
bool hostnames_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.size() <= NAME_MAX;
}

bool hostnames_sjis_lead(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Host name to 11-byte FCB name.
void hostnames_to_fcb(uint8_t fcb[11], const std::string &host) {
    std::memset(fcb, ' ', 11);
    const size_t dot = host.rfind('.');
    std::string base = host, ext;
    if (dot != std::string::npos) {
        base = host.substr(0, dot);
        ext = host.substr(dot + 1);
    }
    if (base.find('\0') != std::string::npos) return;
    fcb_field(fcb + 8, 3, ext);
    fcb_field(fcb, 8, base);
}

// A single-byte character a DOS name may carry (the separator is handled by
// the caller). The second byte of a Shift-JIS pair is never tested here: 5Ch
// there is part of a character such as 表 or ソ, not a backslash.
bool hostnames_legal_byte(uint8_t c) {
    return c >= 0x20 && c != 0x7F && c != '/' && c != '\\' && c != ':';
}

// FCB name to a host name component; "" when it is not a plain name.
std::string hostnames_from_fcb(const uint8_t fcb[11]) {
    std::string sjis;
    size_t base_end = 8, ext_end = 11;
    while (base_end > 0 && fcb[base_end - 1] == ' ')
        base_end--;
    while (ext_end > 8 && fcb[ext_end - 1] == ' ')
        ext_end--;
    if (!legal_fcb_field(fcb, 8) || !legal_fcb_field(fcb + 8, 3)) return {};
    sjis.assign(reinterpret_cast<const char *>(fcb), base_end);
    if (ext_end > 8) {
        sjis += '.';
        sjis.append(reinterpret_cast<const char *>(fcb + 8), ext_end - 8);
    }
    if (sjis.empty()) return {};
    char utf8[256];
    codecnv_sjis_to_utf8_reversible(utf8, sizeof utf8, sjis.c_str(), -1);
    const std::string name(utf8);
    return hostnames_plain_name(name) ? name : std::string();
}

// An FCB name with its ASCII letters in capitals, as DOS names files (the
// second byte of a Shift-JIS pair is left alone).
void hostnames_fold(uint8_t out[11], const uint8_t fcb[11]) {
    for (size_t i = 0; i < 11; i++) {
        const uint8_t c = fcb[i];
        if (hostnames_sjis_lead(c) && i + 1 < 11 && i != 7) {
            out[i] = c;
            out[i + 1] = fcb[i + 1];
            i++;
            continue;
        }
        out[i] = (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
    }
}

// True when the host name made from the (folded) FCB name `fcb` lists as
// that same name again: only such names are created, so every entry the
// guest makes stays reachable by the name it gave.
bool hostnames_round_trips(const std::string &host, const uint8_t fcb[11]) {
    uint8_t back[11];
    hostnames_to_fcb(back, host);
    return std::memcmp(back, fcb, 11) == 0;
}

bool hostnames_has_wildcard(const uint8_t fcb[11]) {
    return std::memchr(fcb, '?', 11) != nullptr;
}

// A DOS device name, with any extension: a DOS program that names it means
// the device, which this drive does not provide, never a host file.
bool hostnames_device_name(const uint8_t fcb[11]) {
    static constexpr std::string_view kDevices[] = {"CON",  "NUL",  "AUX",  "PRN",  "COM1", "COM2",
                                                    "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    char base[8];
    size_t n = 0;
    for (; n < 8 && fcb[n] != ' '; n++)
        base[n] = char(fcb[n] >= 'a' && fcb[n] <= 'z' ? fcb[n] - 32 : fcb[n]);
    for (size_t i = n; i < 8; i++)
        if (fcb[i] != ' ') return false;
    const std::string_view name(base, n);
    return std::find(std::begin(kDevices), std::end(kDevices), name) != std::end(kDevices);
}

// ---- The table of one folder -----------------------------------------------------

size_t FcbNameHash::operator()(const FcbName &fcb) const {
    uint64_t h = 14695981039346656037u;
    for (const uint8_t c : fcb)
        h = (h ^ c) * 1099511628211u;
    return size_t(h);
}

namespace {

bool same_but_case(const std::string &a, const std::string &b) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return up(x) == up(y); });
}

// How much a host name is an 8.3 name already: 0 it is one exactly, 1 but
// for the case of its letters, 2 it is shortened or changed.
int plain_rank(const std::string &host, const FcbName &plain) {
    // An 8.3 name of ASCII characters has at most 12 bytes.
    if (host.size() > 12 && std::all_of(host.begin(), host.end(), [](char c) { return uint8_t(c) < 0x80; }))
        return 2;
    const std::string back = hostnames_from_fcb(plain.data());
    if (back == host) return 0;
    return same_but_case(back, host) ? 1 : 2;
}

// The level of the alias `fcb` of a host name whose 8.3 form is `plain`,
// or -1 when it is none.
int alias_level(const FcbName &plain, const FcbName &fcb) {
    for (int level = 0; level < kAliasLevels; level++) {
        FcbName form;
        alias_fcb(form.data(), plain.data(), 0, level);
        const size_t digits = alias_keep(plain.data(), level) + 1;
        bool match = true;
        for (size_t i = 0; i < 11 && match; i++) {
            if (i >= digits && i < digits + size_t(3 + level))
                match = (fcb[i] >= '0' && fcb[i] <= '9') || (fcb[i] >= 'A' && fcb[i] <= 'Z');
            else
                match = fcb[i] == form[i];
        }
        if (match) return level;
    }
    return -1;
}

// The form an alias takes, its digits zero: what the count of aliases in
// the table is kept by.
FcbName alias_form(const FcbName &plain, int level) {
    FcbName form;
    alias_fcb(form.data(), plain.data(), 0, level);
    return form;
}

FcbName plain_of(const std::string &host) {
    FcbName plain;
    hostnames_to_fcb(plain.data(), host);
    return plain;
}

// The count of aliases of the form of `fcb` (held for `host`) moved by
// `delta` when `fcb` is an alias.
void count_alias(HostNameTable &table, const std::string &host, const FcbName &fcb, int delta) {
    const FcbName plain = plain_of(host);
    if (plain == fcb) return;
    const int level = alias_level(plain, fcb);
    if (level < 0) return;
    const auto it = table.aliases.try_emplace(alias_form(plain, level), 0).first;
    it->second = uint32_t(int64_t(it->second) + delta);
    if (!it->second) table.aliases.erase(it);
}

// `fcb` given to `host` (its entry of `by_host` made by the caller): a
// reserved name taken back is no longer kept for the host name that held it.
void give(HostNameTable &table, const std::string &host, const FcbName &fcb) {
    auto [slot, made] = table.by_fcb.try_emplace(fcb, HostNameSlot{host, false});
    if (!made) {
        if (slot->second.freed) {
            const auto held = table.freed_by_host.find(slot->second.host);
            if (held != table.freed_by_host.end() && held->second == fcb) table.freed_by_host.erase(held);
        }
        count_alias(table, slot->second.host, fcb, -1);
        slot->second = HostNameSlot{host, false};
    }
    table.freed_by_host.erase(host);
    count_alias(table, host, fcb, +1);
}

void bind(HostNameTable &table, const std::string &host, const FcbName &fcb) {
    give(table, host, fcb);
    table.by_host[host] = fcb;
}

// A reserved name given back: no host file holds it any more.
void release(HostNameTable &table, const FcbName &fcb) {
    const auto slot = table.by_fcb.find(fcb);
    if (slot == table.by_fcb.end() || !slot->second.freed) return;
    const auto held = table.freed_by_host.find(slot->second.host);
    if (held != table.freed_by_host.end() && held->second == fcb) table.freed_by_host.erase(held);
    count_alias(table, slot->second.host, fcb, -1);
    table.by_fcb.erase(slot);
}

// An alias for `host` (its 8.3 form `plain`) that no entry holds: from its
// own hash, at the first level whose aliases of that form are not all
// given out. False only when every level is full.
bool place_alias(HostNameTable &table, const std::string &host, const FcbName &plain, FcbName &given,
                 const std::unordered_map<FcbName, std::string, FcbNameHash> &released) {
    for (int level = 0; level < kAliasLevels; level++) {
        const auto count = table.aliases.find(alias_form(plain, level));
        const uint64_t values = alias_values(level);
        if (count != table.aliases.end() && count->second >= values) continue;
        // Host names shaped like aliases may hold values the count does not
        // know of: a level is left after a bounded number of tries.
        const AliasProbe probe(host, level);
        for (uint64_t k = 0; k < values && k < (uint64_t(1) << 18); k++) {
            alias_fcb(given.data(), plain.data(), probe.value(k), level);
            if (!table.by_fcb.count(given) && !released.count(given)) return true;
        }
    }
    return false;
}

// Names given back in this reading of the folder, with the host name that
// held each: only a host name the same but for case (the host changed the
// case of the file's name, or wrote a file of that name in its place) takes
// one now; others may from the next reading on. A file the host renamed to
// another name that has the same 8.3 form ("draft.txt" to "draft_old.txt")
// does not take the guest's name with it in the same step, where the guest
// may go on to create that name anew.
using Released = std::unordered_map<FcbName, std::string, FcbNameHash>;

// New host names (in byte order) get their 8.3 names: first a name each
// held before and lost (the host brought the file back), then the plain
// 8.3 names in order of how well each name is one already, then aliases
// from each name's own hash (further values while one is taken). A name
// whose 8.3 form is a device name gets an alias.
void place(HostNameTable &table, std::vector<std::string> fresh, const Released &released = {}) {
    struct Candidate {
        std::string host;
        FcbName plain, given;
        int rank = 2;
        bool placed = false;
        bool device = false;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(fresh.size());
    for (std::string &host : fresh) {
        Candidate c{std::move(host), {}, {}};
        hostnames_to_fcb(c.plain.data(), c.host);
        // A host file named like a DOS device ("con", "aux.txt") could never
        // be opened by that name: a program naming it means the device.
        c.device = c.plain[0] != ' ' && hostnames_device_name(c.plain.data());
        if (const auto held = table.freed_by_host.find(c.host); held != table.freed_by_host.end()) {
            c.given = held->second;
            c.placed = true;
            give(table, c.host, c.given);
        } else if (c.plain[0] != ' ' && !c.device) {
            c.rank = plain_rank(c.host, c.plain);
        }
        candidates.push_back(std::move(c));
    }
    for (int rank = 0; rank <= 2; rank++) {
        for (Candidate &c : candidates) {
            if (c.placed || c.rank != rank || c.plain[0] == ' ' || c.device) continue;
            // A reserved name goes only to the host file that is exactly
            // it: the file a guest's create of that name would make.
            const auto slot = table.by_fcb.find(c.plain);
            const auto given_back = released.find(c.plain);
            if (given_back != released.end() && !same_but_case(given_back->second, c.host)) continue;
            if (slot == table.by_fcb.end() ||
                (slot->second.freed && c.host == hostnames_from_fcb(c.plain.data()))) {
                c.given = c.plain;
                c.placed = true;
                give(table, c.host, c.given);
            }
        }
    }
    for (Candidate &c : candidates) {
        if (c.placed) continue;
        c.placed = place_alias(table, c.host, c.plain, c.given, released);
        if (c.placed) give(table, c.host, c.given);
    }
    // In byte order, each one next to the one before.
    auto hint = table.by_host.begin();
    for (Candidate &c : candidates)
        if (c.placed) hint = std::next(table.by_host.emplace_hint(hint, std::move(c.host), c.given));
}

// `host` gone: its name reserved.
void free_name(HostNameTable &table, const std::string &host, bool by_guest) {
    const auto it = table.by_host.find(host);
    if (it == table.by_host.end()) return;
    const FcbName fcb = it->second;
    table.by_host.erase(it);
    HostNameSlot &slot = table.by_fcb[fcb];
    slot.freed = true;
    slot.by_guest = by_guest;
    table.freed_by_host[host] = fcb;
}

} // namespace

const std::string *hostnames_find(const HostNameTable &table, const FcbName &fcb, bool *freed) {
    const auto slot = table.by_fcb.find(fcb);
    if (freed) *freed = slot != table.by_fcb.end() && slot->second.freed;
    return slot == table.by_fcb.end() || slot->second.freed ? nullptr : &slot->second.host;
}

void hostnames_update(HostNameTable &table, std::vector<std::string> present,
                      const std::unordered_set<std::string> &held) {
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    std::vector<std::string> gone, fresh;
    auto known = table.by_host.begin();
    for (size_t i = 0; known != table.by_host.end() || i < present.size();) {
        if (i == present.size() || (known != table.by_host.end() && known->first < present[i])) {
            gone.push_back(known++->first);
        } else if (known == table.by_host.end() || present[i] < known->first) {
            fresh.push_back(std::move(present[i++]));
        } else {
            ++known;
            ++i;
        }
    }
    if (!gone.empty() || (!fresh.empty() && !table.by_fcb.empty())) table.rebuildable = -1;
    for (const std::string &host : gone)
        free_name(table, host, false);
    // Names the host took away are given back once no open file or search
    // of the guest's means their files: a host file that has the form now
    // may take one (a case change on the host, a file replaced).
    Released released;
    for (const auto &[fcb, slot] : table.by_fcb)
        if (slot.freed && !slot.by_guest && !held.count(slot.host)) released.emplace(fcb, slot.host);
    for (const auto &[fcb, host] : released)
        release(table, fcb);
    place(table, std::move(fresh), released);
}

void hostnames_add(HostNameTable &table, const std::string &host, const FcbName &fcb) {
    hostnames_remove(table, host);
    bind(table, host, fcb);
    table.rebuildable = -1;
}

void hostnames_remove(HostNameTable &table, const std::string &host) {
    free_name(table, host, true);
    table.rebuildable = -1;
}

bool hostnames_rebuildable(const HostNameTable &table) {
    if (table.rebuildable < 0) {
        bool same = table.by_fcb.size() == table.by_host.size();
        if (same) {
            HostNameTable fresh;
            std::vector<std::string> names;
            names.reserve(table.by_host.size());
            for (const auto &[host, fcb] : table.by_host)
                names.push_back(host);
            hostnames_update(fresh, std::move(names));
            same = fresh.by_host == table.by_host;
        }
        table.rebuildable = same ? 1 : 0;
    }
    return table.rebuildable != 0;
}

bool hostnames_valid_fcb(const FcbName &fcb) {
    uint8_t folded[11];
    hostnames_fold(folded, fcb.data());
    if (fcb[0] == ' ' || std::memcmp(folded, fcb.data(), 11) != 0 || hostnames_has_wildcard(fcb.data()) ||
        hostnames_device_name(fcb.data()) || !legal_fcb_field(fcb.data(), 8) ||
        !legal_fcb_field(fcb.data() + 8, 3))
        return false;
    // Spaces only at the end of each field.
    for (const auto &[from, to] : {std::pair<size_t, size_t>{0, 8}, {8, 11}}) {
        size_t i = from;
        while (i < to && fcb[i] != ' ')
            i++;
        for (; i < to; i++)
            if (fcb[i] != ' ') return false;
    }
    return true;
}

std::vector<HostNameRecord> hostnames_records(const HostNameTable &table) {
    std::vector<HostNameRecord> records;
    records.reserve(table.by_fcb.size());
    for (const auto &[fcb, slot] : table.by_fcb)
        records.push_back({fcb, slot.freed, slot.host, slot.freed && slot.by_guest});
    // In a fixed order, so that one table always saves as the same bytes.
    std::sort(records.begin(), records.end(),
              [](const HostNameRecord &a, const HostNameRecord &b) { return a.fcb < b.fcb; });
    return records;
}

bool hostnames_restore(HostNameTable &table, const std::vector<HostNameRecord> &records) {
    table = HostNameTable{};
    table.rebuildable = -1;
    for (const HostNameRecord &r : records) {
        if (!hostnames_plain_name(r.host) || !hostnames_valid_fcb(r.fcb) || table.by_fcb.count(r.fcb) ||
            (r.by_guest && !r.freed))
            return false;
        if (r.freed) {
            table.by_fcb[r.fcb] = HostNameSlot{r.host, true, r.by_guest};
            table.freed_by_host[r.host] = r.fcb;
        } else if (!table.by_host.emplace(r.host, r.fcb).second) {
            return false;
        } else {
            table.by_fcb[r.fcb] = HostNameSlot{r.host, false};
        }
        count_alias(table, r.host, r.fcb, +1);
    }
    for (const auto &[host, fcb] : table.by_host)
        table.freed_by_host.erase(host);
    return true;
}
