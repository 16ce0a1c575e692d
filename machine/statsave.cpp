// The state file writer and reader.
#include "machine/statsave.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "bios/sysport.h"
#include "cpu/cpu.h"
#include "cpu/cpu_state.h"
#include "cpu/cpuid.h"
#include "cpu/msr.h"
#include "display/cgrom.h"
#include "core/host_platform.h"
#include "bios/bios.h"
#include "bios/hostdrv.h"
#include "display/crtc.h"
#include "display/display.h"
#include "display/egc.h"
#include "display/font.h"
#include "display/gdc.h"
#include "display/palette.h"
#include "display/pegc.h"
#include "display/vramctrl.h"
#include "fpu_simd/fpu.h"
#include "board/calendar.h"
#include "bus/cbus.h"
#include "bus/dmac.h"
#include "bus/event.h"
#include "util/file.h"
#include "util/replace_file.h"
#include "bus/iocore.h"
#include "board/keyboard.h"
#include "board/keystat.h"
#include "bus/memory.h"
#include "board/mouse.h"
#include "board/pc9861k.h"
#include "machine/orders.h"
#include "machine/pccore.h"
#include "board/pci.h"
#include "bus/pic.h"
#include "board/pit.h"
#include "board/rs232c.h"
#include "board/sysports.h"
#include "util/text.h"
#include "midi/midi.h"
#include "midi/mpu98ii.h"
#include "midi/smpu98.h"
#include "sound/amd98.h"
#include "sound/board14.h"
#include "sound/cs4231.h"
#include "sound/ct1741.h"
#include "sound/fmtimer.h"
#include "sound/sound.h"
#include "storage/fdc.h"
#include "storage/fdd.h"
#include "storage/ide.h"
#include "storage/scsi.h"
#include "storage/storage.h"
#include "storage/sxsi.h"
#include "wab/clvga.h"
#include "wab/wab.h"

// The host audio output, paused while the machine is rebuilt under it.
void host_audio_stop();
void host_audio_play();

