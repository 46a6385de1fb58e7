// nyKurimoUnit: the script unit NyKurimo. TNyKurimo's published properties,
// its script methods, and the global functions of the units built on the
// connection (the jobs, the plain TCP exchanges, the HTTP requests), which
// scripts see in this unit. The connection itself (nyKurimos) knows none of
// them.
#pragma once

#include <vector>

#include "comms/nyKurimos.h"

namespace ny {

// The script declarations of TNyKurimo's methods, for the class registry.
struct KurimoDeclaration {
  const char* Name;
  const char* Declaration;
  TSeNativeInvoker Routine = nullptr;
  TNySignatureFn Signature = nullptr;
};
const std::vector<KurimoDeclaration>& KurimoDeclarations();

// Unit start-up: enters TNyKurimo (the script unit NyKurimo) in the class
// registry.
void InitKurimos();

}  // namespace ny
