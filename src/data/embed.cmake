# Writes one C++ source that embeds data files as read-only byte arrays.
# Run as a script at build time: cmake -DOUTPUT=file.cpp -DENTRIES="fn=path|fn=path" -P embed.cmake
# Each file is pulled in by the assembler's .incbin, so a multi-megabyte blob costs no compile time, and
# each entry becomes `std::span<const unsigned char> qelt::data::fn()` declared in data/embedded.hpp.
# The array ends in one extra zero byte that the span leaves out. The compiler emits top-level asm
# first, right after its opening .text, so each block returns to .text (COFF has no .pushsection and
# its .previous does not restore the compiler's section).
set(body "// Generated at build time from data/ by src/data/embed.cmake; do not edit.\n")
string(APPEND body "#include \"data/embedded.hpp\"\n\n")
string(APPEND body "#ifdef _WIN32\n#define QELT_RODATA \".section .rdata,\\\"dr\\\"\\n\"\n")
string(APPEND body "#else\n#define QELT_RODATA \".section .rodata\\n\"\n#endif\n\n")
set(defs "")
string(REPLACE "|" ";" entries "${ENTRIES}")
foreach(entry IN LISTS entries)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 fn)
  list(GET parts 1 path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "embed.cmake: ${path} does not exist")
  endif()
  file(SIZE "${path}" size)
  set(symbol "qelt_embedded_${fn}")
  string(APPEND body "__asm__(QELT_RODATA \".balign 16\\n${symbol}:\\n.incbin \\\"${path}\\\"\\n.byte 0\\n.text\\n\");\n")
  string(APPEND body "extern \"C\" const unsigned char ${symbol}[];\n")
  string(APPEND defs "std::span<const unsigned char> ${fn}() { return {${symbol}, ${size}u}; }\n")
endforeach()
string(APPEND body "\nnamespace qelt::data {\n\n${defs}\n}  // namespace qelt::data\n")
file(WRITE "${OUTPUT}" "${body}")