namespace {

constexpr char kFileName[16] = "Quenbrasalix II";
constexpr char kFileCreator[28] = "create by RQ7.EXE";

// A legitimate file has one chunk per table row; anything far beyond that is
// a hostile file made of empty chunks.
constexpr uint32_t kMaxChunks = 1024;

// main_memory parts carried by "MEMORY" and "EPSON": guest memory below
// 110000h, the second VRAM page and ROM bank, the EPSON shadow areas.
struct MemoryPart {
    uint32_t offset, size;
};
constexpr MemoryPart kMemoryParts[] = {{0x000000, 0x110000}, {0x1A8000, 0x18000}, {0x1E0000, 0x8000}};
constexpr MemoryPart kEpsonParts[] = {{0x1C0000, 0x8000}, {0x1E8000, 0x18000}};
constexpr uint32_t kMemoryChunkSize = 0x130000;
constexpr uint32_t kEpsonChunkSize = sizeof(EpsonState) + 0x20000;

// ---- Chunk table ---------------------------------------------------------------

constexpr StatsaveChunkEntry plain(const char *name, void *data, uint32_t size) {
    StatsaveChunkEntry e{};
    for (int i = 0; i < 11 && name[i]; ++i) e.name[i] = name[i];
    e.type = STATSAVE_PLAIN;
    e.data = data;
    e.size = size;
    return e;
}
constexpr StatsaveChunkEntry coded(const char *name, StatsaveChunkType type) {
    StatsaveChunkEntry e = plain(name, nullptr, 0);
    e.type = type;
    return e;
}
// "TERMINATE" of version 1: a "CHUNKLIST" came before it.
constexpr uint16_t kListedTerminate = 1;
constexpr StatsaveChunkEntry terminate() {
    StatsaveChunkEntry e = coded("TERMINATE", STATSAVE_END);
    e.version = kListedTerminate;
    return e;
}
template <typename T> StatsaveChunkEntry raw(const char *name, T &record) {
    return plain(name, &record, sizeof(T));
}

// Host port rows carry their port number in the size field.
enum CommPort : uint32_t { kCommMpu98ii = 0, kCommRs232c = 1, kCommSmpu98A = 2, kCommSmpu98B = 3 };
constexpr StatsaveChunkEntry comm(const char *name, CommPort port) {
    StatsaveChunkEntry e = coded(name, STATSAVE_COMM);
    e.size = port;
    return e;
}
// A host port's blob starts with a 16-byte head whose first word is the
// blob's whole size.
constexpr uint32_t kCommHeadSize = 16;

// Rows of subsystems not built yet are left out: their chunks count as
// unknown.
const StatsaveChunkEntry kChunkTable[] = {
    raw("PCCORE", pccore),
    raw("CPU286", cpu_state),
    raw("CPUID", cpuid_info),
    raw("CPUMSR", cpu_msr),
    coded("MEMORY", STATSAVE_MEMORY),
    coded("EXTMEM", STATSAVE_EXTMEM),
    raw("VRAMEX", pegc_vram),
    raw("ARTIC", artic_state),
    raw("CGROM", cgrom_state),
    raw("CGWINDOW", cg_window),
    raw("CRTC", crtc_state),
    raw("CRTC2", crtc_regs),
    coded("DMAC", STATSAVE_DMAC),
    coded("EGC", STATSAVE_EGC),
    coded("EPSON", STATSAVE_EPSON),
    raw("FDC", fdc),
    raw("EMSIO", emsio_state),
    raw("GDC1", gdc),
    raw("GDC2", gdc_screen),
    raw("PIT", pit),
    raw("MOUSE", mouse_state),
    raw("NECIO", necio_state),
    raw("NMIIO", nmiio_state),
    raw("RQ7SYSPORT", sysport_state),
    raw("PIC", pic),
    raw("RS232C", rs232c),
    raw("RS232CFIFO", rs232c_fifo),
    raw("SYSTEMPORT", systemport_state),
    raw("uPD4990", upd4990_state),
    raw("uPD4990HRT", upd4990_hrt),
    raw("PCI", pci_state),
    raw("VRAMCTRL", vram_control),
    raw("TEXTRAM", text_render_state),
    coded("GAIJI", STATSAVE_GAIJI),
    coded("EVENT", STATSAVE_EVENTS),
    // After "EVENT": the board reset inside it points the FM timer events at
    // their chips again. Before "BEEP": that reset also resets the beeper.
    coded("FMBOARD", STATSAVE_FMBOARD),
    raw("BEEP", beep_state),
    raw("CALENDAR", calendar_state),
    raw("KEYSTAT", keystat),
    raw("KEYBOARD", keyboard),
    raw("PALEVENT", palette_event_log),
    raw("MPU98II", mpu98ii),
    raw("SMPU98", smpu98),
    comm("CMMPU98", kCommMpu98ii),
    comm("CMRS232C", kCommRs232c),
    comm("CMSMPUA", kCommSmpu98A),
    comm("CMSMPUB", kCommSmpu98B),
    coded("FDD", STATSAVE_FDD),
    coded("SXSI", STATSAVE_SXSI),
    raw("IDE", ide_state),
    raw("SCSI", scsi_state),
    raw("PC9861K", pc9861k),
    raw("WAB", wab),
    raw("WABCFG", wab_config),
    raw("RQ7CLVGA", clvga_board),
    coded("CLVGA", STATSAVE_CLVGA),
    coded("HOSTDRV", STATSAVE_HOSTDRV),
    raw("BIOSIOEMU", biosioemu),
    raw("PEGC", pegc),
    // Coded rather than raw: a file of an older build lacks it without a
    // warning, and its stream restarts at the CPU's clock as it did.
    coded("SNDCLOCK", STATSAVE_SOUND_CLOCK),
    coded("BEEPPCM", STATSAVE_BEEP_PCM),
    // What the saved machine wrote: a device attached at run time (a shared
    // host folder) writes its chunk only while attached, so the machine as
    // loaded cannot tell that its chunk is missing.
    coded("CHUNKLIST", STATSAVE_CHUNK_LIST),
    terminate(),
};

bool name_is(const char (&header_name)[10], const char *row_name) {
    char name[10] = {};
    std::memcpy(name, row_name, std::min(std::strlen(row_name), sizeof(name)));
    return std::memcmp(header_name, name, sizeof(name)) == 0;
}

// Every row, "PCCORE" too: a second one is a chunk given twice.
const StatsaveChunkEntry *find_row(const char (&name)[10]) {
    for (size_t i = 0; i < std::size(kChunkTable); ++i)
        if (name_is(name, kChunkTable[i].name)) return &kChunkTable[i];
    return nullptr;
}

// ---- Procedure names --------------------------------------------------------------

struct DmaProcName {
    uint32_t name;
    DmacOut out;
    DmacIn in;
    DmacExt ext;
};
const DmaProcName kDmaProcs[] = {
    {statsave_name("dodm"), dmac_dummy_out, nullptr, nullptr},
    {statsave_name("didm"), nullptr, dmac_dummy_in, nullptr},
    {statsave_name("dedm"), nullptr, nullptr, dmac_dummy_ext},
    {statsave_name("dofd"), nullptr, fdc_dma_in, nullptr},
    {statsave_name("difd"), fdc_dma_out, nullptr, nullptr},
    {statsave_name("defd"), nullptr, nullptr, fdc_dma_ext},
    {statsave_name("dect"), nullptr, nullptr, ct1741_dma_proc},
    {statsave_name("decs"), nullptr, nullptr, cs4231_dma_proc},
};

struct EventProcName {
    uint32_t name;
    EventCallback callback;
};
const EventProcName kEventProcs[] = {
    {statsave_name("esc0"), pccore_vsync_end_event},
    {statsave_name("esc1"), pccore_vsync_begin_event},
    {statsave_name("epit"), pit_system_timer_event},
    {statsave_name("ebep"), pit_beep_event},
    {statsave_name("ers1"), pit_rs232c_event},
    {statsave_name("emus"), mouse_event},
    {statsave_name("ekey"), keyboard_event},
    {statsave_name("epic"), pic_event},
    {statsave_name("epk1"), pc9861k_ch1_event},
    {statsave_name("epk2"), pc9861k_ch2_event},
    // Timer port 128h runs from power-on; without a name its interrupt would
    // stop for good after every load.
    {statsave_name("ehrt"), upd4990_hrt_event},
    {statsave_name("efiw"), fdc_irq_event},
    {statsave_name("efbo"), fdd_busy_off_event},
    {statsave_name("escs"), scsi_irq_event},
    // The IDE completion needs a name too: without one, a delayed interrupt
    // pending at save time would leave the device busy for good after a load.
    {statsave_name("eide"), ide_irq_event},
    {statsave_name("efma"), fmtimer_timer_a_event},
    {statsave_name("efmb"), fmtimer_timer_b_event},
    {statsave_name("ectd"), ct1741_dma_event},
    {statsave_name("ecsd"), cs4231_dma_event},
    {statsave_name("emd0"), mpu98ii_ack_event},
    {statsave_name("emd1"), mpu98ii_timer_event},
    // The S-MPU98's acknowledge and tick need names too, or a state saved
    // while it plays would load with its tick stopped.
    {statsave_name("smd0"), smpu98_ack_event},
    {statsave_name("smd1"), smpu98_timer_event},
    {statsave_name("ep86"), pcm86_irq_event},
    {statsave_name("emgn"), board14_timer_event},
    {statsave_name("eamd"), amd98_timer_event},
};

struct EventTag {
    uint32_t tag;
    EventId slot;
};
const EventTag kEventTags[] = {
    {statsave_name("main"), EventId(0)},  {statsave_name("pit "), EventId(1)},
    {statsave_name("beep"), EventId(2)},  {statsave_name("r232"), EventId(3)},
    {statsave_name("mgen"), EventId(4)},  {statsave_name("fm-a"), EventId(5)},
    {statsave_name("fm-b"), EventId(6)},  {statsave_name("fm2a"), EventId(7)},
    {statsave_name("fm2b"), EventId(8)},  {statsave_name("mous"), EventId(13)},
    {statsave_name("key "), EventId(14)}, {statsave_name("midw"), EventId(15)},
    {statsave_name("midi"), EventId(16)}, {statsave_name("picm"), EventId(17)},
    {statsave_name("4231"), EventId(19)}, {statsave_name("gdcs"), EventId(20)},
    {statsave_name("fdbb"), EventId(21)}, {statsave_name("fdci"), EventId(22)},
    {statsave_name("kch1"), EventId(23)}, {statsave_name("kch2"), EventId(24)},
    {statsave_name("pcm8"), EventId(25)}, {statsave_name("sasi"), EventId(26)},
    {statsave_name("scsi"), EventId(27)}, {statsave_name("1741"), EventId(29)},
    {statsave_name("hrt "), EventId(34)},
};

uint32_t tag_of(uint32_t slot) {
    for (const EventTag &t : kEventTags)
        if (t.slot == slot) return t.tag;
    return 0;
}

// ---- Saving ---------------------------------------------------------------------------

struct DmaFieldRef {
    size_t offset; // of the procedure field within a channel
    int side;      // 0 out, 1 in, 2 ext
};

bool dma_name_of(const DmacChannel &ch, int side, uint64_t &name) {
    for (const DmaProcName &p : kDmaProcs) {
        if ((side == 0 && p.out && p.out == ch.out) || (side == 1 && p.in && p.in == ch.in) ||
            (side == 2 && p.ext && p.ext == ch.ext)) {
            name = p.name;
            return true;
        }
    }
    return false;
}

int save_dmac(StatsaveHandle *h) {
    uint8_t image[sizeof(DmacState)];
    std::memcpy(image, &dmac, sizeof(image));
    for (int n = 0; n < 4; ++n) {
        for (int side = 0; side < 3; ++side) {
            uint64_t name = 0;
            if (!dma_name_of(dmac.ch[n], side, name)) return -1;
            std::memcpy(image + offsetof(DmacState, ch) + n * sizeof(DmacChannel) + offsetof(DmacChannel, out) +
                            8 * side,
                        &name, 8);
        }
    }
    // The unused channels hold no procedures; never let host addresses out.
    std::memset(image + offsetof(DmacState, unused), 0, sizeof(dmac.unused));
    return statsave_write(h, image, sizeof(image));
}

int save_event(StatsaveHandle *h, EventId slot) {
    const EventItem &item = event_queue.items[slot];
    uint8_t record[24] = {};
    const uint32_t tag = tag_of(slot);
    uint64_t name = 0;
    for (const EventProcName &p : kEventProcs)
        if (item.callback && p.callback == item.callback) name = p.name;
    std::memcpy(record + 0, &tag, 4);
    std::memcpy(record + 4, &item.clocks, 4);
    std::memcpy(record + 8, &item.flags, 4);
    std::memcpy(record + 16, &name, 8);
    return statsave_write(h, record, sizeof(record));
}

int save_events(StatsaveHandle *h) {
    const uint32_t queued = std::min<uint32_t>(event_queue.queued, EVENT_SLOTS);
    const uint32_t fired = std::min<uint32_t>(event_queue.fired, EVENT_SLOTS);
    const uint32_t counts[2] = {queued, fired};
    int r = statsave_write(h, counts, sizeof(counts));
    for (uint32_t i = 0; i < queued; ++i) r |= save_event(h, event_queue.queue[i]);
    for (uint32_t i = 0; i < fired; ++i) r |= save_event(h, event_queue.fired_list[i]);
    return r;
}

// The device of a host port chunk's port, or null. A MIDI interface that is
// not there has devices the guest cannot reach (made at its reset all the
// same): they hold nothing to save, and a load without their chunks loses
// nothing.
HostCommDevice *comm_port_device(uint32_t port) {
    switch (port) {
    case kCommMpu98ii: return mpu98ii.enabled ? mpu98ii_comm : nullptr;
    case kCommRs232c: return rs232c_port.device;
    case kCommSmpu98A: return smpu98.enabled ? smpu98_comm_a : nullptr;
    case kCommSmpu98B: return smpu98.enabled ? smpu98_comm_b : nullptr;
    default: return nullptr;
    }
}

int save_row(StatsaveHandle *h, const StatsaveChunkEntry &row) {
    switch (row.type) {
    case STATSAVE_PLAIN:
        return statsave_write(h, row.data, row.size);
    case STATSAVE_SOUND_CLOCK: {
        const SoundClockRecord record = sound_clock_record();
        return statsave_write(h, &record, sizeof record);
    }
    case STATSAVE_BEEP_PCM: {
        const BeepPcmRecord record = beep_pcm_record();
        return statsave_write(h, &record, sizeof record);
    }
    case STATSAVE_END:
        return statsave_write(h, nullptr, 0);
    case STATSAVE_DMAC:
        return save_dmac(h);
    case STATSAVE_EGC: {
        // The work-buffer positions are held as offsets into the buffer,
        // which is what the file carries.
        uint8_t image[sizeof(EgcState)];
        egc_save_chunk(image);
        return statsave_write(h, image, sizeof(image));
    }
    case STATSAVE_EPSON: {
        if (!(pccore.model & kPcModelEpsonBit)) return 0;
        int r = statsave_write(h, &epson_state, sizeof(epson_state));
        for (const MemoryPart &p : kEpsonParts) r |= statsave_write(h, main_memory + p.offset, p.size);
        return r;
    }
    case STATSAVE_EVENTS:
        return save_events(h);
    case STATSAVE_COMM: {
        // A port whose device keeps state (the MIDI ports: what the
        // synthesiser was told) gives it as a blob; others write no chunk.
        HostCommDevice *device = comm_port_device(row.size);
        if (!device || !device->message) return 0;
        auto *blob = reinterpret_cast<uint8_t *>(device->message(device, HOST_COMM_GET_STATE, 0));
        if (!blob) return 0;
        uint32_t total;
        std::memcpy(&total, blob, 4);
        const int r = total >= kCommHeadSize ? statsave_write(h, blob, total) : 0;
        std::free(blob);
        return r;
    }
    case STATSAVE_EXTMEM:
        if (!extended_memory.buffer || !extended_memory.size) return 0;
        return statsave_write(h, extended_memory.buffer, extended_memory.size);
    case STATSAVE_GAIJI: {
        // The user-defined glyph halves of the CG ROM, as the font keeps them.
        uint8_t image[kGaijiChunkSize];
        font_gaiji_save(image);
        return statsave_write(h, image, sizeof(image));
    }
    case STATSAVE_MEMORY: {
        int r = 0;
        for (const MemoryPart &p : kMemoryParts) r |= statsave_write(h, main_memory + p.offset, p.size);
        return r;
    }
    case STATSAVE_FMBOARD:
        return fmboard_save_state(h);
    case STATSAVE_FDD:
        return fdd_state_save(h);
    case STATSAVE_SXSI:
        return sxsi_state_save(h);
    case STATSAVE_HOSTDRV:
        return hostdrv_save(h);
    case STATSAVE_CLVGA: {
        // A board that is not there writes the image's head alone.
        const uint32_t size = clvga_save();
        return statsave_write(h, clvga_save_image.bytes, size);
    }
    default:
        return 0;
    }
}

// The whole machine into `file`, or (with `image`) into memory.
int serialise(FileHandle *file, std::vector<uint8_t> *image) {
    StatsaveHandle h{};
    h.file = file;
    h.image = image;

    char head[kStatsaveFileHeaderSize] = {};
    std::memcpy(head, kFileName, sizeof(kFileName));
    std::memcpy(head + 16, kFileCreator, sizeof(kFileCreator));
    const uint32_t version = kStatsaveVersion;
    std::memcpy(head + 44, &version, 4);
    int result = 0;
    if (image)
        image->insert(image->end(), head, head + sizeof(head));
    else
        result = file_write(file, head, sizeof(head)) == sizeof(head) ? 0 : -1;

    h.state = kStatsaveWriting;
    h.chunk_start = kStatsaveFileHeaderSize;
    std::vector<char> written; // the names of the chunks written, 10 bytes each
    for (const StatsaveChunkEntry &row : kChunkTable) {
        if (result) break;
        result |= statsave_close_chunk(&h);
        h.header = {};
        std::memcpy(h.header.name, row.name, sizeof(h.header.name));
        h.header.version = row.version;
        if (row.type == STATSAVE_CHUNK_LIST)
            result |= statsave_write(&h, written.data(), uint32_t(written.size()));
        else
            result |= save_row(&h, row);
        if (h.state & kStatsaveChunkOpen) written.insert(written.end(), h.header.name, h.header.name + sizeof h.header.name);
    }
    result |= statsave_close_chunk(&h);
    if (h.state & kStatsaveFailed) result = -1;
    return result;
}

// The image's bytes into `file`; an image not held in memory is made there
// from the machine.
int write_file(FileHandle *file, const StatsaveImage &image) {
    if (!image.in_memory) return serialise(file, nullptr);
    return file_write(file, image.bytes.data(), image.bytes.size()) == image.bytes.size() ? 0 : -1;
}

// ---- Loading --------------------------------------------------------------------------

// What the checking walk learned about the file.
struct FileSurvey {
    PcCoreState core;      // "PCCORE" as it will be installed
    uint64_t extmem_bytes; // largest "EXTMEM" chunk
};

bool read_chunk_header(StatsaveHandle *h) {
    if (h->chunk_start > h->file_size || h->file_size - h->chunk_start < kStatsaveChunkHeaderSize) return false;
    if (file_seek(h->file, int64_t(h->chunk_start), FILE_SEEK_SET) != int64_t(h->chunk_start)) return false;
    if (file_read(h->file, &h->header, sizeof(h->header)) != sizeof(h->header)) return false;
    // The data must lie inside the file.
    const uint64_t data_start = h->chunk_start + kStatsaveChunkHeaderSize;
    if (h->header.size > h->file_size - data_start) return false;
    h->position = 0;
    h->state = kStatsaveChunkOpen;
    return true;
}

void read_core(StatsaveHandle *h, PcCoreState &core) {
    core = {};
    const uint32_t n = std::min<uint32_t>(h->header.size, sizeof(core));
    statsave_read(h, &core, n);
}

uint32_t min_size_of(StatsaveChunkType type) {
    switch (type) {
    case STATSAVE_DMAC:
        return sizeof(DmacState);
    case STATSAVE_EGC:
        return sizeof(EgcState);
    case STATSAVE_EPSON:
        return kEpsonChunkSize;
    case STATSAVE_EVENTS:
        return 8;
    case STATSAVE_COMM:
        return kCommHeadSize;
    case STATSAVE_GAIJI:
        return kGaijiChunkSize;
    case STATSAVE_MEMORY:
        return kMemoryChunkSize;
    case STATSAVE_FDD:
        // Four whole records, so that no drive changes before a short chunk is seen.
        return 4 * kStatsaveDiskPathSize;
    default:
        return 0;
    }
}

// First walk: every header, every size and every count, without touching
// the machine. -1 when the file cannot be loaded.
int survey(StatsaveHandle *h, FileSurvey &s) {
    s = {};
    h->chunk_start = kStatsaveFileHeaderSize;
    if (!read_chunk_header(h) || !name_is(h->header.name, "PCCORE")) return -1;
    read_core(h, s.core);
    pccore_sanitize_loaded(s.core);

    for (uint32_t chunks = 1; chunks < kMaxChunks; ++chunks) {
        h->chunk_start += kStatsaveChunkHeaderSize + statsave_padded_size(h->header.size);
        if (!read_chunk_header(h)) return -1;
        const StatsaveChunkEntry *row = find_row(h->header.name);
        if (!row) continue;
        if (row->type == STATSAVE_END) return 0;
        if (h->header.size < min_size_of(row->type)) return -1;
        if (row->type == STATSAVE_EXTMEM) s.extmem_bytes = std::max<uint64_t>(s.extmem_bytes, h->header.size);
        if (row->type == STATSAVE_EVENTS) {
            uint32_t counts[2];
            if (statsave_read(h, counts, sizeof(counts))) return -1;
            const uint64_t need = 8 + 24 * (uint64_t{counts[0]} + counts[1]);
            if (need > h->header.size) return -1;
        }
    }
    return -1;
}

// A known chunk's data, read whole from the file before the machine changes.
struct StagedChunk {
    const StatsaveChunkEntry *row;
    StatsaveChunkHeader header;
    std::vector<uint8_t> data;
};

int64_t comm_blob_size(uint32_t total, uint32_t chunk_size);

// A handle that reads a staged chunk's data as its decoder would the file.
StatsaveHandle staged_handle(const StagedChunk &chunk) {
    StatsaveHandle m{};
    m.header = chunk.header;
    m.state = kStatsaveChunkOpen;
    m.memory = chunk.data.data();
    return m;
}

// The decoders whose records have a layout of their own read it once here,
// from memory, as they will after the power-up, so that a record they would
// refuse is refused while the running machine is as it was. The other
// decoders refuse nothing their chunk's size (checked by the survey) lets
// through: plain, DMAC, EGC, EPSON, gaiji and main memory are fixed sizes;
// the events' counts and the extended memory's size are surveyed, a host
// port's blob size is checked in `stage`; the accelerator image is read as
// far as it goes.
int check_staged(const StagedChunk &chunk) {
    StatsaveHandle m = staged_handle(chunk);
    switch (chunk.row->type) {
    case STATSAVE_SXSI: return sxsi_state_check(&m);
    case STATSAVE_HOSTDRV: return hostdrv_check(&m);
    case STATSAVE_FMBOARD: return fmboard_check_state(&m);
    case STATSAVE_FDD: return fdd_state_check(&m);
    default: return 0;
    }
}

// What a load that went through left out or passed over, chunk by chunk: the
// log gets a line for each, the caller one text for them all.
struct LoadNotes {
    std::vector<std::string> missing;  // devices left at power-on: no chunk for them
    std::vector<std::string> cut;      // records cut short: their tails from zero
    std::vector<std::string> cut_lines; // the same, with their sizes, for the log
    std::vector<std::string> unknown;  // chunks this build does not know, skipped
    std::vector<std::string> partial;  // chunks holding parts passed over (unknown, or not for this machine)
    // The sound timing records, which leave no device at power-on: left out
    // of a file whose list names them, or cut short (then passed over).
    std::vector<std::string> timing_missing, timing_cut;
    // The file's chunk list: kept, missing though its "TERMINATE" promises
    // one, or not matching the chunks the file holds (then not trusted).
    enum { kListKept, kListMissing, kListDamaged } list = kListKept;
};

// "A, B and C".
std::string name_list(const std::vector<std::string> &names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += i + 1 == names.size() ? " and " : ", ";
        out += "\"" + names[i] + "\"";
    }
    return out;
}

