/* The native object of the natmethod case's Lua twin, as a program that
   embeds Lua gives one to its scripts: lamp.new(level) makes a userdata
   whose metatable's __index holds the C method dimmed(by), the same
   computation as the host's TBenchLamp.Dimmed. bench/run.sh builds it as
   lamp.so:
     cc -O2 -shared -fPIC -I/usr/include/lua5.4 -o lamp.so lamp.c */
#include <lauxlib.h>
#include <lua.h>

typedef struct {
  lua_Integer level;
} Lamp;

static int lamp_dimmed(lua_State* L) {
  const Lamp* lamp = luaL_checkudata(L, 1, "BenchLamp");
  const lua_Integer by = luaL_checkinteger(L, 2);
  lua_pushinteger(L, (lamp->level * 1000 - by) & 1023);
  return 1;
}

static int lamp_new(lua_State* L) {
  Lamp* lamp = lua_newuserdatauv(L, sizeof(Lamp), 0);
  lamp->level = luaL_checkinteger(L, 1);
  luaL_setmetatable(L, "BenchLamp");
  return 1;
}

int luaopen_lamp(lua_State* L) {
  static const luaL_Reg methods[] = {{"dimmed", lamp_dimmed}, {NULL, NULL}};
  static const luaL_Reg functions[] = {{"new", lamp_new}, {NULL, NULL}};
  luaL_newmetatable(L, "BenchLamp");
  luaL_newlib(L, methods);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
  luaL_newlib(L, functions);
  return 1;
}
