// The texture table and its handles. Texture slots are reused
// first-inactive-first and the table never shrinks; a slot's path string is
// its identity. Every load gets a handle of its own in a pool, pointing at
// the (possibly shared) texture, so each handle is freed once.
#include "platform/texture.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/darray.hpp"
#include "core/file.hpp"
#include "core/geometry.hpp"
#include "core/log.hpp"
#include "core/mem.hpp"
#include "core/pool.hpp"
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
  uint32_t framebuffer;  // a canvas's; 0 for an image
};

// One per load not yet freed: the texture it holds.
struct TexRef {
  uint32_t texture;
  const char* owner;  // tex_set_owner's, or null
};

DArray textures;  // of TexRecord; reserved == 0 while no window is open
Pool<TexRef> handles;  // cleared with the table
bool table_exists = false;

TexRecord* slot(uint32_t i) { return darray_get<TexRecord>(&textures, i); }
// The texture of a handle; null for a stale one. Every use goes through here.
TexRecord* texture_of(TexHandle h) {
  const TexRef* ref = pool_get(&handles, h);
  return ref ? slot(ref->texture) : nullptr;
}

TexHandle new_handle(uint32_t i) { return pool_add(&handles, TexRef{i, nullptr}); }

// Reads the whole file into a tracked buffer.
unsigned char* read_file(const char* path, uint32_t* size) {
  FILE* f = file_open(path);
  *size = file_size(f);
  auto* data = static_cast<unsigned char*>(MEM_ALLOC(*size));
  file_read(f, data, *size);
  file_close(f);
  return data;
}

// --- decoding and upload ---

// stb_image decodes a TGA that ends early as if the missing bytes were zeros,
// after allocating the size its header claims. This walks the file as stb
// will read it and gives the number of bytes that takes (0 when stb would not
// take the file as a TGA: no other format stb knows can start like one).
// The bytes a PNG file's chunks claim, up to the first chunk that claims
// more than the file holds (0 for data that is not PNG). stb_image grows its
// buffer to a chunk's claimed length before reading it, so a few hostile
// bytes could ask for gigabytes.
uint64_t png_bytes_needed(const unsigned char* data, uint32_t size) {
  static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < sizeof signature || std::memcmp(data, signature, sizeof signature) != 0) return 0;
  uint64_t pos = sizeof signature;
  // Every chunk takes at least 12 bytes, so the walk ends within size / 12 steps.
  while (pos + 8 <= size) {
    const unsigned char* c = data + pos;
    uint32_t length = uint32_t{c[0]} << 24 | uint32_t{c[1]} << 16 | uint32_t{c[2]} << 8 | c[3];
    pos += 12 + uint64_t{length};
    if (pos > size || std::memcmp(c + 4, "IEND", 4) == 0) break;
  }
  return pos;
}

uint64_t tga_bytes_needed(const unsigned char* data, uint32_t size) {
  unsigned char h[18] = {};  // stb reads missing header bytes as zeros too
  std::memcpy(h, data, size < sizeof h ? size : sizeof h);
  auto u16 = [&](int at) { return uint32_t{h[at]} | uint32_t{h[at + 1]} << 8; };
  auto bits_ok = [](uint32_t bits) {
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
  };
  uint32_t cmap_type = h[1], type = h[2], palette_bits = h[7], bpp = h[16];
  uint32_t width = u16(12), height = u16(14);
  bool indexed = cmap_type == 1;
  if (cmap_type > 1 || width == 0 || height == 0 || !bits_ok(bpp)) return 0;
  if (indexed && ((type != 1 && type != 9) || !bits_ok(palette_bits) || (bpp != 8 && bpp != 16)))
    return 0;
  if (!indexed && type != 2 && type != 3 && type != 10 && type != 11) return 0;

  uint64_t pos = 18 + uint64_t{h[0]};  // after the header and the image id
  if (indexed) pos += u16(3) + uint64_t{u16(5)} * ((palette_bits + 7) / 8);
  uint32_t pixel_bytes = (bpp + 7) / 8;  // a colour or a palette index
  uint64_t pixels = uint64_t{width} * height;
  if (type < 8) return pos + pixels * pixel_bytes;
  // Run-length packets: a header byte, then one pixel repeated or n pixels.
  for (uint64_t done = 0; done < pixels;) {
    if (pos >= size) return pos + 1;
    uint32_t n = (data[pos] & 127u) + 1;
    bool repeated = data[pos] & 128u;
    pos++;
    pos += (repeated ? 1 : std::min<uint64_t>(n, pixels - done)) * pixel_bytes;
    done += n;
  }
  return pos;
}