// The one text for the caller; empty when nothing was left out.
std::string notes_summary(const LoadNotes &n) {
    std::string out;
    const auto add = [&out](const std::vector<std::string> &names, const char *what) {
        if (names.empty()) return;
        out += (out.empty() ? "" : "; ") + name_list(names) + what;
    };
    add(n.missing, " missing: started from power-on");
    add(n.cut, " cut short: the rest from zero");
    add(n.timing_missing, " missing: the sound's timing restarts at the load");
    add(n.timing_cut, " cut short: passed over, the sound's timing restarts at the load");
    if (n.list != LoadNotes::kListKept)
        out += std::string(out.empty() ? "" : "; ") + "\"CHUNKLIST\" " +
               (n.list == LoadNotes::kListMissing ? "missing" : "not matching the file's chunks") +
               ": chunks left out are named only as far as the machine as loaded shows";
    add(n.unknown, " unknown to this build: skipped");
    add(n.partial, " partly passed over: parts unknown to this build or not for this machine");
    return out;
}

void log_notes(const LoadNotes &n) {
    for (const std::string &name : n.missing)
        host_log(kHostLogError, ("The saved state lacks the chunk \"" + name +
                                 "\"; that device starts from power-on").c_str());
    for (const std::string &line : n.cut_lines) host_log(kHostLogError, line.c_str());
    for (const std::string &name : n.timing_missing)
        host_log(kHostLogError, ("The saved state lacks the chunk \"" + name +
                                 "\"; the sound's timing restarts at the load").c_str());
    for (const std::string &name : n.timing_cut)
        host_log(kHostLogError, ("The saved state's chunk \"" + name +
                                 "\" is cut short; it was passed over and the sound's timing restarts at the load")
                                    .c_str());
    if (n.list != LoadNotes::kListKept)
        host_log(kHostLogError, (std::string("The saved state's list of chunks (\"CHUNKLIST\") ") +
                                 (n.list == LoadNotes::kListMissing ? "is missing" : "does not match its chunks") +
                                 "; a chunk left out is named only where the machine as loaded would save one")
                                    .c_str());
    for (const std::string &name : n.unknown)
        host_log(kHostLogError, ("The saved state holds the chunk \"" + name +
                                 "\", unknown to this build; it was skipped").c_str());
    for (const std::string &name : n.partial)
        host_log(kHostLogError, ("The saved state's chunk \"" + name +
                                 "\" holds parts unknown to this build or not for this machine; those were "
                                 "passed over and their devices start from power-on").c_str());
}

