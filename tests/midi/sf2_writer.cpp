/*
 * Serialises a font description into the bytes of a SoundFont 2 file. sf2_tree flattens presets,
 * instruments and samples into the format's fixed-size tables and hangs them in a tree of RIFF
 * nodes, which riff_bytes then writes out depth first. A test can alter the tree between the two
 * steps, or patch the finished bytes at the offsets recorded as places. Sizes and indices are
 * computed unless the description overrides them, which allows malformed files to be built.
 */
#include "tests/midi/sf2_writer.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Low byte first, as RIFF requires; higher bits of v are dropped.
void put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void put_code(std::vector<uint8_t> &b, const std::string &code) {
    for (size_t i = 0; i < 4; ++i)
        b.push_back(i < code.size() ? static_cast<uint8_t>(code[i]) : ' ');
}

// The field is always 20 bytes. A longer name is cut, and one of 20 or more characters has no NUL.
void put_name(std::vector<uint8_t> &b, const std::string &name) {
    for (size_t i = 0; i < 20; ++i)
        b.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

bool is_list(const RiffNode &n) {
    return n.id == "RIFF" || n.id == "LIST";
}

void write_node(const RiffNode &n, std::vector<uint8_t> &out, std::vector<RiffPlace> *places) {
    const size_t header = out.size();
    put_code(out, n.id);
    put32(out, 0); // patched below
    if (is_list(n)) put_code(out, n.list_type);
    const size_t data = out.size();
    // The place is kept by index, not by reference, because writing the children grows the vector
    // and may move it.
    const size_t slot = places ? places->size() : 0;
    if (places) places->push_back({is_list(n) ? n.list_type : n.id, header, data, 0});
    if (is_list(n))
        for (const RiffNode &child : n.children)
            write_node(child, out, places);
    else
        out.insert(out.end(), n.data.begin(), n.data.end());
    const size_t end = out.size();
    if (places) (*places)[slot].end = end;
    // The size leaves out the id and the size field but includes a list's type code. A size set on
    // the node is written as it stands, whatever the real length.
    const uint32_t size = n.size ? *n.size : static_cast<uint32_t>(end - header - 8);
    for (int i = 0; i < 4; ++i)
        out[header + 4 + i] = static_cast<uint8_t>(size >> (8 * i));
    // Nine data bytes give a size of 9 and then one pad byte, which neither the size nor the
    // recorded end counts. An enclosing list does count it.
    if ((end - header) % 2 && n.pad) out.push_back(0);
}

RiffNode chunk(const std::string &id, std::vector<uint8_t> data) {
    RiffNode n;
    n.id = id;
    n.data = std::move(data);
    return n;
}

RiffNode list(const std::string &type, std::vector<RiffNode> children) {
    RiffNode n;
    n.id = "LIST";
    n.list_type = type;
    n.children = std::move(children);
    return n;
}

// Bags and generators of a list of presets or instruments, with terminals.
template <class Owner>
void put_zones(const std::vector<Owner> &owners, std::vector<uint8_t> &headers, std::vector<uint8_t> &bags,
               std::vector<uint8_t> &gens, std::vector<uint8_t> &mods, const char *terminal, size_t header_tail) {
    uint32_t bag = 0, gen = 0, mod = 0;
    // With a header_tail of 16, a preset header is 20 + 2 + 2 + 2 + 12 = 38 bytes. With 0, an
    // instrument header is just the name and bag index, 22 bytes.
    auto header = [&](const std::string &name, uint16_t preset, uint16_t bank, uint32_t bag_index) {
        put_name(headers, name);
        if (header_tail) {
            put16(headers, preset);
            put16(headers, bank);
        }
        put16(headers, bag_index);
        for (size_t i = 4; i < header_tail; ++i)
            headers.push_back(0); // library, genre, morphology
    };
    for (const Owner &o : owners) {
        uint16_t preset = 0, bank = 0;
        // Only owners with a preset member have numbers to store; for instruments both stay 0 and
        // are not written.
        if constexpr (requires { o.preset; }) {
            preset = o.preset;
            bank = o.bank;
        }
        header(o.name, preset, bank, o.bag ? *o.bag : bag);
        for (const Sf2Zone &z : o.zones) {
            // A bag holds the indices of its zone's first generator and modulator, so it is
            // written before they are counted. Zones with 2 and 3 generators store 0 and 2, and
            // the terminal bag stores 5.
            put16(bags, gen);
            put16(bags, mod);
            ++bag;
            for (const Sf2Modulator &m : z.modulators) {
                for (const uint16_t v : {m.source, m.destination, static_cast<uint16_t>(m.amount), m.amount_source,
                                         m.transform})
                    put16(mods, v);
                ++mod;
            }
            for (const Sf2Generator &g : z.generators) {
                put16(gens, g.op);
                put16(gens, g.amount);
                ++gen;
            }
        }
    }
    // A reader finds where an owner or zone ends from the start of the next one, so these closing
    // entries carry the final totals. Without them the last real entry would have no end.
    header(terminal, 0, 0, bag);
    put16(bags, gen);
    put16(bags, mod);
    put32(gens, 0);
    mods.insert(mods.end(), 10, 0); // the terminal modulator
}

} // namespace

