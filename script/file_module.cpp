// The script table file: whole text files, with the development-mode fallback
// for reading, through the game's file layer (a mounted game reads its save
// folder and archive and writes into its save folder).
#include <unistd.h>

#include <cstring>
#include <string>

#include "binding.hpp"
#include "core/file.hpp"
#include "core/mem.hpp"
#include "core/vfs.hpp"
#include "modules.hpp"

namespace tarnix {

namespace {

// The whole string, NUL bytes included.
int l_write(lua_State* L) {
  check_arg_count(L, 2);
  const char* path = check_string(L, 1);
  size_t length;
  const char* text = check_string(L, 2, &length);
  char error[600];
  if (!file_try_replace(path, text, length, error, sizeof error)) write_failed(L, error);
  return 0;
}

// The folder that relative writes go to, ending in '/': the save folder of a
// game with one, else the working directory (the game folder).
int l_save_dir(lua_State* L) {
  check_arg_count(L, 0);
  if (*vfs_save_dir()) {
    lua_pushstring(L, vfs_save_dir());
    return 1;
  }
  std::string folder(4096, '\0');
  if (!getcwd(folder.data(), folder.size())) return luaL_error(L, "file.save_dir: no working folder");
  folder.resize(std::strlen(folder.c_str()));
  if (folder.back() != '/') folder += '/';
  lua_pushstring(L, folder.c_str());
  return 1;
}

const luaL_Reg file_fun[] = {
    {"exists", bind<[](const char* path) { return file_exists(path); }>},
    {"read", bind<[](lua_State* L, const char* path) {
       char* text = txtfile_read(path);
       // lua_pushstring copies the text (up to its first NUL) and cannot
       // raise an error here except out of memory.
       lua_pushstring(L, text);
       mem_free(text);
       return Pushed{1};
     }>},
    {"write", l_write},
    {"save_dir", l_save_dir},
    {nullptr, nullptr}};

}  // namespace

void zelto_open_file(lua_State* L) { register_module(L, "file", file_fun); }

}  // namespace tarnix