// The size of the chunk the machine as it is now would write for `row`, or
// -1 for none. Asked after a load: a chunk the file lacks is missed only
// where the device has something to save (no "EPSON" on other models, no
// "EXTMEM" without extended memory, no "HOSTDRV" without a shared folder),
// a record read as far as it goes is cut short where it is smaller than
// that, and a row added later is covered as soon as it is in the table.
int64_t saved_size(const StatsaveChunkEntry &row) {
    StatsaveHandle probe{};
    probe.state = kStatsaveWriting; // no file: the writes are only counted
    save_row(&probe, row);
    return (probe.state & kStatsaveChunkOpen) ? int64_t{probe.header.size} : -1;
}

// Records read as far as the chunk goes, the rest from zero (so that a
// record that grew since an older build wrote it still loads).
bool read_as_far_as_it_goes(StatsaveChunkType type) {
    return type == STATSAVE_PLAIN || type == STATSAVE_CLVGA;
}

// Second walk: every known chunk's data into memory, with the checks its
// decoder would make, still without touching the machine. Unknown chunks
// are named in `notes`; `sizes` gets the data size of each row the file
// holds (-1 for the others). A chunk given twice ("PCCORE" too) refuses the
// file (`repeated` names it), and so does a record its decoder would refuse
// (`refused` names it).
int stage(StatsaveHandle *h, const FileSurvey &s, std::vector<StagedChunk> &staged, LoadNotes &notes,
          int64_t (&sizes)[std::size(kChunkTable)], std::string &repeated, std::string &refused) {
    h->state = 0;
    h->chunk_start = kStatsaveFileHeaderSize;
    std::fill(std::begin(sizes), std::end(sizes), -1);
    if (!read_chunk_header(h)) return -1;
    sizes[0] = h->header.size;
    for (uint32_t chunks = 1; chunks < kMaxChunks; ++chunks) {
        h->chunk_start += kStatsaveChunkHeaderSize + statsave_padded_size(h->header.size);
        if (!read_chunk_header(h)) return -1;
        const StatsaveChunkEntry *row = find_row(h->header.name);
        if (!row) {
            notes.unknown.emplace_back(h->header.name, strnlen(h->header.name, sizeof h->header.name));
            continue;
        }
        if (row->type == STATSAVE_END) return 0;
        int64_t &size = sizes[size_t(row - kChunkTable)];
        if (size >= 0) {
            repeated = row->name;
            return -1;
        }
        size = h->header.size;
        refused = row->name;
        StagedChunk chunk{row, h->header, {}};
        try {
            chunk.data.resize(h->header.size);
        } catch (const std::bad_alloc &) {
            return -1;
        }
        if (statsave_read(h, chunk.data.data(), chunk.data.size())) return -1;
        if (row->type == STATSAVE_EXTMEM && s.core.ext_mem_mb &&
            h->header.size < (uint64_t{s.core.ext_mem_mb} << 20))
            return -1;
        if (row->type == STATSAVE_COMM) {
            uint32_t total;
            std::memcpy(&total, chunk.data.data(), 4);
            if (comm_blob_size(total, h->header.size) < 0) return -1;
        }
        if (check_staged(chunk) != 0) return -1;
        refused.clear();
        try {
            staged.push_back(std::move(chunk));
        } catch (const std::bad_alloc &) {
            return -1;
        }
    }
    return -1;
}

