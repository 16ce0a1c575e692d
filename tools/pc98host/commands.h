#pragma once
// The sub-commands of pc98host: each takes the loaded engine, the library's
// path and the arguments after its name, and returns the exit status.
#include <string>
#include <vector>

#include "engine.h"

namespace pc98host {

// info, options, schema: what the engine describes of itself.
int command_info(const Engine &engine, const char *library, const std::vector<std::string> &args);
int command_options(const Engine &engine, const char *library, const std::vector<std::string> &args);
int command_schema(const Engine &engine, const char *library, const std::vector<std::string> &args);
// run: a session driven frame by frame.
int command_run(const Engine &engine, const char *library, const std::vector<std::string> &args);
// midi: a MIDI file through the SoundFont synthesiser.
int command_midi(const Engine &engine, const char *library, const std::vector<std::string> &args);

} // namespace pc98host
