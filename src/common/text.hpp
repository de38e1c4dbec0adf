// Text conversions that need no operating system: UTF-8 and UTF-16LE to wide
// strings and back. wchar_t holds UTF-16 on Windows and UTF-32 elsewhere.
#pragma once
#include <string>
#include <string_view>

namespace qelt {

// Strict UTF-8: false on any invalid or overlong sequence or surrogate.
bool decodeUtf8Strict(std::string_view bytes, std::wstring& out);
// Strict UTF-8 validity, without decoding.
bool isValidUtf8(std::string_view bytes);
// The same one byte at a time; isValidUtf8 uses it where the processor lacks
// the vector instructions it needs.
bool isValidUtf8Scalar(std::string_view bytes);
// Lenient UTF-8: invalid sequences become U+FFFD.
std::wstring decodeUtf8(std::string_view bytes);
// The same into a buffer the caller reuses.
void decodeUtf8(std::string_view bytes, std::wstring& out);
// UTF-16LE code units; pairs combine where wchar_t is 32 bits wide.
std::wstring decodeUtf16Le(std::string_view bytes);
// The same into a buffer the caller reuses.
void decodeUtf16Le(std::string_view bytes, std::wstring& out);
std::string encodeUtf8(std::wstring_view text);
// UTF-16LE code units; characters beyond the BMP become surrogate pairs where wchar_t is 32 bits wide.
std::string encodeUtf16Le(std::wstring_view text);

}  // namespace qelt
