// The built-in data files of data/ (see data/generate.py for their forms), embedded read-only at build time.
#pragma once
#include <span>

namespace qelt::data {

std::span<const unsigned char> heroCatalogBlob();     // hero_catalog.bin
std::span<const unsigned char> heroPortraitMapText();  // hero_portrait_map.tsv: code TAB key
std::span<const unsigned char> heroNameTableText();    // hero_name_table.tsv: code TAB name
std::span<const unsigned char> heroVoiceBlob();        // hero_voices.bin: WAVE files back to back
std::span<const unsigned char> voiceClipTable();       // voice_clip_table.bin: u32 offset, length, ms
std::span<const unsigned char> heroVoiceMap();         // hero_voice_map.bin: u32 packed code, i32 clip
std::span<const unsigned char> panelLogoPng();         // panel_logo.png

}  // namespace qelt::data