int load_dmac(StatsaveHandle *h) {
    uint8_t image[sizeof(DmacState)];
    if (statsave_read(h, image, sizeof(image))) return -1;
    int result = 0;
    std::memcpy(&dmac, image, sizeof(dmac));
    std::memset(dmac.unused, 0, sizeof(dmac.unused));
    for (int n = 0; n < 4; ++n) {
        DmacChannel &ch = dmac.ch[n];
        uint64_t names[3];
        std::memcpy(names, image + offsetof(DmacState, ch) + n * sizeof(DmacChannel) + offsetof(DmacChannel, out),
                    sizeof(names));
        ch.out = dmac_dummy_out;
        ch.in = dmac_dummy_in;
        ch.ext = dmac_dummy_ext;
        bool known[3] = {};
        for (const DmaProcName &p : kDmaProcs) {
            if (p.out && names[0] == p.name) ch.out = p.out, known[0] = true;
            if (p.in && names[1] == p.name) ch.in = p.in, known[1] = true;
            if (p.ext && names[2] == p.name) ch.ext = p.ext, known[2] = true;
        }
        if (!known[0] || !known[1] || !known[2]) result |= kStatsaveWarning;
    }
    // Bounded here rather than with the other records: the board resets
    // inside "FMBOARD", read later, walk the registrations.
    dmac_sanitize_loaded();
    return result;
}

bool listed(const EventId *list, uint32_t count, EventId slot) {
    return std::find(list, list + count, slot) != list + count;
}

int load_events(StatsaveHandle *h) {
    uint32_t counts[2];
    if (statsave_read(h, counts, sizeof(counts))) return -1;
    int result = 0;
    event_queue.queued = 0;
    event_queue.fired = 0;
    EventId *lists[2] = {event_queue.queue, event_queue.fired_list};
    uint32_t *lengths[2] = {&event_queue.queued, &event_queue.fired};
    for (int l = 0; l < 2; ++l) {
        for (uint32_t i = 0; i < counts[l]; ++i) {
            uint8_t record[24];
            if (statsave_read(h, record, sizeof(record))) return -1;
            uint32_t tag, flags;
            int32_t clocks;
            uint64_t name;
            std::memcpy(&tag, record + 0, 4);
            std::memcpy(&clocks, record + 4, 4);
            std::memcpy(&flags, record + 8, 4);
            std::memcpy(&name, record + 16, 8);
            const EventTag *t = nullptr;
            for (const EventTag &e : kEventTags)
                if (tag && e.tag == tag) t = &e;
            const EventProcName *p = nullptr;
            for (const EventProcName &e : kEventProcs)
                if (e.name == name) p = &e;
            // A slot is listed once; the lists never outgrow their 35 entries.
            if (!t || !p || *lengths[l] >= EVENT_SLOTS || listed(lists[l], *lengths[l], t->slot)) {
                result |= kStatsaveWarning;
                continue;
            }
            EventItem &item = event_queue.items[t->slot];
            item.clocks = clocks;
            item.flags = flags;
            item.callback = p->callback;
            // The user value stays as the power-up left it: zero, or the
            // chip the board reset gave the FM timer slots.
            lists[l][(*lengths[l])++] = t->slot;
        }
    }
    // The scheduler relies on a queue sorted by clocks, booking order on ties.
    std::stable_sort(event_queue.queue, event_queue.queue + event_queue.queued, [](EventId a, EventId b) {
        return event_queue.items[a].clocks < event_queue.items[b].clocks;
    });
    return result;
}

