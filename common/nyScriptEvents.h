// Published properties whose types a class's own declarations bring: event
// properties (a procedure type) and enumerations. The published list is read
// before the class's declarations run, so the compiler skips such a
// property; these declare it once the type is there, and bind an event
// property's accessors for the run time.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/nyObjects.h"

namespace ny {

// A published event property for the class's listing (the compiler and the
// debugger): it holds no value of its own; scripts reach the event through
// the helper RegisterScriptEventProperty binds.
PropInfo EventPropInfo(const char* Name, const char* Type);

// Declares Name of Type on Class for the compiler. Access: 0 read-write,
// 1 read-only, 2 write-only. Compile-time pass only; a property already
// declared stays as it is.
void DeclareLatePublishedProperty(const TNyClassInfo& Class, std::string_view Name, std::string_view Type,
                                  std::uint8_t Access);

// Declares TNotifyEvent, which comes with the Classes unit, for a script
// that does not use that unit. Compile-time pass only.
void DeclareNotifyEventType(const TNyClassInfo& Class);

// An event property of Class: declared under Type and bound to its accessors
// (Get answers the Event, Set takes one).
template <auto Get, auto Set>
void RegisterScriptEventProperty(const TNyClassInfo& Class, std::string_view Name, std::string_view Type) {
  DeclareLatePublishedProperty(Class, Name, Type, 0);
  auto lock = nyLockRuntimeImporter();
  TSeRuntimeClass* rc = nyRuntimeImporter().AddClass(Class);
  if (!rc->FindItem(SeUpperCase(Name))) rc->AddEventProperty<Get, Set>(Name);
}

}  // namespace ny
