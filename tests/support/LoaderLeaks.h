// The leak checker's suppression for what the dynamic loader keeps of the
// libraries a process opened at run time (names, search lists, dependency
// lists), which lives until the process ends. It names the loader's module,
// not its functions: where the system has no debug symbols for the C
// library, the loader's frames are only its file name and an offset, and a
// suppression by function name would never match.
#pragma once

#define NY_LOADER_LEAK_SUPPRESSION "leak:ld-linux\n"