// The whole size a host port's blob claims: 0 for a blob to ignore, or -1
// when the chunk cannot hold it.
int64_t comm_blob_size(uint32_t total, uint32_t chunk_size) {
    if (total < kCommHeadSize) return 0;
    return total <= chunk_size ? int64_t{total} : -1;
}

int load_comm(StatsaveHandle *h, const StatsaveChunkEntry &row) {
    uint8_t head[kCommHeadSize];
    if (statsave_read(h, head, sizeof(head))) return -1;
    uint32_t total;
    std::memcpy(&total, head, 4);
    const int64_t size = comm_blob_size(total, h->header.size);
    if (size <= 0) return int(size);
    std::vector<uint8_t> blob(static_cast<size_t>(size));
    std::memcpy(blob.data(), head, sizeof(head));
    if (statsave_read(h, blob.data() + kCommHeadSize, blob.size() - kCommHeadSize)) return -1;
    switch (row.size) {
    case kCommRs232c: rs232c_restore_port_state(blob.data()); break;
    case kCommMpu98ii: midi_restore_port_state(HOST_COMM_MPU98II, blob.data()); break;
    case kCommSmpu98A: midi_restore_port_state(HOST_COMM_SMPU98_A, blob.data()); break;
    case kCommSmpu98B: midi_restore_port_state(HOST_COMM_SMPU98_B, blob.data()); break;
    default: break;
    }
    return 0;
}

// The stream's position as the file gives it, put back once the stream
// has restarted (rebuild); none when the file has no such chunk.
SoundClockRecord loaded_sound_clock;
BeepPcmRecord loaded_beep_pcm;

// A sound timing record: a cut one is dropped with a warning (the stream
// then restarts at the load's clock, as for a file without it).
template <typename Record> int load_timing(StatsaveHandle *h, Record &record) {
    if (h->header.size < sizeof record) {
        record = {};
        return 0; // named by the check for chunks left out or cut short
    }
    return statsave_read(h, &record, sizeof record);
}

int load_row(StatsaveHandle *h, const StatsaveChunkEntry &row) {
    switch (row.type) {
    case STATSAVE_SOUND_CLOCK:
        return load_timing(h, loaded_sound_clock);
    case STATSAVE_BEEP_PCM:
        return load_timing(h, loaded_beep_pcm);
    case STATSAVE_CHUNK_LIST:
        return 0; // read by the check for chunks left out
    case STATSAVE_PLAIN: {
        std::memset(row.data, 0, row.size);
        return statsave_read(h, row.data, std::min<uint32_t>(h->header.size, row.size));
    }
    case STATSAVE_DMAC:
        return load_dmac(h);
    case STATSAVE_EGC: {
        // The owner checks that both positions lie inside the work buffer.
        uint8_t image[sizeof(EgcState)];
        if (statsave_read(h, image, sizeof(image))) return -1;
        return egc_load_chunk(image, sizeof(image)) ? 0 : -1;
    }
    case STATSAVE_EPSON: {
        int r = statsave_read(h, &epson_state, sizeof(epson_state));
        for (const MemoryPart &p : kEpsonParts) r |= statsave_read(h, main_memory + p.offset, p.size);
        return r;
    }
    case STATSAVE_EVENTS:
        return load_events(h);
    case STATSAVE_COMM:
        return load_comm(h, row);
    case STATSAVE_EXTMEM:
        if (!extended_memory.buffer || !extended_memory.size) return 0;
        return statsave_read(h, extended_memory.buffer, extended_memory.size);
    case STATSAVE_GAIJI: {
        uint8_t image[kGaijiChunkSize];
        if (statsave_read(h, image, sizeof(image))) return -1;
        font_gaiji_load(image);
        return 0;
    }
    case STATSAVE_MEMORY: {
        int r = 0;
        for (const MemoryPart &p : kMemoryParts) r |= statsave_read(h, main_memory + p.offset, p.size);
        return r;
    }
    case STATSAVE_FMBOARD:
        return fmboard_load_state(h);
    case STATSAVE_FDD:
        return fdd_state_load(h);
    case STATSAVE_SXSI:
        return sxsi_state_load(h);
    case STATSAVE_HOSTDRV:
        return hostdrv_load(h);
    case STATSAVE_CLVGA: {
        // Read like a plain record; clvga_load puts it into the chip later.
        const uint32_t size = std::min<uint32_t>(h->header.size, sizeof clvga_save_image);
        const int r = statsave_read(h, &clvga_save_image, size);
        clvga_save_image_read(r == 0 ? size : 0);
        return r;
    }
    default:
        return kStatsaveWarning;
    }
}

// Everything a load must not keep from the running machine: host ports told
// to reset, images detached, the core powered up from the file's "PCCORE".
void power_up_from(const PcCoreState &core) {
    const MachineConfig &config = machine_config;
    host_audio_stop();
    rs232c_comm_reset();
    mpu98ii_midi_reset();
    smpu98_midi_reset();
    pc9861k_comm_reset();
    sxsi_trash_all();
    bios_hdd_forget_format();

    pccore = core;
    loaded_sound_clock = {};
    loaded_beep_pcm = {};
    cpu_reset();
    cpu_set_extended_memory(uint32_t{pccore.ext_mem_mb} << 20);
    event_reset_all();
    sound_change_clock();
    beep_change_clock();
    sound_reset();
    iocore_reset(config);
    cbus_reset(config);
    fmboard_reset(config, pccore.sound_board);
}

// Records read raw are brought back into the range their owners index with.
void sanitize_records() {
    pccore_sanitize_loaded(pccore);
    cpu_sanitize_loaded();
    pic_sanitize_loaded();
    pit_sanitize_loaded();
    beep_sanitize_loaded();
    mouse_sanitize_loaded();
    calendar_sanitize_loaded();
    keyboard_sanitize_loaded();
    emsio_sanitize_loaded();
    gdc_sanitize_loaded();
    crtc_sanitize_loaded();
    cgrom_sanitize_loaded();
    cgwindow_sanitize_loaded();
    palette_sanitize_loaded();
    vramctrl_sanitize_loaded();
    pegc_sanitize_loaded();
    pci_after_load();
    pc9861k_after_load();
    biosioemu_sanitize_loaded();
    fdc_sanitize_loaded();
    ide_sanitize_loaded();
    scsi_sanitize_loaded();
    fdd_seek_after_load();
    wab_sanitize_loaded();
    clvga_sanitize_loaded();
    mpu98ii_sanitize_loaded(machine_config);
    smpu98_sanitize_loaded(machine_config);
}

