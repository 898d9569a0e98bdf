// Path splitting. Both '/' and '\' separate folders.
#pragma once

namespace tarnix {

// The part after the last separator, pointing into path.
const char* path_get_file(const char* path);
// New tracked text up to and including the last separator; "./" when there is
// none (or only a leading one); nullptr for "", "." and paths ending in one.
char* path_get_folder(const char* path);
// New tracked text with the extension replaced by ext (letters and digits, or
// empty to drop it); nullptr when it cannot be done.
char* path_change_ext(const char* path, const char* ext);
// New tracked copy: resources are addressed by their paths as given.
char* path_to_resource(const char* path);

}  // namespace tarnix
