// pc98host: a headless front-end for libpc98. It loads the engine the way a
// real host does (dlopen, then the exported entry points by name) and knows
// the engine only through the records engine.h declares, never through the
// engine's own headers. The one exception is the midi command: it plays a
// MIDI file through the SoundFont synthesiser alone, with no machine, so it
// links that module (midi/) directly.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "engine.h"
#include "keys.h"
#include "outputs.h"

#ifndef PC98_DEFAULT_LIBRARY
// The name has no slash, so dlopen searches the system's library path for it and not the current
// folder. A build may define the macro itself, and --lib replaces it for one run.
#define PC98_DEFAULT_LIBRARY "libpc98.so"
#endif

namespace {

using namespace pc98host;

// ---- Command table ------------------------------------------------------------

struct Command {
    // Compared whole and case-sensitively with the argument; an abbreviation such as "opt" is an
    // unknown command.
    const char *name;
    const char *summary;
    // What run returns becomes the exit status of the process, unless the standard output failed.
    int (*run)(const Engine &engine, const char *library, const std::vector<std::string> &args);
    // When true, main hands over what follows the command unread, dashes included, except -h,
    // --help and --lib, which it takes for itself. When false, anything else after the command is
    // an error.
    bool takes_arguments;
};

// main looks the command up here and usage() prints the rows in this order, so a new row is enough
// for both to know it. The names must differ: the lookup does not stop at its first match.
constexpr Command commands[] = {
    {"info", "identity, frame rate, media bays, firmware files and an options summary", command_info, false},
    {"options", "one line per option: key, category, type, default, range", command_options, false},
    {"schema", "the options schema JSON as the engine writes it", command_schema, false},
    {"run", "run a session: N frames, the last one as PNG, all audio as WAV", command_run, true},
    {"midi", "render a MIDI file through the SoundFont synthesiser alone into a WAV file", command_midi, true},
};

// Printed on the standard output with status 0 when asked for, and on the standard error with
// status 2 when no command was given. The text is in three parts because the command list and the
// key names between them come from tables.
void usage(std::FILE *out) {
    std::fprintf(out,
                 "usage: pc98host [--lib PATH] COMMAND [ARGUMENTS]\n"
                 "\n"
                 "A headless host for the PC-98 engine library.\n"
                 "\n"
                 "options:\n"
                 "  --lib PATH   engine library to load (default: %s)\n"
                 "  -h, --help   show this help\n"
                 "\n"
                 "commands:\n",
                 PC98_DEFAULT_LIBRARY);
    // Names are padded to 10 columns; a longer one would push its summary out of line with the
    // rest.
    for (const Command &c : commands)
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    // This text is a printf format although it takes no arguments, so a percent sign meant for the
    // reader has to be doubled: "shot-%%04d.png" is shown as "shot-%04d.png".
    std::fprintf(out, "\n"
                      "run arguments:\n"
                      "  --frames N       machine (video) frames to run (required) at any emu_speed: each\n"
                      "                   host call advances the clock by one frame's time at that speed;\n"
                      "                   0 (with --load and --save, no --png) saves the loaded state again\n"
                      "  --png FILE       the last frame as an RGB PNG\n"
                      "  --wav FILE       all audio as 16-bit stereo WAV, written as it comes, at the\n"
                      "                   rate the engine renders at\n"
                      "  --load FILE      restore a saved state before the first frame\n"
                      "  --save FILE      save the state after the last frame\n"
                      "  --soundfont SF   SoundFont (SF2 or SF3) that plays what the MIDI interfaces send\n"
                      "  --system DIR     firmware folder (default: a temporary empty folder)\n"
                      "  --data DIR       data folder (default: a temporary folder)\n"
                      "  --cache DIR      cache folder (default: a temporary folder)\n"
                      "  --options JSON   option values, e.g. '{\"cpu_multiplier\":\"8\"}'\n"
                      "  --media JSON     images by bay, e.g. '{\"fdd0\":\"disk.d88\"}'\n"
                      "  --rate HZ        the output rate asked of the engine (default 44100); one it\n"
                      "                   does not take, or a \"sample_rate\" option, decides otherwise\n"
                      "  --core           drive the core descriptor directly instead of the plug-in table\n"
                      "  --keys FRAME:TEXT  types TEXT from that machine frame on, a key every 4 frames\n"
                      "                   (repeatable). Each printable ASCII character is typed with the\n"
                      "                   key and SHIFT state that give it on the PC-98 (JIS) keyboard,\n"
                      "                   whatever keyboard_layout says: \"@\" with the @ key, \"=\" with\n"
                      "                   SHIFT and -, \"\\\" with the yen key, \"_\" with SHIFT and the\n"
                      "                   key left of right SHIFT; \"{{\" types \"{\". The named keys:\n");
    // The indent is one column short of the text above it, because each name brings its own
    // leading space.
    std::string line = "                  ";
    // This is the table parse_keys searches, so the help lists exactly the names that --keys
    // accepts.
    for (const auto &key : named_keys) {
        const std::string name = std::string(" {") + key.name + "}";
        // The width is tested before the name is added, so a name is not split and the line stays
        // within 78 columns. The first line ends with {F1}, as {F2} would go past the limit.
        if (line.size() + name.size() > 78) {
            std::fprintf(out, "%s\n", line.c_str());
            line = "                  ";
        }
        line += name;
    }
    // The loop prints a line when the next name does not fit, so the last one is still waiting
    // here.
    std::fprintf(out, "%s\n", line.c_str());
    std::fprintf(out, "  --media-at FRAME:JSON  images by bay before that machine frame, \"\" ejects\n"
                      "                   (repeatable), e.g. '60:{\"fdd0\":\"disk2.d88\"}'\n"
                      "  --png-every N PATTERN  the frame as PNG every N machine frames, the file named\n"
                      "                   by PATTERN with its %%d as the frame, e.g. shot-%%04d.png\n"
                      "The engine's log lines and events are printed as they arrive (on the standard\n"
                      "error when an output is the standard output). Options and media\n"
                      "are checked against the engine's tables before the session is made; --options\n"
                      "and --media may be repeated (their members are merged, a key given twice is\n"
                      "refused), any other option that takes a value is given once.\n"
                      "\n"
                      "Outputs (--png, --wav, --save, --png-every, midi --wav) never destroy what their\n"
                      "path names: a file is written beside it and renamed over it only on success,\n"
                      "keeping its owner, group and mode; a link is followed and stays; a device node,\n"
                      "FIFO or pipe is written directly (a WAV header then gives the largest sizes); a\n"
                      "file named by a descriptor (/dev/fd/N, /proc/self/fd/N) is emptied and written\n"
                      "through it; a folder or a path whose folder is missing is refused, and so is an\n"
                      "output that is an input or another output (--save may name the --load state;\n"
                      "it takes a regular file only). A full disk, a file-size limit or a closed pipe\n"
                      "ends the command with the reason; one output failing after the last frame\n"
                      "keeps none of the others from its place. SIGINT,\n"
                      "SIGTERM and SIGHUP stop run and midi between frames or blocks of audio: the WAV\n"
                      "file so far is completed and replaces what its path named, --png and --save are\n"
                      "not written, the temporary files and folders are removed, and the status is 128\n"
                      "plus the signal.\n"
                      "\n"
                      "midi arguments: FILE.mid --soundfont SF --wav OUT [--rate HZ] [--max-seconds S]\n"
                      "  plays a standard MIDI file with the SoundFont (SF2 or SF3) and no machine, then\n"
                      "  lets the last notes ring out for at most 10 s; the rate defaults to 44100 Hz.\n"
                      "  A song longer than S seconds (default 7200) is refused.\n");
}

} // namespace