// stb's failure reason. An unknown critical PNG chunk is reported through a
// static "XXXX PNG chunk not known" buffer whose first four bytes are the
// chunk's type and may hold a NUL, which would cut the text short: that
// buffer is read whole (every other reason is a literal of five characters
// or more), and bytes that are not printable are shown as \xNN.
void stb_failure(char* out, size_t capacity) {
  const char* reason = stbi_failure_reason();
  if (!reason) reason = "unknown failure";
  size_t length = std::strlen(reason);
  if (length < 4) length = std::strlen("XXXX PNG chunk not known");
  size_t o = 0;
  for (size_t i = 0; i < length && o + 5 < capacity; i++) {
    auto c = static_cast<unsigned char>(reason[i]);
    if (c >= 32 && c < 127)
      out[o++] = static_cast<char>(c);
    else
      o += static_cast<size_t>(std::snprintf(out + o, capacity - o, "\\x%02X", c));
  }
  out[o] = '\0';
}

uint32_t next_pow2(uint32_t n) {
  uint32_t p = 1;
  while (p < n && p < 0x80000000u) p *= 2;
  return p;
}

// Uploads level 0 of a new texture object (pixels null: left undefined)
// and returns its id.
uint32_t upload_texture(const char* path, const unsigned char* pixels, int w, int h) {
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (w > max_size || h > max_size)
    LOG_ERROR("Unable to load texture %s: it is %dx%d, and this OpenGL driver takes at most "
              "%dx%d",
              path, w, h, max_size, max_size);
  while (glGetError() != GL_NO_ERROR) {
  }  // errors of earlier calls are not this texture's
  GLuint gl_id = 0;
  glGenTextures(1, &gl_id);
  glBindTexture(GL_TEXTURE_2D, gl_id);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  GLint filter = video_is_retro() ? GL_NEAREST : GL_LINEAR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  GLenum error = glGetError();
  if (error != GL_NO_ERROR)
    LOG_ERROR("OpenGl error while loading texture, id %u (%s, %dx%d)", error, path, w, h);
  return gl_id;
}

// Puts a record into the first free slot (or a new one) and returns its
// handle.
TexHandle add_record(const TexRecord& record, int32_t free_slot) {
  if (free_slot >= 0) {
    *slot(free_slot) = record;
    return new_handle(static_cast<uint32_t>(free_slot));
  }
  darray_append(&textures, &record);
  return new_handle(textures.size - 1);
}

int32_t first_free_slot() {
  for (uint32_t i = 0; i < textures.size; i++)
    if (!slot(i)->active) return static_cast<int32_t>(i);
  return -1;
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
  pool_clear(&handles);
  table_exists = false;
}

uint32_t _tex_slot_count() { return table_exists ? textures.size : 0; }

void tex_usage(uint32_t* count, uint64_t* bytes) {
  *count = 0;
  *bytes = 0;
  if (!table_exists) return;
  for (uint32_t i = 0; i < textures.size; i++) {
    const TexRecord* t = slot(i);
    if (!t->active) continue;
    (*count)++;
    *bytes += uint64_t{t->width} * t->height * 4;
  }
}