std::vector<uint8_t> riff_bytes(const RiffNode &root, std::vector<RiffPlace> *places) {
    std::vector<uint8_t> out;
    write_node(root, out, places);
    return out;
}

// Searches depth first and returns the first match; lists go by their type, such as "pdta". The
// pointer refers into the tree and may dangle once nodes are added or removed.
RiffNode *riff_find(RiffNode &root, const std::string &name) {
    if ((is_list(root) ? root.list_type : root.id) == name) return &root;
    for (RiffNode &child : root.children)
        if (RiffNode *found = riff_find(child, name)) return found;
    return nullptr;
}

// Removes the first match with everything under it, but never the root itself. It returns right
// after the erase, which invalidates the iterator.
bool riff_remove(RiffNode &root, const std::string &name) {
    for (auto it = root.children.begin(); it != root.children.end(); ++it) {
        if ((is_list(*it) ? it->list_type : it->id) == name) {
            root.children.erase(it);
            return true;
        }
        if (riff_remove(*it, name)) return true;
    }
    return false;
}

// The reference points into `places`, so the vector has to outlive it.
const RiffPlace &riff_place(const std::vector<RiffPlace> &places, const std::string &name) {
    for (const RiffPlace &p : places)
        if (p.name == name) return p;
    throw std::runtime_error("no chunk " + name);
}

Sf2Generator sf2_gen(uint16_t op, int32_t amount) {
    // Negative amounts are stored as two's complement: -100 becomes 0xFF9C.
    return {op, static_cast<uint16_t>(amount)};
}

Sf2Generator sf2_range(uint16_t op, uint8_t low, uint8_t high) {
    // The low bound goes in the low byte: 0 to 127 becomes 0x7F00.
    return {op, static_cast<uint16_t>(low | high << 8)};
}

std::vector<uint8_t> sf2_pcm(const std::vector<int16_t> &samples) {
    std::vector<uint8_t> b;
    for (int16_t s : samples)
        put16(b, static_cast<uint16_t>(s));
    return b;
}

// The loop starts at 100 and ends 100 before the end, so count has to exceed 200 for it to have
// any length.
Sf2Font sf2_simple_font(uint32_t count) {
    Sf2Font font;
    std::vector<int16_t> ramp(count);
    // The ramp wraps at 16 bits: sample 885 is 32745 and sample 886 is -32754.
    for (uint32_t i = 0; i < count; ++i)
        ramp[i] = static_cast<int16_t>(i * 37);
    font.smpl = sf2_pcm(ramp);
    font.samples.push_back({"ramp", 0, count, 100, count - 100});
    font.instruments.push_back({"inst", {{{sf2_gen(SF2_SAMPLE, 0)}}}});
    font.presets.push_back({"preset", 0, 0, {{{sf2_gen(SF2_INSTRUMENT, 0)}}}});
    return font;
}

RiffNode sf2_tree(const Sf2Font &font) {
    std::vector<uint8_t> phdr, pbag, pgen, pmod, inst, ibag, igen, imod, shdr;
    put_zones(font.presets, phdr, pbag, pgen, pmod, "EOP", 38 - 20 - 2);
    put_zones(font.instruments, inst, ibag, igen, imod, "EOI", 0);
    for (const Sf2Sample &s : font.samples) {
        put_name(shdr, s.name);
        for (uint32_t v : {s.start, s.end, s.loop_start, s.loop_end, s.rate})
            put32(shdr, v);
        shdr.push_back(s.pitch);
        shdr.push_back(static_cast<uint8_t>(s.correction));
        put16(shdr, s.link);
        put16(shdr, s.type);
    }
    put_name(shdr, "EOS");
    // 26 zeros after the 20-byte name match the 46 bytes of a real sample record.
    for (int i = 0; i < 26; ++i)
        shdr.push_back(0);

    RiffNode root;
    root.id = "RIFF";
    root.list_type = "sfbk";
    const std::string title = "sf1 test";
    std::vector<uint8_t> name(title.begin(), title.end());
    name.push_back(0); // with its NUL, an odd size
    // The four bytes of ifil are two 16-bit words, major 2 and minor 1.
    root.children.push_back(list("INFO", {chunk("ifil", {2, 0, 1, 0}), chunk("INAM", name)}));
    root.children.push_back(list("sdta", {chunk("smpl", font.smpl)}));
    // Modulators stand before generators here, the reverse of the argument order of put_zones.
    root.children.push_back(list("pdta", {chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", pmod),
                                          chunk("pgen", pgen), chunk("inst", inst), chunk("ibag", ibag),
                                          chunk("imod", imod), chunk("igen", igen), chunk("shdr", shdr)}));
    return root;
}

std::vector<uint8_t> sf2_bytes(const Sf2Font &font) {
    return riff_bytes(sf2_tree(font));
}

bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty vector skips fwrite, as its data pointer may be null.
    const bool whole = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so the file is closed even after a short write. Its result counts too,
    // since buffered bytes may fail only when flushed.
    return std::fclose(f) == 0 && whole;
}