// Reads the whole command line before it loads anything, so a mistake in the global part costs no
// engine load. The status is 2 for such a mistake, 1 when the engine does not load or the standard
// output failed, and otherwise the command's own.
int main(int argc, char **argv) {
    const char *library = PC98_DEFAULT_LIBRARY;
    const Command *command = nullptr;
    std::vector<std::string> command_args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Tested ahead of the command's arguments, so "pc98host run --help" shows this help too
        // and does not pass the word on to run.
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        }
        // Also taken after the command, as in "run --frames 10 --lib PATH"; when it is given more
        // than once, the last one counts.
        if (arg == "--lib") {
            if (i + 1 >= argc) {
                fail("--lib needs a path");
                return 2;
            }
            // The increment steps over the path, which would otherwise be read as the command on
            // the next turn.
            library = argv[++i];
            continue;
        }
        if (arg.starts_with("--lib=")) {
            // Skips the 6 characters of "--lib=". The pointer stays inside argv, which ends in a
            // null and lives as long as the process, so no copy is needed.
            library = argv[i] + 6;
            continue;
        }
        // Has to come before the test for a leading dash, or "--frames" after run would be refused
        // as an unknown option. The command checks these arguments itself.
        if (command && command->takes_arguments) {
            command_args.emplace_back(arg);
            continue;
        }
        // Reached before a command is named, or after one that takes no arguments: "info --rate"
        // ends here.
        if (arg.starts_with("-")) {
            fail("unknown option %s (try --help)", argv[i]);
            return 2;
        }
        // A second word after a command without arguments, such as "info schema", ends here and
        // does not replace the first choice.
        if (command) {
            fail("unexpected argument %s (one command at a time)", argv[i]);
            return 2;
        }
        // The command is still null here, so null after the loop means no name matched. The
        // pointer goes into the static table and stays valid after the parsing.
        for (const Command &c : commands)
            if (arg == c.name) command = &c;
        if (!command) {
            fail("unknown command %s (try --help)", argv[i]);
            return 2;
        }
    }
    if (!command) {
        usage(stderr);
        return 2;
    }
    // Done before the command can write: by default these signals would kill the process in the
    // middle of a write, with no message and with temporary files left behind.
    ignore_write_signals();
    Engine engine;
    // Applies to each command in the table, midi included: without an engine none of them runs.
    if (!load_engine(library, engine)) return 1;
    const int status = command->run(engine, library, command_args);
    // Text still in the buffer may fail only when it is flushed, after the command has reported
    // success. Such a failure turns any status of the command into 1.
    if (!standard_output_ok(command->name)) return 1;
    return status;
}