// Everything derived rather than stored.
void rebuild() {
    sanitize_records();
    // The accelerator's redraw request as saved (the binds below raise it).
    const uint8_t wab_redraw = wab.redraw;
    cpu_tsc_rebase();
    fpu_state_load_fixup();
    // The stream (emptied and rewound by the power-up) runs on from the
    // restored CPU clock; the beeper's list stays as saved, so that a save
    // right after the load writes the same record. The binds below register
    // the renderers again.
    sound_change_clock();
    // The sound chips' resets inside "FMBOARD" brought the stream up to the
    // restored clock before the clock restarted here: what they rendered is
    // dropped.
    sound_rewind();
    beep_pcm_restore(loaded_beep_pcm);
    beep_change_clock();
    // The binds replay registers into the chips, which sync the stream
    // before each write: with the stream caught up they render nothing. A
    // render there would change records the run that never stopped leaves
    // alone (the beeper's list, a CD's frame count), and a save right after
    // the load would differ from the file. The stream restarts after them.
    sound_stream.last_sync_clock = sound_cpu_clock();
    // The keyboard's bind forgets a command waiting for its parameter, as a
    // power-on must; a loaded one waits on.
    const uint8_t key_command_pending = keystat.command_pending;
    memory_select_rom_handlers((pccore.model & kPcModelEpsonBit) ? 1 : 0);
    iocore_build();
    iocore_bind();
    keystat.command_pending = key_command_pending;
    cbus_bind();
    fmboard_bind();
    pci_bind();
    // The stream's position as saved: the next frame renders from there, as
    // the run that never stopped does.
    sound_rewind();
    sound_clock_restore(loaded_sound_clock);
    fpu_initialize(0);
    // The accelerator chip after its board was bound again.
    clvga_load();
    // A full redraw through the screen pipeline rather than through flags in
    // the saved display records, so that a load followed by a save gives the
    // same file.
    screen_force_redraw();
    memory_select_vram_handlers(vram_control.mode);
    host_audio_play();
    pit_rs232c_speed(pit.ch[2].count);
    rs232c_apply_fifo_speed(rs232c_fifo.speed);
    // The relay comes back as saved, without a click.
    wab_after_load();
    // The request as saved: the chip's first frame after the load is
    // converted whatever the request says (clvga_load), and a save right
    // after the load writes the record it loaded.
    wab.redraw = wab_redraw;
}

} // namespace

const StatsaveChunkEntry *statsave_chunk_table(size_t *count) {
    if (count) *count = std::size(kChunkTable);
    return kChunkTable;
}

namespace {

// A failure's text into *error; -1.
int fail_save(const char **error, const char *why) {
    if (error) *error = why;
    return -1;
}

// A write refused for want of room or by a size limit says which.
int fail_write(const char **error, int cause) {
    static thread_local std::string why;
    why = std::string("the file cannot be written: ") + std::strerror(cause ? cause : EIO);
    return fail_save(error, why.c_str());
}

} // namespace

int statsave_capture(const char *path, StatsaveImage &image, const char **error) {
    image = {};
    if (!path || !*path) return fail_save(error, "no file named");
    // Through a link, the file it leads to is replaced and the link stays.
    image.target = replace_target(path);
    if (image.target.empty()) return fail_save(error, "its links go round in a loop");
    // A device, a FIFO or a folder at the target is never replaced.
    if (file_other_than_regular(image.target.c_str())) return fail_save(error, "not a regular file");
    // The saved machine must never be newer than the floppy images it names.
    if (const char *why = fdd_unwritten_changes()) return fail_save(error, why);
    try {
        // Room for the largest part at once: the image grows without copies.
        image.bytes.reserve(extended_memory.size + (size_t{8} << 20));
        image.in_memory = true;
        if (serialise(nullptr, &image.bytes) != 0) return fail_write(error, EIO);
    } catch (const std::bad_alloc &) {
        // Too large to be held twice: written from the machine itself.
        image.bytes = {};
        image.in_memory = false;
    }
    return 0;
}

int statsave_save(const char *path, const char **error) {
    StatsaveImage image;
    if (statsave_capture(path, image, error) != 0) return -1;
    return statsave_write_image(image, error);
}

int statsave_write_image(const StatsaveImage &image, const char **error) {
    const auto fail = [error](const char *why) { return fail_save(error, why); };
    const auto fail_write = [error](int cause) { return ::fail_write(error, cause); };
    const std::string &target = image.target;
    // A file the host reaches through a descriptor is written through it,
    // emptied first: it may have no name to write beside, and the host
    // reads the state back through that descriptor.
    if (replace_through_descriptor(target)) {
        if (replace_descriptor_writable(target) != 0) return fail("its descriptor is open for reading only");
        FileHandle *file = file_create(target.c_str());
        if (!file) return fail_write(errno);
        int result = write_file(file, image), cause = result != 0 ? errno : 0;
        if (result == 0 && file_sync(file) != 0) result = -1;
        if (result != 0 && cause == 0) cause = errno;
        if (file_close(file) != 0 && result == 0) {
            result = -1;
            cause = errno;
        }
        return result == 0 ? 0 : fail_write(cause);
    }
    const std::string folder = file_folder_of(target.c_str());
    // A save killed before it renamed its file left that behind.
    replace_remove_stale(target, false);
    // The target is replaced only by a complete file that is on the disk,
    // renamed over it from a unique name beside it; that name is made so
    // that nothing already there (a planted link above all) is followed.
    // The file keeps the owner, group and mode of the one it replaces.
    static std::atomic<uint32_t> serial{0};
    const auto temp_name = [&target] { return replace_temporary(target, false, ++serial); };
    if (target.size() + 24 >= FILE_PATH_CAPACITY)
        return fail("the path is too long for its temporary file");
    // Where the file system can, the data go to a file without a name, named
    // only once they are on the disk: a save killed while writing leaves
    // nothing behind.
    if (FileHandle *file = file_create_unnamed(folder.c_str())) {
        int result = write_file(file, image), cause = result != 0 ? errno : 0;
        if (file_take_attributes_of(file, target.c_str()) != 0 || file_sync(file) != 0) result = -1;
        if (result != 0 && cause == 0) cause = errno;
        std::string temp;
        bool named = false;
        for (int attempt = 0; result == 0 && !named && attempt < 16; ++attempt) {
            temp = temp_name();
            named = file_name_unnamed(file, temp.c_str()) == 0;
            if (!named && errno != EEXIST) break;
        }
        if (file_close(file) != 0) result = -1;
        if (result != 0 || (named && file_rename(temp.c_str(), target.c_str()) != 0)) {
            if (cause == 0) cause = errno;
            if (named) file_delete(temp.c_str());
            return fail_write(cause);
        }
        if (named) return 0;
        // No name could be given (no /proc, say): written again the plain way.
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temp = temp_name();
        FileHandle *file = file_create_new(temp.c_str());
        if (!file) {
            if (errno == EEXIST) continue;
            // No folder is made for the file: the host names one that is there.
            return fail(errno == ENOENT ? "its folder does not exist" : "the temporary file cannot be created");
        }
        int result = write_file(file, image), cause = result != 0 ? errno : 0;
        if (file_take_attributes_of(file, target.c_str()) != 0 || file_sync(file) != 0) result = -1;
        if (result != 0 && cause == 0) cause = errno;
        if (file_close(file) != 0) result = -1;
        if (result != 0 || file_rename(temp.c_str(), target.c_str()) != 0) {
            if (cause == 0) cause = errno;
            file_delete(temp.c_str());
            return fail_write(cause);
        }
        return 0;
    }
    return fail("the temporary file cannot be created");
}

