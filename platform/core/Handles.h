// The process-wide handle table. Addresses do not fit in 32 bits here, so
// every object that crosses into scripts, Variants or the DOM is named by a
// 32-bit handle: a slot index and a generation. A handle whose object has been
// freed (or a forged one) resolves to nullptr, never to a dangling pointer.
#pragma once

#include <cstdint>

namespace ny {

using Handle = std::uint32_t;  // 0 is nil
constexpr Handle kNilHandle = 0;

// Kind tags tell what type a slot holds, so that a handle of one kind can never
// be resolved as another. A tag is the address of any static object.
using HandleKind = const void*;

// Allocates a handle for Object of the given kind. Thread-safe.
Handle HandleAlloc(void* Object, HandleKind Kind);
// Frees the handle; later resolves of it give nullptr. Freeing nil or a stale
// handle does nothing.
void HandleRelease(Handle H);
// The object behind H when H is live and (with Kind not null) of that kind.
void* HandleResolve(Handle H, HandleKind Kind = nullptr);
// The kind of a live handle, nullptr otherwise.
HandleKind HandleKindOf(Handle H);
// Number of live handles (for leak checks in tests).
std::uint32_t HandleLiveCount();

}  // namespace ny
