// The distribution's zlib as an oracle for the engine's codec tests, kept in its own unit so
// that its macros never meet the engine's codec names.
#ifndef FOTA_ENGINE_TEST_SYS_ZLIB_H
#define FOTA_ENGINE_TEST_SYS_ZLIB_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Inflates a whole stream (window bits 15 or -15); false unless it ends cleanly.
bool sys_inflate(const uint8_t* in, size_t len, int wbits, std::vector<uint8_t>& out);
// Deflates with level, window bits, memLevel 8 and the default strategy.
std::vector<uint8_t> sys_deflate(const uint8_t* in, size_t len, int level, int wbits);
// The same with a strategy (0 default, 1 filtered, 2 Huffman only, 3 RLE, 4 fixed codes).
std::vector<uint8_t> sys_deflate_strategy(const uint8_t* in, size_t len, int level, int wbits, int strategy);

#endif