int statsave_load(const char *path, bool *powered_on, const char **error, const char **warnings) {
    if (powered_on) *powered_on = false;
    static thread_local std::string summary;
    summary.clear();
    if (warnings) *warnings = nullptr;
    const char *unused = nullptr;
    const char *&why = error ? *error : unused;
    why = "no file named";
    if (!path || !*path) return -1;
    FileHandle *file = file_open_read(path);
    why = "the file cannot be opened as a regular file";
    if (!file) return -1;
    StatsaveHandle h{};
    h.file = file;
    h.file_size = file_get_size(file);

    char head[kStatsaveFileHeaderSize];
    char expected[kStatsaveFileHeaderSize] = {};
    std::memcpy(expected, kFileName, sizeof(kFileName));
    std::memcpy(expected + 16, kFileCreator, sizeof(kFileCreator));
    const uint32_t version = kStatsaveVersion;
    std::memcpy(expected + 44, &version, 4);

    FileSurvey s{};
    std::vector<StagedChunk> staged;
    LoadNotes notes;
    int64_t sizes[std::size(kChunkTable)];
    std::string repeated, refused;
    // Each check names what it finds wrong before it is made.
    const bool sound =
        (why = "it is too short to be a saved state", file_read(file, head, sizeof(head)) == sizeof(head)) &&
        (why = "it is not a saved state of this emulator", std::memcmp(head, expected, 44) == 0) &&
        (why = "it was saved in another version of the state format", std::memcmp(head, expected, sizeof(head)) == 0) &&
        (why = "it is cut short or damaged: its records do not add up", survey(&h, s) == 0) &&
        // Extended memory is allocated only as far as the file can fill it.
        (why = "it is cut short: the extended memory it records is missing",
         !s.core.ext_mem_mb || s.extmem_bytes >= (uint64_t{s.core.ext_mem_mb} << 20)) &&
        (why = "it holds a record that is cut short or that this machine cannot take",
         stage(&h, s, staged, notes, sizes, repeated, refused) == 0);
    // Read where the chunk walk stopped: at "TERMINATE".
    const bool list_promised = sound && h.header.version == kListedTerminate;
    file_close(file);
    static thread_local std::string named;
    if (!repeated.empty()) {
        named = "it holds the chunk \"" + repeated + "\" twice";
        why = named.c_str();
    } else if (!sound && !refused.empty()) {
        named = "its chunk \"" + refused + "\" is cut short or holds what this machine cannot take";
        why = named.c_str();
    }
    if (!sound) return -1;
    why = nullptr;

    // Every record is in memory and checked: from here on the machine changes.
    power_up_from(s.core);
    for (StagedChunk &chunk : staged) {
        StatsaveHandle m = staged_handle(chunk);
        const int r = load_row(&m, *chunk.row);
        if (r < 0) {
            // A record the checks let through and its decoder refused (the
            // checks above leave none such): never run half restored.
            pccore_reset();
            host_audio_play();
            if (powered_on) *powered_on = true;
            why = "a record of it could not be restored, so the machine was powered on afresh";
            return -1;
        }
        if (r & kStatsaveWarning) notes.partial.push_back(chunk.row->name);
    }
    rebuild();
    // The chunks the saved machine wrote, as the file's list names them. A
    // list that leaves out a chunk the file holds, or ends inside a name, is
    // damaged and not trusted.
    bool listed[std::size(kChunkTable)] = {};
    bool have_list = false;
    for (const StagedChunk &chunk : staged) {
        if (chunk.row->type != STATSAVE_CHUNK_LIST) continue;
        have_list = chunk.data.size() % sizeof(h.header.name) == 0;
        for (size_t at = 0; have_list && at < chunk.data.size(); at += sizeof(h.header.name)) {
            char name[sizeof(h.header.name)];
            std::memcpy(name, &chunk.data[at], sizeof name);
            if (const StatsaveChunkEntry *row = find_row(name)) listed[row - kChunkTable] = true;
        }
        for (size_t i = 0; have_list && i < std::size(kChunkTable); ++i)
            if (sizes[i] >= 0 && !listed[i] && kChunkTable[i].type != STATSAVE_CHUNK_LIST) have_list = false;
        if (!have_list) notes.list = LoadNotes::kListDamaged;
    }
    if (!have_list) std::fill(std::begin(listed), std::end(listed), false);
    if (list_promised && notes.list == LoadNotes::kListKept && !have_list) notes.list = LoadNotes::kListMissing;
    // A chunk the list names and the file lacks is missing; so is one the
    // machine as loaded would have saved (a file without a list, or a
    // device this session attaches that the saved machine did not).
    for (size_t i = 0; i < std::size(kChunkTable); ++i) {
        const StatsaveChunkEntry &row = kChunkTable[i];
        if (row.type == STATSAVE_END || row.type == STATSAVE_CHUNK_LIST) continue;
        // The sound timing records only refine where the stream and the
        // beeper go on: a file of an older build without them loads as it
        // always did, with no device left at power-on.
        const bool optional = row.type == STATSAVE_SOUND_CLOCK || row.type == STATSAVE_BEEP_PCM;
        if (sizes[i] < 0 && listed[i]) {
            (optional ? notes.timing_missing : notes.missing).push_back(row.name);
            continue;
        }
        if (optional) {
            if (sizes[i] >= 0 && sizes[i] < saved_size(row)) notes.timing_cut.push_back(row.name);
            continue;
        }
        if (sizes[i] >= 0 && !read_as_far_as_it_goes(row.type)) continue;
        const int64_t wanted = saved_size(row);
        if (sizes[i] < 0 && wanted >= 0) notes.missing.push_back(row.name);
        if (sizes[i] >= 0 && sizes[i] < wanted) notes.cut.push_back(row.name);
        if (sizes[i] >= 0 && sizes[i] < wanted)
            notes.cut_lines.push_back(std::string("The saved state holds ") + std::to_string(sizes[i]) + " of the " +
                                std::to_string(wanted) + " bytes of chunk \"" + row.name +
                                "\"; the rest of that device's record starts from zero");
    }
    log_notes(notes);
    summary = notes_summary(notes);
    if (summary.empty()) return 0;
    if (warnings) *warnings = summary.c_str();
    return kStatsaveWarning;
}
