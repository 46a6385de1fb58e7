// Checks and listings of compiled images: a stack-height verifier that walks
// every path through each script procedure, and a readable disassembly.
#pragma once

#include <string>
#include <string_view>

namespace ny {

// True when every script procedure of Image decodes completely, every jump
// lands on an instruction of its procedure, every path reaches each
// instruction with the same stack height, no pop empties the procedure's own
// part of the stack, and no local variable number names a slot that is not
// pushed yet. Otherwise False with a description in Error.
bool SeVerifyImage(std::string_view Image, std::string& Error);

// The image as text: the header, the types, the procedures with their
// instructions (one per line, with code offsets), the global variables.
std::string SeDisassemble(std::string_view Image);

}  // namespace ny
