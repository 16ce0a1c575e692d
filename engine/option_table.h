#pragma once
// The engine's whole configuration as one static table of 83 options, and
// the schema JSON the host builds its settings screens from. The row order
// is the order of the schema and of the host's screens.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/core_abi.h"

inline constexpr uint64_t OPTION_COUNT = 83;

extern const OptionDef option_table[OPTION_COUNT];

// All rows, in table order.
std::span<const OptionDef> option_rows();

// The row of a key (exact, case-sensitive match), or null.
const OptionDef *option_find(std::string_view key);

// The schema word of a row type: "bool", "enum", "int", else "string".
const char *option_type_word(uint32_t type);

// The schema JSON text, built once; immutable, safe from any thread.
const std::string &options_schema_text();

// Core slot 0 lives here (declared in core_descriptor.h):
// options_schema_json (buffer, size) -> full length, text result convention.
