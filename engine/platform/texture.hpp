// Textures: images decoded with stb_image into OpenGL texture objects,
// shared by path with a use count. Each load returns a handle of its own
// (core/pool.hpp), which one tex_free releases; every function here ignores
// a stale handle (freed, or of a window closed since).
#pragma once

#include <cstdint>

#include "core/handle.hpp"

namespace tarnix {

using TexHandle = Handle;

// Loads the image at path, or shares the texture already loaded from that
// exact path; either way a new handle. Needs an open window (the GL context and the table exist only
// then). Power-of-two sizes only.
TexHandle tex_load(const char* path);
void tex_size(TexHandle handle, uint32_t* width, uint32_t* height);
// Releases the handle (a freed handle is ignored); the texture goes with its
// last handle.
void tex_free(TexHandle handle);
// Whether handle names a load not yet freed.
bool tex_is_valid(TexHandle handle);
// Marks a load as kept by an engine object (owner names it in messages,
// "sprite sheet"): the script layer refuses to free it. Null while the
// handle is stale or nobody marked it.
void tex_set_owner(TexHandle handle, const char* owner);
const char* tex_owner(TexHandle handle);
uint32_t _get_gl_id(TexHandle handle);
// A canvas (video_canvas): a texture with a framebuffer, cleared to
// transparent, named "canvas WxH" in messages; never shared by path.
TexHandle _tex_add_canvas(uint32_t width, uint32_t height);
// The canvas's framebuffer; 0 for an image or a stale handle.
uint32_t _tex_framebuffer(TexHandle handle);
// The decoding step of tex_load, without GL: the image file's bytes as w x h
// RGBA pixels (free them with stbi_image_free). An undecodable image or a
// side that is not a power of two is fatal; path names the file in messages.
unsigned char* _tex_decode(const char* path, const unsigned char* data, uint32_t size, int* w,
                           int* h);

// The table's lifetime follows the window (video_init_ex / video_close).
void _tex_table_create();
void _tex_table_destroy();  // warns about every texture still loaded
uint32_t _tex_slot_count();  // texture slots, free ones included
// The textures loaded now (canvases included) and their memory as
// width x height x 4 bytes each; 0 and 0 while no window is open.
void tex_usage(uint32_t* count, uint64_t* bytes);

}  // namespace tarnix
