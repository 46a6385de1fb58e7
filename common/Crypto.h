// The string scrambler and the digest routines that scripts use: a small
// reversible scrambler for texts and files (it hides content from casual
// reading; it is no cipher), MD5 texts for cache keys and file checks, and
// MD5-crypt.
#pragma once

#include <string>
#include <string_view>

namespace ny {

// Scrambles S with Token, byte for byte, keeping the length. From the last
// byte to the first: the last k = Length(Token) bytes are XORed with Token
// (its end on S's end), every earlier byte with the already scrambled byte
// k places further on. S unchanged for an empty Token.
std::string crEncode(std::string_view S, std::string_view Token);
// The inverse of crEncode for the same Token.
std::string crDecode(std::string_view S, std::string_view Token);
// MD5 of crEncode(S, Token), 32 lower-case hexadecimal digits.
std::string crHide(std::string_view S, std::string_view Token);
// The 16 raw MD5 bytes of Token.
std::string crAdviceToken(std::string_view Token);

// MD5 of all bytes of S, 32 lower-case hexadecimal digits.
std::string nyMd5(std::string_view S);
// nyMd5 of the whole file (a Windows-1250 path); EFOpenError when it cannot
// be opened, EReadError when reading fails.
std::string nyMd5File(std::string_view Path);
// Md5Crypt(Salt, Password), returned unchanged.
std::string nyComputeMd5Crypt(std::string_view Salt, std::string_view Password);

}  // namespace ny
