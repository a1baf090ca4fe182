// The built-in GBK and Big5 code tables (generated, see gen/gen_charset_tables.py).
//
// Only the character-set layer reads these; everyone else goes through the lookups of
// wyr_charset.h. The tables are constant and may be read from any thread.
#pragma once

#include <cstdint>

// Number of two-byte codes in each table.
constexpr int kWyrGbkTableSize = 21876;
constexpr int kWyrBig5TableSize = 13712;
// Rows A1-A9 of GBK hold only the codes the code page defines there.
constexpr int kWyrGbkA1A9Size = 868;

// GBK table: the code point of each code in code order, 0xFFFF for no character.
// Layout: leads 81-A0 x 190 trails, then the 868 codes of rows A1-A9, then leads AA-AF
// x 96 trails (40-A0), leads B0-F7 x 190 trails, leads F8-FE x 96 trails; 7F is never a trail.
extern const uint16_t kWyrGbkTable[kWyrGbkTableSize];
// The codes of rows A1-A9 in table order.
extern const uint16_t kWyrGbkA1A9Codes[kWyrGbkA1A9Size];
// (lead - 0xA1) * 190 + trail slot -> position among the A1-A9 codes, -1 when undefined.
extern const int16_t kWyrGbkA1A9Index[9 * 190];

// Big5 table: leads A1-F9 except C8, trails 40-7E and A1-FE (157 a row), without
// A3C0-A3FE, ending at F9D5; 0xFFFF for no character.
extern const uint16_t kWyrBig5Table[kWyrBig5TableSize];