unsigned char* _tex_decode(const char* path, const unsigned char* data, uint32_t size, int* w,
                           int* h) {
  uint64_t tga_needed = tga_bytes_needed(data, size);
  if (tga_needed > size) {
    LOG_ERROR("Unable to decode image %s: the TGA data is cut short (%llu bytes needed, the "
              "file has %u)",
              path, static_cast<unsigned long long>(tga_needed), size);
  }
  uint64_t png_needed = png_bytes_needed(data, size);
  if (png_needed > size) {
    LOG_ERROR("Unable to decode image %s: the PNG data is cut short (%llu bytes needed, the "
              "file has %u)",
              path, static_cast<unsigned long long>(png_needed), size);
  }
  int channels = 0;
  unsigned char* pixels = stbi_load_from_memory(data, static_cast<int>(size), w, h, &channels, 4);
  if (!pixels) {
    char reason[128];
    stb_failure(reason, sizeof reason);
    LOG_ERROR("Unable to decode image %s: %s", path, reason);
  }
  auto uw = static_cast<uint32_t>(*w), uh = static_cast<uint32_t>(*h);
  if (!is_pow2(uw) || !is_pow2(uh)) {
    stbi_image_free(pixels);
    LOG_ERROR("Texture dimensions is not power of 2: %s is %ux%u (sides must be powers of two, "
              "e.g. %ux%u)",
              path, uw, uh, next_pow2(uw), next_pow2(uh));
  }
  return pixels;
}

TexHandle tex_load(const char* path) {
  if (!table_exists) LOG_ERROR("Unable to load texture %s: the video output is not initialized", path);

  int32_t free_slot = -1;
  for (uint32_t i = 0; i < textures.size; i++) {
    TexRecord* t = slot(i);
    if (t->active && t->framebuffer == 0 && std::strcmp(t->file, path) == 0) {
      t->retain++;
      return new_handle(i);
    }
    if (!t->active && free_slot < 0) free_slot = static_cast<int32_t>(i);
  }

  LOG_INFO("Loading texture from file %s", path);
  uint32_t size;
  unsigned char* data = read_file(path, &size);
  int w = 0, h = 0;
  unsigned char* pixels = _tex_decode(path, data, size, &w, &h);
  mem_free(data);
  uint32_t gl_id = upload_texture(path, pixels, w, h);
  stbi_image_free(pixels);

  TexRecord record = {STRCLONE(path), 1, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                      gl_id, true, 0};
  return add_record(record, free_slot);
}

TexHandle _tex_add_canvas(uint32_t width, uint32_t height) {
  char name[64];
  std::snprintf(name, sizeof name, "canvas %ux%u", width, height);
  uint32_t gl_id = upload_texture(name, nullptr, static_cast<int>(width), static_cast<int>(height));
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl_id, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE)
    LOG_ERROR("Unable to make a canvas of %ux%u: the framebuffer is incomplete (0x%x)", width,
              height, status);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  TexRecord record = {STRCLONE(name), 1, width, height, gl_id, true, framebuffer};
  return add_record(record, first_free_slot());
}

uint32_t _tex_framebuffer(TexHandle handle) {
  const TexRecord* t = texture_of(handle);
  return t ? t->framebuffer : 0;
}

void tex_size(TexHandle handle, uint32_t* width, uint32_t* height) {
  const TexRecord* t = texture_of(handle);
  *width = t ? t->width : 0;
  *height = t ? t->height : 0;
}

void tex_free(TexHandle handle) {
  TexRecord* t = texture_of(handle);
  if (!t) return;
  pool_remove(&handles, handle);
  if (--t->retain != 0) return;
  GLuint gl_id = t->gl_id;
  if (t->framebuffer != 0) {
    _video_canvas_freed(handle);
    GLuint framebuffer = t->framebuffer;
    glDeleteFramebuffers(1, &framebuffer);
    t->framebuffer = 0;
  }
  glDeleteTextures(1, &gl_id);
  mem_free(t->file);
  t->file = nullptr;
  t->active = false;
}

bool tex_is_valid(TexHandle handle) { return texture_of(handle) != nullptr; }

void tex_set_owner(TexHandle handle, const char* owner) {
  if (TexRef* ref = pool_get(&handles, handle)) ref->owner = owner;
}

const char* tex_owner(TexHandle handle) {
  const TexRef* ref = pool_get(&handles, handle);
  return ref ? ref->owner : nullptr;
}

uint32_t _get_gl_id(TexHandle handle) {
  const TexRecord* t = texture_of(handle);
  return t ? t->gl_id : 0;
}

}  // namespace tarnix
