// HarfBuzz and hb-subset, opened on first use. Most runs neither shape text nor subset a
// font, and loading the two libraries (with GLib, graphite2 and PCRE2 behind them) costs
// every process over half a millisecond. The font and shaping layers call HarfBuzz only
// through the tables here; the headers still give the types and the signatures.
#pragma once

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <string>

namespace quillet::harfbuzz {

// The functions of libharfbuzz.so.0 that quillet calls.
#define QUILLET_HARFBUZZ_FUNCTIONS(X) \
  X(hb_blob_create)                   \
  X(hb_blob_destroy)                  \
  X(hb_blob_get_data)                 \
  X(hb_buffer_add_utf16)              \
  X(hb_buffer_clear_contents)         \
  X(hb_buffer_create)                 \
  X(hb_buffer_destroy)                \
  X(hb_buffer_get_glyph_infos)        \
  X(hb_buffer_get_glyph_positions)    \
  X(hb_buffer_set_direction)          \
  X(hb_buffer_set_flags)              \
  X(hb_buffer_set_language)           \
  X(hb_buffer_set_script)             \
  X(hb_face_create)                   \
  X(hb_face_destroy)                  \
  X(hb_face_get_glyph_count)          \
  X(hb_face_get_upem)                 \
  X(hb_face_reference_blob)           \
  X(hb_face_reference_table)          \
  X(hb_font_create)                   \
  X(hb_font_destroy)                  \
  X(hb_font_get_face)                 \
  X(hb_font_get_glyph_h_advance)      \
  X(hb_font_get_nominal_glyph)        \
  X(hb_font_make_immutable)           \
  X(hb_language_get_default)          \
  X(hb_map_get_population)            \
  X(hb_map_has)                       \
  X(hb_ot_layout_get_glyph_class)     \
  X(hb_ot_layout_has_glyph_classes)   \
  X(hb_set_add)                       \
  X(hb_shape)                         \
  X(hb_unicode_funcs_get_default)     \
  X(hb_unicode_general_category)      \
  X(hb_unicode_script)                \
  X(hb_version_string)

// The functions of libharfbuzz-subset.so.0.
#define QUILLET_HARFBUZZ_SUBSET_FUNCTIONS(X) \
  X(hb_subset_input_create_or_fail)          \
  X(hb_subset_input_destroy)                 \
  X(hb_subset_input_glyph_set)               \
  X(hb_subset_input_set)                     \
  X(hb_subset_input_set_flags)               \
  X(hb_subset_input_unicode_set)             \
  X(hb_subset_plan_create_or_fail)           \
  X(hb_subset_plan_destroy)                  \
  X(hb_subset_plan_execute_or_fail)          \
  X(hb_subset_plan_old_to_new_glyph_mapping)

#define QUILLET_HARFBUZZ_POINTER(name) decltype(&::name) name = nullptr;

struct TFunctions {
  QUILLET_HARFBUZZ_FUNCTIONS(QUILLET_HARFBUZZ_POINTER)
};

struct TSubsetFunctions {
  QUILLET_HARFBUZZ_SUBSET_FUNCTIONS(QUILLET_HARFBUZZ_POINTER)
};

#undef QUILLET_HARFBUZZ_POINTER

// HarfBuzz's functions, the library opened on the first call of the process (any thread).
// Raises ELibraryLoadError ("Cannot load libharfbuzz.so.0: <reason>") when the library
// cannot be opened or lacks one of them, on this and every later call.
const TFunctions& Functions();

// hb-subset's functions, likewise; HarfBuzz's own come from Functions().
const TSubsetFunctions& SubsetFunctions();

// HarfBuzz's version ("6.0.0"), or "not loaded: <reason>". Loads the library.
std::string VersionText();

// The file names the loader opens instead of libharfbuzz.so.0 and libharfbuzz-subset.so.0,
// for tests of a library that cannot be loaded. Takes effect only before the first load.
void SetLibraryNamesForTest(const char* AHarfBuzz, const char* ASubset);

}  // namespace quillet::harfbuzz
