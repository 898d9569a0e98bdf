// The texture table. Slots are reused first-inactive-first and the table
// never shrinks; a slot's path string is its identity.
#include "platform/texture.hpp"

#include <GL/gl.h>

#include <cstring>

#include "core/darray.hpp"
#include "core/file.hpp"
#include "core/geometry.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "platform/video.hpp"

extern "C" {
#include <stb/stb_image.h>
}

namespace tarnix {

namespace {

struct TexRecord {
  char* file;
  uint32_t retain;
  uint32_t width;
  uint32_t height;
  uint32_t gl_id;
  bool active;
  uint32_t generation;  // which load made this texture, unique in the process
};

DArray textures;  // of TexRecord; reserved == 0 while no window is open
bool table_exists = false;
uint32_t textures_made = 0;

TexRecord* slot(TexHandle h) { return darray_get<TexRecord>(&textures, h); }

// Reads the whole file into a tracked buffer.
unsigned char* read_file(const char* path, uint32_t* size) {
  FILE* f = file_open(path);
  *size = file_size(f);
  auto* data = static_cast<unsigned char*>(MEM_ALLOC(*size));
  file_read(f, data, *size);
  file_close(f);
  return data;
}

}  // namespace

void _tex_table_create() {
  textures = DARRAY_CREATE(sizeof(TexRecord), 16);
  table_exists = true;
}

void _tex_table_destroy() {
  for (uint32_t i = 0; i < textures.size; i++) {
    TexRecord* t = slot(i);
    if (!t->active) continue;
    LOG_WARNING("Texture %s still unfreed!", t->file);
    mem_free(t->file);
  }
  darray_free(&textures);
  table_exists = false;
}

uint32_t _tex_slot_count() { return table_exists ? textures.size : 0; }

unsigned char* _tex_decode(const char* path, const unsigned char* data, uint32_t size, int* w,
                           int* h) {
  int channels = 0;
  unsigned char* pixels = stbi_load_from_memory(data, static_cast<int>(size), w, h, &channels, 4);
  if (!pixels) LOG_ERROR("Unable to decode image %s: %s", path, stbi_failure_reason());
  if (!is_pow2(static_cast<uint32_t>(*w)) || !is_pow2(static_cast<uint32_t>(*h))) {
    stbi_image_free(pixels);
    LOG_ERROR("Texture dimensions is not power of 2");
  }
  return pixels;
}

TexHandle tex_load(const char* path) {
  if (!table_exists) LOG_ERROR("Unable to load texture %s: the video output is not initialized", path);

  int32_t free_slot = -1;
  for (uint32_t i = 0; i < textures.size; i++) {
    TexRecord* t = slot(i);
    if (t->active && std::strcmp(t->file, path) == 0) {
      t->retain++;
      return i;
    }
    if (!t->active && free_slot < 0) free_slot = static_cast<int32_t>(i);
  }

  LOG_INFO("Loading texture from file %s", path);
  uint32_t size;
  unsigned char* data = read_file(path, &size);
  int w = 0, h = 0;
  unsigned char* pixels = _tex_decode(path, data, size, &w, &h);

  while (glGetError() != GL_NO_ERROR) {
  }  // errors of earlier calls are not this texture's
  GLuint gl_id = 0;
  glGenTextures(1, &gl_id);
  glBindTexture(GL_TEXTURE_2D, gl_id);
  glTexImage2D(GL_TEXTURE_2D, 0, 4, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  GLint filter = video_is_retro() ? GL_NEAREST : GL_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  GLenum error = glGetError();
  if (error != GL_NO_ERROR) LOG_ERROR("OpenGl error while loading texture, id %u", error);
  stbi_image_free(pixels);
  mem_free(data);

  TexRecord record = {STRCLONE(path), 1, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                      gl_id, true, ++textures_made};
  if (free_slot >= 0) {
    *slot(free_slot) = record;
    return static_cast<TexHandle>(free_slot);
  }
  darray_append(&textures, &record);
  return textures.size - 1;
}

void tex_size(TexHandle handle, uint32_t* width, uint32_t* height) {
  if (!tex_is_valid(handle)) {
    *width = *height = 0;
    return;
  }
  *width = slot(handle)->width;
  *height = slot(handle)->height;
}

void tex_free(TexHandle handle) {
  if (!tex_is_valid(handle)) return;
  TexRecord* t = slot(handle);
  if (--t->retain != 0) return;
  GLuint gl_id = t->gl_id;
  glDeleteTextures(1, &gl_id);
  mem_free(t->file);
  t->file = nullptr;
  t->active = false;
}

bool tex_is_valid(TexHandle handle) {
  return table_exists && handle < textures.size && slot(handle)->active;
}

uint32_t _get_gl_id(TexHandle handle) { return tex_is_valid(handle) ? slot(handle)->gl_id : 0; }

uint32_t _tex_generation(TexHandle handle) {
  return table_exists && handle < textures.size ? slot(handle)->generation : 0;
}

}  // namespace tarnix
